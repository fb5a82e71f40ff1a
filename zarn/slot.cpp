// The out-of-line members of the slot nodes and their handle (slot.h); the
// signal's own slot node is in signal.cpp.
#include "zarn/slot.h"

#include "zarn/object.h"

namespace Zarn {

#if defined(ZARN_DEBUG)
SlotNode::~SlotNode()
{
    detail::debug_node_gone(this);
}
#else
SlotNode::~SlotNode() = default;
#endif

// SlotNode's notify, shared with the slots that extend it so that theirs
// needs no second call. The slot is held for the walk: the dependents let go
// of it as they hear of its death, and the last of them must not free it
// under the walk.
static inline void end_slot(SlotNode* slot, bool from_slot)
{
    slot->reference();
    slot->NodeBase::notify(from_slot);
    detail::notify_dependents(slot->dependents, true);
    slot->unreference();
}

void SlotNode::notify(bool from_slot)
{
    end_slot(this, from_slot);
}

void SlotNode::add_dependency(NodeBase* dependent)
{
    if (dependent)
        detail::add_dependency(dependents, dependent);
}

void SlotNode::remove_dependency(NodeBase* dependent)
{
    if (dependent)
        detail::remove_dependency(dependents, dependent);
}

FuncSlotNode::FuncSlotNode(UntypedFunction proxy_function, UntypedFunction target_function)
    : SlotNode(proxy_function), function(target_function)
{}

FuncSlotNode::~FuncSlotNode() = default;

MethodSlotNode::~MethodSlotNode() = default;

void MethodSlotNode::init(Method target)
{
    method = target;
}

ConstMethodSlotNode::~ConstMethodSlotNode() = default;

void ConstMethodSlotNode::init(Method target)
{
    method = target;
}

ClassSlotNode::~ClassSlotNode() = default;

// The object-bound slots (ObjectSlotNode, KnownMethodSlotNode) join, leave
// and hear from their object's block with the same steps.
template <class BoundSlot>
static void join_block(BoundSlot* slot, Object* target)
{
    Control_* block = static_cast<ObjectBase*>(target)->control();
    slot->control_block = block;
    slot->deferred = 1; // listed (see mark_bound_slots_dead)
    // The steps of the block's add_dependency, on the link this slot owns.
    slot->dependency_link.next = block->dependents;
    slot->dependency_link.prev = nullptr;
    if (block->dependents)
        block->dependents->link()->prev = slot;
    block->dependents = slot;
}

// Whether the slot may still be in its block's list, alive or marked dead by
// its object's death (mark_bound_slots_dead). Otherwise the block may be gone
// and is never touched again.
template <class BoundSlot>
static bool may_be_listed(const BoundSlot* slot)
{
    return slot->deferred && slot->control_block;
}

template <class BoundSlot>
static void notify_bound(BoundSlot* slot, bool from_slot)
{
    // A slot that the block's own walk notifies has been taken off the head
    // already (no `prev`, not the head): there is nothing to unlink.
    if (!from_slot && may_be_listed(slot) &&
        (slot->dependency_link.prev || slot->control_block->dependents == slot))
        slot->control_block->remove_dependency(slot);
    slot->deferred = 0;
    end_slot(slot, from_slot);
}

template <class BoundSlot>
static void leave_block(BoundSlot* slot)
{
    if (may_be_listed(slot))
        slot->control_block->remove_dependency(slot);
}

void ObjectSlotNode::init(Object* target, void* target_object, Method target_method)
{
    object = target_object;
    method = target_method;
    join_block(this, target);
}

NodeBase::Link* ObjectSlotNode::link()
{
    return &dependency_link;
}

void ObjectSlotNode::notify(bool from_slot)
{
    notify_bound(this, from_slot);
}

ObjectSlotNode::~ObjectSlotNode()
{
    leave_block(this);
}

void KnownMethodSlotNode::init(Object* target, void* target_object)
{
    object = target_object;
    join_block(this, target);
}

NodeBase::Link* KnownMethodSlotNode::link()
{
    return &dependency_link;
}

void KnownMethodSlotNode::notify(bool from_slot)
{
    notify_bound(this, from_slot);
}

KnownMethodSlotNode::~KnownMethodSlotNode()
{
    leave_block(this);
}

KnownMethodSlotNode* KnownMethodSlotNode::known_method_of(SlotNode* slot)
{
    return dynamic_cast<KnownMethodSlotNode*>(slot);
}

AdaptorSlotNode::AdaptorSlotNode(UntypedFunction proxy_function, const Node& slot)
    : SlotNode(proxy_function), adapted_slot(slot)
{
    // Around an empty or dead slot the adaptor is born dead: it has nothing
    // to join and nothing to call.
    if (auto* adapted = detail::node_of<SlotNode>(adapted_slot))
        adapted->add_dependency(this);
    else
        notified = 1;
}

AdaptorSlotNode::~AdaptorSlotNode()
{
    if (!notified) {
        if (auto* adapted = detail::node_of<SlotNode>(adapted_slot))
            adapted->remove_dependency(this);
    }
    adapted_slot.clear();
}

NodeBase::Link* AdaptorSlotNode::link()
{
    return &dependency_link;
}

void AdaptorSlotNode::notify(bool from_slot)
{
    // A dead adaptor has left its adapted slot's list already.
    if (!notified) {
        if (from_slot) {
            adapted_slot.clear();
        } else if (auto* adapted = detail::node_of<SlotNode>(adapted_slot)) {
            adapted->remove_dependency(this);
        }
    }
    SlotNode::notify(from_slot);
}

AdaptorSlotNode* AdaptorSlotNode::adaptor_of(SlotNode* slot)
{
    return dynamic_cast<AdaptorSlotNode*>(slot);
}

AdaptorBindSlotNode::AdaptorBindSlotNode(UntypedFunction proxy_function, const Node& slot,
                                         UntypedFunction hook)
    : AdaptorSlotNode(proxy_function, slot), release_hook(hook)
{}

AdaptorBindSlotNode::~AdaptorBindSlotNode()
{
    if (release_hook)
        release_hook(this);
}

SlotBase::SlotBase(const SlotBase& other) = default;

SlotBase& SlotBase::operator=(const SlotBase& other) = default;

bool SlotBase::connected() const noexcept
{
    return valid();
}

} // namespace Zarn
