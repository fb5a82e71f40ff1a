#include "zarn/signal.h"

namespace Zarn {

ConnectionNode::ConnectionNode(SlotNode* slot)
{
    target_slot.assign(slot);
    if (slot)
        slot->add_dependency(this);
}

ConnectionNode::~ConnectionNode()
{
    if (!notified) {
        if (SlotNode* slot = target_slot.operator->())
            slot->remove_dependency(this);
    }
    target_slot.clear();
}

NodeBase::Link* ConnectionNode::link()
{
    return &dependency_link;
}

void ConnectionNode::notify(bool from_slot)
{
    NodeBase::blocked = 1;
    if (!from_slot && !notified) {
        if (SlotNode* slot = target_slot.operator->())
            slot->remove_dependency(this);
    }
    target_slot.clear();
    NodeBase::notify(from_slot);
}

bool ConnectionNode::block(bool should_block)
{
    bool was_blocked = NodeBase::blocked;
    NodeBase::blocked = should_block;
    return was_blocked;
}

bool ConnectionNode::unblock()
{
    return block(false);
}

SlotBase& ConnectionNode::slot()
{
    return target_slot;
}

Connection::Connection(const Connection& other) = default;

Connection::Connection(ConnectionNode* target) : Node(target) {}

Connection& Connection::operator=(const Connection& other) = default;

ConnectionNode* Connection::obj() const
{
    return static_cast<ConnectionNode*>(node);
}

bool Connection::connected() const
{
    return valid();
}

void Connection::disconnect()
{
    // The handle is empty before the notification runs: releasing the slot
    // may run code of the caller's that reaches this very handle.
    NodeBase* held = node;
    if (!held)
        return;
    node = nullptr;
    held->notify(false);
    held->unreference();
}

bool Connection::block(bool should_block)
{
    return valid() && obj()->block(should_block);
}

bool Connection::unblock()
{
    return block(false);
}

bool Connection::blocked() const
{
    return valid() && obj()->blocked();
}

SignalConnectionNode::SignalConnectionNode(SlotNode* slot) : ConnectionNode(slot) {}

SignalConnectionNode::~SignalConnectionNode() = default;

void SignalConnectionNode::notify(bool from_slot)
{
    Node guard(this);
    ConnectionNode::notify(from_slot);
    if (parent)
        parent->remove(this);
}

static void release_list(SignalNode* signal);

SignalNode::SignalNode() : SlotNode(nullptr)
{
    reference();
}

SignalNode::~SignalNode()
{
    // No guard can be alive any more, and no reference may be taken.
    release_list(this);
}

static void unlink(SignalNode* signal, SignalConnectionNode* connection)
{
    if (connection->prev)
        connection->prev->next = connection->next;
    else
        signal->first = connection->next;
    if (connection->next)
        connection->next->prev = connection->prev;
    else
        signal->last = connection->prev;
}

void SignalNode::remove(SignalConnectionNode* connection)
{
    if (exec_count) {
        connection->deferred = 1;
        connection->NodeBase::blocked = 1;
        deferred = 1;
        return;
    }
    unlink(this, connection);
    connection->parent = nullptr;
    connection->unreference();
}

void SignalNode::exec_reference()
{
    reference();
    ++exec_count;
}

void SignalNode::exec_unreference()
{
    if (--exec_count == 0 && deferred)
        cleanup();
    unreference();
}

void SignalNode::cleanup()
{
    // Releasing a connection may run code of the caller's (the destructor of
    // a slot's callable) that disconnects others; while the count is raised
    // such removals are only marked, and picked up by the next pass.
    ++exec_count;
    while (deferred) {
        deferred = 0;
        SignalConnectionNode* next = nullptr;
        for (SignalConnectionNode* connection = first; connection; connection = next) {
            next = connection->next;
            if (connection->deferred) {
                unlink(this, connection);
                connection->parent = nullptr;
                connection->unreference();
            }
        }
    }
    --exec_count;
}

// Releases the whole list at once. As in cleanup(), the raised count makes
// removals that the releases cause wait; additions they make stay.
static void release_list(SignalNode* signal)
{
    SignalConnectionNode* connection = signal->first;
    signal->first = nullptr;
    signal->last = nullptr;
    ++signal->exec_count;
    while (connection) {
        SignalConnectionNode* next = connection->next;
        connection->parent = nullptr;
        connection->unreference();
        connection = next;
    }
    --signal->exec_count;
    signal->cleanup();
}

void SignalNode::clear()
{
    if (exec_count) {
        for (SignalConnectionNode* connection = first; connection; connection = connection->next) {
            connection->deferred = 1;
            connection->NodeBase::blocked = 1;
        }
        deferred = 1;
        return;
    }
    // The releases may drop the last handle to this node.
    Node guard(this);
    release_list(this);
}

bool SignalNode::empty()
{
    return !first;
}

SlotNode* SignalNode::create_slot(UntypedFunction function)
{
    proxy = function;
    return this;
}

static SignalConnectionNode* new_connection(SignalNode* signal, const SlotBase& slot)
{
    // A connection to no slot, or to a dead one, would never be called and
    // never leave the list: nothing is added. Nor is anything added to a dead
    // signal, which is ending its list.
    auto* target = detail::node_of<SlotNode>(slot);
    if (!target || target->notified || signal->notified)
        return nullptr;
    auto* connection = new SignalConnectionNode(target);
    connection->reference();
    connection->parent = signal;
    return connection;
}

ConnectionNode* SignalNode::push_back(const SlotBase& slot)
{
    SignalConnectionNode* connection = new_connection(this, slot);
    if (!connection)
        return nullptr;
    connection->prev = last;
    if (last)
        last->next = connection;
    else
        first = connection;
    last = connection;
    return connection;
}

ConnectionNode* SignalNode::push_front(const SlotBase& slot)
{
    SignalConnectionNode* connection = new_connection(this, slot);
    if (!connection)
        return nullptr;
    connection->next = first;
    if (first)
        first->prev = connection;
    else
        last = connection;
    first = connection;
    return connection;
}

SignalBase::SignalBase(const SignalBase& other) : signal_node(other.impl())
{
    signal_node->reference();
}

SignalBase::SignalBase(SignalNode* node) : signal_node(node)
{
    if (node)
        node->reference();
}

SignalNode* SignalBase::impl() const
{
    if (!signal_node)
        signal_node = new SignalNode;
    return signal_node;
}

bool SignalBase::empty() const
{
    return !signal_node || signal_node->empty();
}

void SignalBase::clear()
{
    if (signal_node)
        signal_node->clear();
}

SlotNode* SignalBase::create_slot(UntypedFunction proxy) const
{
    return impl()->create_slot(proxy);
}

ConnectionNode* SignalBase::push_front(const SlotBase& slot)
{
    return impl()->push_front(slot);
}

ConnectionNode* SignalBase::push_back(const SlotBase& slot)
{
    return impl()->push_back(slot);
}

SignalExec_::SignalExec_(SignalNode* node) : signal(node)
{
    signal->exec_reference();
}

SignalExec_::~SignalExec_()
{
    signal->exec_unreference();
}

SignalExec_& SignalExec_::operator=(const SignalExec_& other) = default;

} // namespace Zarn
