// Typed signals and scoped connections.
#pragma once

#include "zarn/typed/adaptors.h"
#include "zarn/typed/collectors.h"

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {

template <class Signature, class Collector = void>
class Signal;

namespace detail {

template <class R, class Collector>
struct collector_for {
    using type = std::conditional_t<std::is_void_v<Collector>, Last<R>, Collector>;
    using result = typename type::result_type;
};

template <class Collector>
struct collector_for<void, Collector> {
    using type = void;
    using result = void;
};

// A reference result is rejected by result_type_check with its own message;
// the signal then emits as if it returned nothing, so that its emissions add
// no errors of their own.
template <class R, class Collector>
struct collector_for<R&, Collector> : collector_for<void, Collector> {};

template <class R, class Collector>
struct collector_for<R&&, Collector> : collector_for<void, Collector> {};

// One emission: the guard keeps the node alive and makes removals wait while
// the walk runs; blocked and dead connections are passed over. The walk never
// touches a slot after calling it, and each proxy keeps alive what it uses
// during the call (see call_proxy), so a slot is held only where its result
// is read back: a collecting emission asks whether the slot declined.
template <class R, class Collector, class... P>
typename collector_for<R, Collector>::result emit_over(SignalNode* node, P... args)
{
    if constexpr (std::is_void_v<typename collector_for<R, Collector>::result>) {
        if (!node || !node->first)
            return;
        SignalExec_ guard(node);
        for (SignalConnectionNode* connection = node->first; connection;
             connection = connection->next) {
            if (connection->NodeBase::blocked)
                continue;
            SlotNode* slot = connection->dest();
            if (is_live(slot))
                call_proxy<R, P...>(slot, std::forward<P>(args)...);
        }
    } else {
        typename collector_for<R, Collector>::type collector;
        if (node && node->first) {
            SignalExec_ guard(node);
            for (SignalConnectionNode* connection = node->first; connection;
                 connection = connection->next) {
                if (connection->NodeBase::blocked)
                    continue;
                SlotNode* slot = connection->dest();
                if (!is_live(slot))
                    continue;
                SlotHold hold(slot);
                R result = call_proxy<R, P...>(slot, std::forward<P>(args)...);
                if (!declined(slot) && !collector.collect(std::move(result)))
                    break;
            }
        }
        return collector.result();
    }
}

// While a clear breaks the connections it set aside, a blocked and dead
// connection to no slot stands in the list for them: what is added at the
// head goes in front of it and what is added at the end behind it, and
// everything else passes over it. At the end the set-aside connections take
// its place, so that an emission that was running when the clear began
// reaches what was added at the end and not what was added at the head, as
// it would without the clear.
class SetAside {
public:
    explicit SetAside(SignalNode* node) : node_(node), first_(node->first), last_(node->last)
    {
        place_.notified = 1;
        place_.NodeBase::blocked = 1;
        node->first = &place_;
        node->last = &place_;
    }
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
    ~SetAside()
    {
        SignalConnectionNode* const before = place_.prev;
        SignalConnectionNode* const after = place_.next;
        first_->prev = before;
        if (before)
            before->next = first_;
        else
            node_->first = first_;
        last_->next = after;
        if (after)
            after->prev = last_;
        else
            node_->last = last_;
    }

    SignalConnectionNode* first() const { return first_; }

private:
    SignalNode* node_;
    SignalConnectionNode* first_;
    SignalConnectionNode* last_;
    SignalConnectionNode place_{nullptr};
};

// Breaks every connection of the list that is there when it starts. Under
// the guard removals only mark, and the list is set aside while its
// connections break: a clear() that their slots' destructors make again, or
// an emission they start, meets only what was added since, so nested clears
// cost nothing and the whole stays one pass. The set-aside links do not
// change, so an emission that is running walks on along them, and the
// guard's end takes them out.
inline void disconnect_all(SignalNode* node)
{
    if (!node->first)
        return;
    SignalExec_ guard(node);
    const SetAside set_aside(node);
    for (SignalConnectionNode* connection = set_aside.first(); connection;
         connection = connection->next) {
        if (!connection->notified)
            connection->notify(false);
    }
}

// The end of a signal: it is marked dead first, so that it takes no new
// connection while it ends; then the connections that other signals made to
// it break, and its own.
inline void end_signal(SignalNode* node)
{
    node->notify(false);
    disconnect_all(node);
}

} // namespace detail

// A signal of the given signature. Move-only, one pointer in size, and it
// allocates nothing until it is first connected. Slots are called in list
// order; a slot may connect, disconnect, block, clear, emit again or destroy
// the signal while an emission runs, and removals take effect when the
// outermost emission ends.
template <class R, class... A, class Collector>
class Signal<R(A...), Collector> : public SignalBase {
public:
    using signature = R(A...);
    using result_type = typename detail::collector_for<R, Collector>::result;
    using slot_type = Slot<result_type(A...)>;

    static_assert(sizeof(detail::result_type_check<R>) != 0);

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    Signal(Signal&& other) noexcept { signal_node = std::exchange(other.signal_node, nullptr); }

    Signal& operator=(Signal&& other) noexcept
    {
        if (this != &other) {
            Signal ended(std::move(*this));
            signal_node = std::exchange(other.signal_node, nullptr);
        }
        return *this;
    }

    ~Signal()
    {
        static_cast<void>(detail::signal_signature_check<R(A...)>::value);
        if (signal_node)
            detail::end_signal(signal_node);
    }

    // Connects a slot, a function, a callable, or another signal at the end
    // of the list. An empty or dead slot gives an empty connection.
    template <class Target>
    Connection connect(Target&& target)
    {
        return attach<false>(std::forward<Target>(target));
    }

    // The same, at the head of the list.
    template <class Target>
    Connection connect_front(Target&& target)
    {
        return attach<true>(std::forward<Target>(target));
    }

    // Connects a method: connect(window, &Window::on_resize) is
    // connect(Zarn::slot(window, &Window::on_resize)).
    template <class Target, class Method,
              class = std::enable_if_t<std::is_member_function_pointer_v<Method>>>
    Connection connect(Target&& object, Method method)
    {
        return connect(Zarn::slot(std::forward<Target>(object), method));
    }

    template <class Target, class Method,
              class = std::enable_if_t<std::is_member_function_pointer_v<Method>>>
    Connection connect_front(Target&& object, Method method)
    {
        return connect_front(Zarn::slot(std::forward<Target>(object), method));
    }

    // Connects a method known at compile time: connect<&Window::on_resize>(window)
    // is connect(Zarn::slot<&Window::on_resize>(window)), made for this
    // signal's signature without an adaptor. The fastest method slot.
    template <auto Method, class Target>
    Connection connect(Target&& object)
    {
        return attach_slot<false>(
            detail::method_slot<Method, R(A...)>(std::forward<Target>(object)));
    }

    template <auto Method, class Target>
    Connection connect_front(Target&& object)
    {
        return attach_slot<true>(
            detail::method_slot<Method, R(A...)>(std::forward<Target>(object)));
    }

    result_type emit(detail::arg_ref<A>... args) const
    {
        return detail::emit_over<R, Collector, detail::arg_ref<A>...>(
            signal_node, std::forward<detail::arg_ref<A>>(args)...);
    }

    result_type operator()(detail::arg_ref<A>... args) const
    {
        return emit(std::forward<detail::arg_ref<A>>(args)...);
    }

    // The signal as a slot of its own signature, for connecting it to
    // another signal. It dies when this signal is destroyed.
    slot_type slot() const
    {
        return slot_type(detail::adopt, create_slot(detail::to_untyped(&call_signal)));
    }

    // Breaks every connection: each Connection to them reads disconnected.
    void clear()
    {
        if (signal_node)
            detail::disconnect_all(signal_node);
    }

    using SignalBase::empty;

private:
    static result_type call_signal(SlotNode* node, detail::arg_ref<A>... args)
    {
        return detail::emit_over<R, Collector, detail::arg_ref<A>...>(
            static_cast<SignalNode*>(node), std::forward<detail::arg_ref<A>>(args)...);
    }

    template <bool AtFront, class Target>
    Connection attach(Target&& target)
    {
        using Decayed = std::decay_t<Target>;
        if constexpr (!detail::signal_signature_check<R(A...)>::value ||
                      !detail::result_type_check<R>::value) {
            return {};
        } else if constexpr (detail::is_signal_v<Decayed>) {
            return attach<AtFront>(target.slot());
        } else if constexpr (std::is_same_v<Decayed, Slot<R(A...)>>) {
            return attach_slot<AtFront>(target);
        } else {
            return attach_slot<AtFront>(detail::make_slot<R(A...)>(std::forward<Target>(target)));
        }
    }

    template <bool AtFront>
    Connection attach_slot(const Slot<R(A...)>& slot)
    {
        // An empty or dead slot adds nothing (and creates no node); a signal
        // connected to itself would call itself forever.
        if (!detail::is_live(slot.node_ptr()) || slot.node_ptr() == signal_node)
            return {};
        return Connection(AtFront ? push_front(slot) : push_back(slot));
    }
};

// A connection that breaks when it goes. Move-only.
class ScopedConnection : private Connection {
public:
    ScopedConnection() = default;
    ScopedConnection(const Connection& connection) : Connection(connection) {}
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    ScopedConnection(ScopedConnection&& other) noexcept
    {
        node = std::exchange(other.node, nullptr);
    }

    ScopedConnection& operator=(ScopedConnection&& other) noexcept
    {
        if (this != &other) {
            // Taken first: breaking the old connection may destroy `other`.
            NodeBase* taken = std::exchange(other.node, nullptr);
            disconnect();
            node = taken;
        }
        return *this;
    }

    ScopedConnection& operator=(const Connection& connection)
    {
        if (connection.impl() == impl())
            return *this;
        // A copy: `connection` may live in a slot that disconnect() destroys.
        Connection kept(connection); // NOLINT(performance-unnecessary-copy-initialization)
        disconnect();
        Connection::operator=(kept);
        return *this;
    }

    ~ScopedConnection() { disconnect(); }

    using Connection::block;
    using Connection::blocked;
    using Connection::connected;
    using Connection::disconnect;
    using Connection::unblock;

    explicit operator bool() const { return connected(); }

    // Gives the connection up without breaking it.
    Connection release()
    {
        Connection released(static_cast<const Connection&>(*this));
        clear();
        return released;
    }
};

} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
