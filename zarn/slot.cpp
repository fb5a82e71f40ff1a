#include "zarn/slot.h"

#include "zarn/object.h"

namespace Zarn {

SlotNode::SlotNode(UntypedFunction proxy_function) : proxy(proxy_function) {}

SlotNode::~SlotNode() = default;

void SlotNode::notify(bool from_slot)
{
    Node guard(this);
    NodeBase::notify(from_slot);
    detail::notify_dependents(dependents, true);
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

void ObjectSlotNode::init(Object* target, void* target_object, Method target_method)
{
    Control_* block = static_cast<ObjectBase*>(target)->control();
    control_block = block;
    object = target_object;
    method = target_method;
    block->add_dependency(this);
}

NodeBase::Link* ObjectSlotNode::link()
{
    return &dependency_link;
}

void ObjectSlotNode::notify(bool from_slot)
{
    // Once notified the slot is out of the block's list, and the block may
    // be gone: it is never touched again.
    if (!from_slot && !notified && control_block)
        control_block->remove_dependency(this);
    SlotNode::notify(from_slot);
}

ObjectSlotNode::~ObjectSlotNode()
{
    if (!notified && control_block)
        control_block->remove_dependency(this);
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
