// Slot nodes, the callable targets that connections and adaptors point at,
// and their handle. The core stores what the typed front end needs to make a
// call and never calls a slot itself; typed slots are in zarn/typed/slots.h.
#pragma once

#include "zarn/export.h"
#include "zarn/node.h"

namespace Zarn {

struct Control_;
class Object;
class ConnectionNode;

// ---------------------------------------------------------------------------
// The library's machinery: programs use zarn/zarn.h (see node.h).
// ---------------------------------------------------------------------------

class ZARN_API SlotNode : public NodeBase {
public:
    UntypedFunction proxy;
    NodeBase* dependents = nullptr;

    ZARN_INLINE explicit SlotNode(UntypedFunction proxy_function) : proxy(proxy_function)
    {
        ZARN_DEBUG_NOTE(debug_slot_made, this);
    }

    void notify(bool from_slot) override;
    ~SlotNode() override = 0;
    virtual void add_dependency(NodeBase* dependent);
    virtual void remove_dependency(NodeBase* dependent);
};

class ZARN_API FuncSlotNode : public SlotNode {
public:
    UntypedFunction function;

    FuncSlotNode(UntypedFunction proxy_function, UntypedFunction target_function);
    ~FuncSlotNode() override;
};

class ZARN_API MethodSlotNode : public SlotNode {
public:
    class GenericObject;
    using Method = void* (GenericObject::*)(void*);

    Method method = nullptr;

    explicit MethodSlotNode(UntypedFunction proxy_function) : SlotNode(proxy_function) {}
    ~MethodSlotNode() override;

    void init(Method target_method);
};

class ZARN_API ConstMethodSlotNode : public SlotNode {
public:
    class GenericObject;
    using Method = void* (GenericObject::*)(void*) const;

    Method method = nullptr;

    explicit ConstMethodSlotNode(UntypedFunction proxy_function) : SlotNode(proxy_function) {}
    ~ConstMethodSlotNode() override;

    void init(Method target_method);
};

// Carries data of the front end's own, as much as a method slot does; the
// core never reads or writes it.
class ZARN_API ClassSlotNode : public SlotNode {
public:
    alignas(MethodSlotNode::Method) unsigned char data[sizeof(MethodSlotNode::Method)] = {};

    explicit ClassSlotNode(UntypedFunction proxy_function) : SlotNode(proxy_function) {}
    ~ClassSlotNode() override;
};

class ZARN_API ObjectSlotNode : public SlotNode {
public:
    class GenericObject;
    using Method = void (GenericObject::*)();

    Control_* control_block = nullptr;
    void* object = nullptr;
    Method method = nullptr;
    Link dependency_link;

    explicit ObjectSlotNode(UntypedFunction proxy_function) : SlotNode(proxy_function) {}

    void init(Object* target, void* target_object, Method target_method);
    Link* link() override;
    void notify(bool from_slot) override;
    ~ObjectSlotNode() override;
};

// An object-bound slot for a method that the front end calls directly,
// known when it is compiled: bound to its object, and dying with it, as an
// ObjectSlotNode is, but without the stored method pointer that its proxy
// never reads. `method_of` gives the method back, for finding the slot by
// object and method; the node is 16 bytes smaller.
class ZARN_API KnownMethodSlotNode : public SlotNode {
public:
    using MethodOf = ObjectSlotNode::Method (*)();
    Control_* control_block = nullptr;
    void* object = nullptr;
    MethodOf method_of = nullptr;
    Link dependency_link;
    explicit KnownMethodSlotNode(UntypedFunction proxy_function) : SlotNode(proxy_function) {}
    // Binds the slot; `method_of` is the front end's to set.
    void init(Object* target, void* target_object);
    Link* link() override;
    void notify(bool from_slot) override;
    ~KnownMethodSlotNode() override;
    // The slot as such a node, or null when it is none.
    static KnownMethodSlotNode* known_method_of(SlotNode* slot);
};

class ZARN_API AdaptorSlotNode : public SlotNode {
public:
    Node adapted_slot;
    Link dependency_link;

    AdaptorSlotNode(UntypedFunction proxy_function, const Node& slot);
    ~AdaptorSlotNode() override;

    Link* link() override;
    void notify(bool from_slot) override;

    // The slot as an adaptor, or null when it is none.
    static AdaptorSlotNode* adaptor_of(SlotNode* slot);
};

class ZARN_API AdaptorBindSlotNode : public AdaptorSlotNode {
public:
    UntypedFunction release_hook;

    AdaptorBindSlotNode(UntypedFunction proxy_function, const Node& slot, UntypedFunction hook);
    ~AdaptorBindSlotNode() override;
};

namespace detail {

// The first of the two passes of an object's death (and of disconnect_all):
// every object-bound slot in the list is marked dead before any of them dies.
// A slot's death may free what it holds, and so run code of the caller's (a
// callable's or a bound value's destructor) that emits a signal or calls a
// slot handle; none of it may reach a slot of that object, connected or not,
// while the walk is still on its way to it. An object-bound slot is known by
// `deferred`, which it keeps set for as long as it is in its object's list
// (connections and signals use the flag for their own ends, and are never in
// such a list): a slot marked dead takes itself out of the list once the
// walk reaches it, or as it is destroyed. Other dependents are left to the
// walk.
inline void mark_bound_slots_dead(NodeBase* head)
{
    for (NodeBase* dependent = head; dependent; dependent = dependent->link()->next) {
        if (dependent->deferred)
            dependent->notified = 1;
    }
}

} // namespace detail

class ZARN_API SlotBase : public Node {
public:
    [[nodiscard]] bool connected() const noexcept;
    ZARN_INLINE SlotNode* operator->() { return static_cast<SlotNode*>(node); }

protected:
    ZARN_INLINE SlotBase() {} // NOLINT(modernize-use-equals-default): exported only with a body
    SlotBase(const SlotBase& other);
    // A body of its own, so that every compiler emits it rather than an alias.
    ZARN_INLINE ~SlotBase() { clear(); }
    SlotBase& operator=(const SlotBase& other);

    friend class ConnectionNode;
};

} // namespace Zarn
