// The out-of-line members of the nodes and their handle (node.h); the
// dependency lists are inline there.
#include "zarn/node.h"

namespace Zarn {

NodeBase::~NodeBase() = default;

NodeBase::Link* NodeBase::link()
{
    return nullptr;
}

void NodeBase::notify(bool)
{
    notified = 1;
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

Node::operator bool() const noexcept
{
    return valid();
}

bool Node::empty() const noexcept
{
    return !valid();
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
