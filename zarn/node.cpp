#include "zarn/node.h"

namespace Zarn {

NodeBase::NodeBase()
{
    notified = 0;
    blocked = 0;
    deferred = 0;
}

NodeBase::~NodeBase() = default;

NodeBase::Link* NodeBase::link()
{
    return nullptr;
}

void NodeBase::notify(bool)
{
    notified = 1;
}

void NodeBase::reference()
{
    ++ref_count;
}

void NodeBase::unreference()
{
    if (--ref_count == 0)
        delete this;
}

Node::Node(NodeBase* target) : node(nullptr)
{
    assign(target);
}

Node::Node(const Node& other) : node(nullptr)
{
    if (other.valid())
        assign(other.node);
}

void Node::clear() const
{
    // The pointer goes before the reference does: whatever the release
    // deletes finds this handle empty already.
    if (NodeBase* held = node) {
        node = nullptr;
        held->unreference();
    }
}

bool Node::valid() const
{
    if (!node)
        return false;
    if (!node->notified)
        return true;
    clear();
    return false;
}

Node::operator bool() const
{
    return valid();
}

bool Node::empty() const
{
    return !valid();
}

void Node::assign(NodeBase* target)
{
    node = target;
    if (target)
        target->reference();
}

// Self-assignment needs no test of its own: the handle then holds the
// pointer it tests, and only a dead node is let go.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
Node& Node::operator=(const Node& other)
{
    NodeBase* target = other.valid() ? other.node : nullptr;
    if (node == target)
        return *this;
    NodeBase* previous = node;
    assign(target);
    if (previous)
        previous->unreference();
    return *this;
}

} // namespace Zarn
