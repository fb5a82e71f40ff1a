// Trackable objects: a class derived from Object can be reference-counted,
// deleted by its last reference once managed, and watched by slots that
// die with it. Not those slots (slot.h).
#pragma once

#include "zarn/export.h"
#include "zarn/node.h"

namespace Zarn {

class ObjectBase;

// ---------------------------------------------------------------------------
// The library's machinery: programs use zarn/zarn.h (see node.h); a class
// of theirs derives from Object, below.
// ---------------------------------------------------------------------------

// Control_ (the underscore: not for programs) is an object's control block.
// Counts the references to one object and the holders of the block itself,
// and keeps the object's dependents. Outlives the object, with `object`
// null, while holders remain.
struct ZARN_API Control_ {
    const ObjectBase* object;
    NodeBase* dependents = nullptr;
    std::uint32_t ref_count : 15;
    std::uint32_t control_count : 16;
    std::uint32_t managed : 1;

    explicit Control_(const ObjectBase* tracked);
    ~Control_();
    Control_& operator=(const Control_& other);

    // Take and give back a hold on the block itself (not on the object).
    void cref();
    void cunref();
    void ref();
    void unref();
    void destroy();
    void add_dependency(NodeBase* dependent);
    void remove_dependency(NodeBase* dependent);
};

class ZARN_API ObjectBase {
public:
    mutable Control_* control_block = nullptr;

    ObjectBase();
    ObjectBase(const ObjectBase& other);
    ObjectBase& operator=(const ObjectBase& other);

    virtual void reference() const;
    virtual void unreference() const;
    virtual void set_manage();
    virtual ~ObjectBase() = 0;

    Control_* control();
    void add_dependency(NodeBase* dependent);
    void remove_dependency(NodeBase* dependent);
};

class ZARN_API Object : public virtual ObjectBase {
public:
    Object();
    Object(const Object& other);
    Object& operator=(const Object& other);
    ~Object() override;
};

} // namespace Zarn
