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

// The counting and watching of a trackable object; programs derive from
// Object, which adds nothing but the virtual base.
class ZARN_API ObjectBase {
public:
    // Made the first time the object is counted, managed or watched.
    mutable Control_* control_block = nullptr;

    // An object with nothing counted and no slots tied to it.
    ObjectBase();
    // A copy starts with no slots tied to it and nothing counted.
    ObjectBase(const ObjectBase& other);
    // Leaves both sides' counts and slots as they were.
    ObjectBase& operator=(const ObjectBase& other);

    // Counts one more owner.
    virtual void reference() const;
    // Counts one owner less; deletes a managed object at the last one.
    virtual void unreference() const;
    // Hands the object (allocated with new) to its count.
    virtual void set_manage();
    // Kills every slot tied to the object, newest first.
    virtual ~ObjectBase() = 0;

    // The control block, made if need be.
    Control_* control();
    // Ties a node to the object's life: it is notified when the object dies.
    void add_dependency(NodeBase* dependent);
    // Unties a node tied by add_dependency().
    void remove_dependency(NodeBase* dependent);
};

// The base of trackable classes: destroying an object kills every slot tied
// to it, which breaks their connections.
class ZARN_API Object : public virtual ObjectBase {
public:
    // An object with no slots tied to it.
    Object();
    // A copy starts with no slots tied to it.
    Object(const Object& other);
    // Leaves both sides' slots as they were.
    Object& operator=(const Object& other);
    ~Object() override;
};

} // namespace Zarn
