// The out-of-line members of connections, the signal's list and handle, and
// the emission guard (signal.h), with the debug library's checks on them.
#include "zarn/signal.h"

#if defined(ZARN_DEBUG)
#include <cstddef>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#endif

namespace Zarn {

#if defined(ZARN_DEBUG)
namespace {

// What a thread does with a signal while it is inside it. Emissions and the
// front end's clear both run under an emission guard, which cannot tell them
// apart.
enum class Use { emission, connect, disconnect, clear, destroy };

struct Occupant {
    const SignalNode* signal;
    std::thread::id thread;
    int depth;
    Use use;
};

// Which thread is inside each signal now: a signal is listed only while a
// thread is inside it, so handing a signal to another thread between uses is
// allowed. A fixed table, so that the checks allocate nothing; signals past
// its end go unchecked. Never destroyed: threads may use signals while the
// program's statics go.
struct Occupancy {
    static constexpr std::size_t capacity = 4096;
    std::mutex mutex;
    std::size_t count = 0;
    Occupant occupants[capacity];

    Occupant* find(const SignalNode* signal)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (occupants[i].signal == signal)
                return &occupants[i];
        }
        return nullptr;
    }
};

Occupancy& occupancy()
{
    alignas(Occupancy) static unsigned char storage[sizeof(Occupancy)];
    static auto* const table = new (storage) Occupancy;
    return *table;
}

std::string thread_name(std::thread::id thread)
{
    std::ostringstream name;
    name << thread;
    return name.str();
}

std::string use_done(Use use, const void* other)
{
    char text[64];
    switch (use) {
    case Use::emission:
        return "emitted or cleared";
    case Use::connect:
        std::snprintf(text, sizeof text, "connected to slot %p", other);
        return text;
    case Use::disconnect:
        std::snprintf(text, sizeof text, "disconnected from connection %p", other);
        return text;
    case Use::clear:
        return "cleared";
    case Use::destroy:
        return "destroyed";
    }
    return "used";
}

const char* use_inside(Use use)
{
    switch (use) {
    case Use::emission:
        return "an emission or clear of it";
    case Use::connect:
        return "a connect to it";
    case Use::disconnect:
        return "a disconnection from it";
    case Use::clear:
        return "a clear of it";
    case Use::destroy:
        return "its destruction";
    }
    return "a use of it";
}

void enter(const SignalNode* signal, Use use, const void* other = nullptr)
{
    Occupancy& table = occupancy();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const std::thread::id self = std::this_thread::get_id();
    Occupant* occupant = table.find(signal);
    if (!occupant) {
        if (table.count == Occupancy::capacity)
            return;
        occupant = &table.occupants[table.count++];
        *occupant = Occupant{signal, self, 0, use};
    } else if (occupant->thread != self) {
        detail::debug_failure("signal %p %s on thread %s while thread %s is inside %s; a signal "
                              "and its connections are used by one thread at a time",
                              static_cast<const void*>(signal), use_done(use, other).c_str(),
                              thread_name(self).c_str(), thread_name(occupant->thread).c_str(),
                              use_inside(occupant->use));
    }
    ++occupant->depth;
}

void leave(const SignalNode* signal)
{
    Occupancy& table = occupancy();
    const std::lock_guard<std::mutex> lock(table.mutex);
    Occupant* occupant = table.find(signal);
    if (occupant && --occupant->depth == 0)
        *occupant = table.occupants[--table.count];
}

class Inside {
public:
    Inside(const SignalNode* signal, Use use, const void* other = nullptr) : signal_(signal)
    {
        enter(signal, use, other);
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    ~Inside() { leave(signal_); }

private:
    const SignalNode* signal_;
};

} // namespace

// The calling thread is inside the signal until the end of the scope.
#define ZARN_DEBUG_INSIDE(signal, ...) const Inside debug_inside(signal, __VA_ARGS__)
#define ZARN_DEBUG_ENTER(signal, ...) enter(signal, __VA_ARGS__)
#define ZARN_DEBUG_LEAVE(signal) leave(signal)
#else
#define ZARN_DEBUG_INSIDE(signal, ...) static_cast<void>(0)
#define ZARN_DEBUG_ENTER(signal, ...) static_cast<void>(0)
#define ZARN_DEBUG_LEAVE(signal) static_cast<void>(0)
#endif

ConnectionNode::ConnectionNode(SlotNode* slot)
{
    ZARN_DEBUG_NOTE(debug_connection_made, this);
    target_slot.assign(slot);
    if (slot)
        slot->add_dependency(this);
}

ConnectionNode::~ConnectionNode()
{
    ZARN_DEBUG_NOTE(debug_node_gone, this);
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

// ConnectionNode's notify, shared with the connections of signal lists so
// that theirs needs no second call.
static inline void end_connection(ConnectionNode* connection, bool from_slot)
{
    connection->NodeBase::blocked = 1;
    if (!from_slot && !connection->notified) {
        if (SlotNode* slot = connection->target_slot.operator->())
            slot->remove_dependency(connection);
    }
    connection->target_slot.clear();
    connection->NodeBase::notify(from_slot);
}

void ConnectionNode::notify(bool from_slot)
{
    end_connection(this, from_slot);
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

Connection& Connection::operator=(const Connection& other) = default;

ConnectionNode* Connection::obj() const
{
    return static_cast<ConnectionNode*>(node);
}

bool Connection::connected() const noexcept
{
    return valid();
}

void Connection::disconnect() noexcept
{
    // The handle is empty before the notification runs: releasing the slot
    // may run code of the caller's that reaches this very handle.
    static_cast<const Connection*>(this)->disconnect();
}

void Connection::disconnect() const noexcept
{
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

bool Connection::blocked() const noexcept
{
    return valid() && obj()->blocked();
}

SignalConnectionNode::SignalConnectionNode(SlotNode* slot) : ConnectionNode(slot) {}

GroupConnectionNode::GroupConnectionNode(SlotNode* slot, int connection_group)
    : SignalConnectionNode(slot), group(connection_group)
{}

GroupConnectionNode::~GroupConnectionNode() = default;

int GroupConnectionNode::group_of(SignalConnectionNode* connection)
{
    auto* grouped = dynamic_cast<GroupConnectionNode*>(connection);
    return grouped ? grouped->group : 0;
}

SignalConnectionNode::~SignalConnectionNode() = default;

void SignalConnectionNode::notify(bool from_slot)
{
    // Held for the call: the removal may release the list's reference.
    reference();
    end_connection(this, from_slot);
    if (parent)
        parent->remove(this);
    unreference();
}

static void release_list(SignalNode* signal);

SignalNode::SignalNode() : SlotNode(nullptr)
{
    ZARN_DEBUG_NOTE(debug_signal_made, this);
    reference();
}

SignalNode::~SignalNode()
{
    ZARN_DEBUG_INSIDE(this, Use::destroy);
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
    ZARN_DEBUG_INSIDE(this, Use::disconnect, connection);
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
    ZARN_DEBUG_ENTER(this, Use::emission);
    ZARN_DEBUG_CHECK(exec_count < detail::max_emission_depth,
                     "signal %p emitted %d deep inside its own emissions, the most allowed: "
                     "does a slot emit its signal without end?",
                     static_cast<const void*>(this), exec_count);
    reference();
    ++exec_count;
}

void SignalNode::exec_unreference()
{
    if (--exec_count == 0 && deferred)
        cleanup();
    ZARN_DEBUG_LEAVE(this);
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
        ZARN_DEBUG_INSIDE(this, Use::clear);
        for (SignalConnectionNode* connection = first; connection; connection = connection->next) {
            connection->deferred = 1;
            connection->NodeBase::blocked = 1;
        }
        deferred = 1;
        return;
    }
    // The releases may drop the last handle to this node.
    Node guard(this);
    ZARN_DEBUG_INSIDE(this, Use::clear);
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

// Inlined into both ends: it is the whole of a connect but the allocation.
static inline SignalConnectionNode* new_connection(SignalNode* signal, const SlotBase& slot)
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
    ZARN_DEBUG_INSIDE(this, Use::connect, slot.impl());
    SignalConnectionNode* connection = new_connection(this, slot);
    if (!connection)
        return nullptr;
    connection->prev = last;
    if (last)
        last->next = connection;
    else
        first = connection;
    last = connection;
    ZARN_DEBUG_NOTE(debug_connected, this, connection);
    return connection;
}

ConnectionNode* SignalNode::push_front(const SlotBase& slot)
{
    ZARN_DEBUG_INSIDE(this, Use::connect, slot.impl());
    SignalConnectionNode* connection = new_connection(this, slot);
    if (!connection)
        return nullptr;
    connection->next = first;
    if (first)
        first->prev = connection;
    else
        last = connection;
    first = connection;
    ZARN_DEBUG_NOTE(debug_connected, this, connection);
    return connection;
}

ConnectionNode* SignalNode::insert_in_group(const SlotBase& slot, int group, bool at_front)
{
    // The connection goes ahead of `before`, or last when that is null.
    // Groups below the new one usually sit at the head and those above at
    // the tail, so the walk starts from the end that is nearer.
    SignalConnectionNode* before = nullptr;
    if (at_front) {
        before = first;
        while (before && GroupConnectionNode::group_of(before) < group)
            before = before->next;
    } else {
        SignalConnectionNode* after = last;
        while (after && GroupConnectionNode::group_of(after) > group)
            after = after->prev;
        before = after ? after->next : first;
    }
    return insert_in_group_before(slot, group, before);
}

ConnectionNode* SignalNode::insert_in_group_before(const SlotBase& slot, int group,
                                                   SignalConnectionNode* before)
{
    ZARN_DEBUG_INSIDE(this, Use::connect, slot.impl());
    // As for push_back(): nothing to a dead slot, nothing to a dead signal.
    auto* target = detail::node_of<SlotNode>(slot);
    if (!target || target->notified || notified)
        return nullptr;
    auto* connection = new GroupConnectionNode(target, group);
    connection->reference();
    connection->parent = this;
    connection->next = before;
    connection->prev = before ? before->prev : last;
    if (connection->prev)
        connection->prev->next = connection;
    else
        first = connection;
    if (before)
        before->prev = connection;
    else
        last = connection;
    ZARN_DEBUG_NOTE(debug_connected, this, connection);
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
    ZARN_DEBUG_CHECK(node, "emission guard placed over no signal node");
    signal->exec_reference();
}

SignalExec_::~SignalExec_()
{
    signal->exec_unreference();
}

SignalExec_& SignalExec_::operator=(const SignalExec_& other) = default;

} // namespace Zarn
