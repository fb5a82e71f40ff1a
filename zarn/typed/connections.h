// Tools for managing connections: a connection that breaks when it goes, a
// scope that blocks a connection or a signal, a bag of connections that
// breaks them all, and the breaking of every slot tied to an object. Not
// the signal itself (signals.h).
#pragma once

#include "zarn/typed/signals.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {

// A connection that breaks when it goes. Move-only.
class ScopedConnection : private Connection {
public:
    // Holds no connection.
    ScopedConnection() = default;
    // Holds the connection (implicit: ScopedConnection c = signal.connect(...)).
    ScopedConnection(const Connection& connection) : Connection(connection) {}
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    // Takes the other's connection; the other holds none afterwards.
    ScopedConnection(ScopedConnection&& other) noexcept
    {
        node = std::exchange(other.node, nullptr);
    }

    // Takes the other's connection, then breaks the one held before (which
    // may destroy its slot: user code).
    ScopedConnection& operator=(ScopedConnection&& other) noexcept
    {
        if (this != &other)
            break_node(std::exchange(node, std::exchange(other.node, nullptr)));
        return *this;
    }

    // Holds this connection, then breaks the one held before, unless it is
    // this one.
    ScopedConnection& operator=(const Connection& connection)
    {
        if (connection.impl() == impl())
            return *this;
        ScopedConnection kept(connection);
        break_node(std::exchange(node, std::exchange(kept.node, nullptr)));
        return *this;
    }

    // Breaks the connection held.
    ~ScopedConnection() { disconnect(); }

    // As Connection's: block returns the previous state, and on an empty or
    // broken connection each does nothing (and reads false).
    using Connection::block;
    using Connection::blocked;
    using Connection::connected;
    using Connection::disconnect;
    using Connection::unblock;

    // connected().
    explicit operator bool() const noexcept { return connected(); }

    // Gives the connection up without breaking it: the result is the only
    // handle to it, and this one holds none.
    [[nodiscard]] Connection release()
    {
        Connection released(static_cast<const Connection&>(*this));
        clear();
        return released;
    }

private:
    // Breaks a connection that no handle holds any more but for its one
    // reference, given up here. Last in an assignment: the slot's release may
    // destroy whatever holds this handle (the slot's callable may own it), so
    // nothing is touched after it.
    static void break_node(NodeBase* previous) noexcept
    {
        if (previous) {
            previous->notify(false);
            previous->unreference();
        }
    }
};

// Blocks a connection or a whole signal for its lifetime and then restores
// the state it found. Move-only. It holds its target's node, so it can tell
// when the target has gone first (a broken connection, a destroyed signal):
// it then does nothing.
class Blocker : private Node {
public:
    // Blocks nothing.
    Blocker() = default;

    // Blocks the connection; an empty or broken one is left alone.
    explicit Blocker(const Connection& connection)
    {
        if (!connection.connected())
            return;
        assign(static_cast<NodeBase*>(connection.impl()));
        is_connection_ = true;
        was_blocked_ = node->blocked;
        node->blocked = 1;
    }

    // Blocks the whole signal (allocating its node if it has none).
    template <class Signature, class Collector>
    explicit Blocker(Signal<Signature, Collector>& signal)
    {
        was_blocked_ = signal.block(); // makes the signal's own node first
        assign(core(signal).impl());
    }

    Blocker(const Blocker&) = delete;
    Blocker& operator=(const Blocker&) = delete;

    // Takes over the other's target and the state to restore; the other is
    // empty.
    Blocker(Blocker&& other) noexcept
        : Node(), was_blocked_(other.was_blocked_), is_connection_(other.is_connection_)
    {
        node = std::exchange(other.node, nullptr);
    }

    // Restores its own target first, then takes over the other's.
    Blocker& operator=(Blocker&& other) noexcept
    {
        if (this != &other) {
            Blocker ended(std::move(*this));
            node = std::exchange(other.node, nullptr);
            was_blocked_ = other.was_blocked_;
            is_connection_ = other.is_connection_;
        }
        return *this;
    }

    // restore().
    ~Blocker() { restore(); }

    // Restores the state now, unless the target has gone; the blocker is
    // empty afterwards.
    void restore() noexcept
    {
        // A connection taken out of its list during an emission stays blocked.
        if (valid() && !(is_connection_ && node->deferred))
            node->blocked = was_blocked_;
        clear();
    }

    // Whether it still has a target to restore.
    [[nodiscard]] bool active() const noexcept { return valid(); }

private:
    bool was_blocked_ = false;
    bool is_connection_ = false;
};

// A bag of connections for a member of a class: subs += signal.connect(...).
// Its destruction, or clear(), breaks every connection in it. Move-only.
class ScopedConnections {
public:
    ScopedConnections() = default;
    ScopedConnections(const ScopedConnections&) = delete;
    ScopedConnections& operator=(const ScopedConnections&) = delete;
    // Takes the other's connections; the other bag is empty.
    ScopedConnections(ScopedConnections&& other) noexcept : held_(std::exchange(other.held_, {})) {}

    // Takes the other's connections, then breaks its own (user code may run,
    // and destroy this bag: nothing is touched after it).
    ScopedConnections& operator=(ScopedConnections&& other) noexcept
    {
        if (this != &other)
            break_all(std::exchange(held_, std::exchange(other.held_, {})));
        return *this;
    }

    // clear().
    ~ScopedConnections() { clear(); }

    // Keeps the connection; an empty or broken one is not kept. May allocate.
    ScopedConnections& operator+=(const Connection& connection)
    {
        if (!connection.connected())
            return *this;
        // Connections that broke by themselves make room before the bag grows.
        if (held_.size() == held_.capacity())
            held_.erase(std::remove_if(held_.begin(), held_.end(),
                                       [](const Connection& held) { return !held.connected(); }),
                        held_.end());
        held_.push_back(connection);
        return *this;
    }

    // Breaks every connection in the bag. Taken out first: breaking one may
    // run code that adds to the bag or clears it again.
    void clear() noexcept { break_all(std::exchange(held_, {})); }

    // The connections in the bag that are still connected.
    [[nodiscard]] std::size_t size() const noexcept
    {
        std::size_t count = 0;
        for (const Connection& connection : held_)
            count += connection.connected() ? 1 : 0;
        return count;
    }

    // Whether no connection in the bag is still connected.
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }

private:
    static void break_all(const std::vector<Connection>& taken) noexcept
    {
        for (const Connection& connection : taken)
            connection.disconnect();
    }

    std::vector<Connection> held_;
};

// Breaks every slot tied to the object, in every signal: its methods'
// slots, the callables that track it and the adaptors over them die as they
// would with the object, whose own life goes on; it can be connected again.
// Destroys the slots that only their connections held (user code).
inline void disconnect_all(ObjectBase& object)
{
    Control_* block = object.control_block;
    if (!block)
        return;
    // The block stays while a slot's death runs code that deletes the object.
    block->cref();
    detail::mark_bound_slots_dead(block->dependents);
    detail::notify_dependents(block->dependents, false);
    block->cunref();
}

} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
