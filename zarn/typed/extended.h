// Slots that know their own connection: the one-shot slots of connect_once()
// and the slots of connect_extended(), which are handed their connection.
// Not the connect calls that make them (signals.h).
//
// The slot keeps a plain pointer to its connection, set right after the
// connection is made. The connection holds the slot and the signal's list
// holds the connection for as long as an emission can reach the slot, so the
// pointer is good whenever the slot runs.
#pragma once

#include "zarn/typed/adaptors.h"

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn::detail {

// Breaks the connection, unless it is broken already. Called from inside
// the slot, which the emission holds across the call.
inline void break_connection(SignalConnectionNode* connection)
{
    if (connection && !connection->notified)
        connection->notify(false);
}

// A callable that breaks its connection just before its first call, so that
// an emission nested in that call does not reach it again.
template <class Callable, class R, class... P>
struct OnceCall {
    explicit OnceCall(Callable target) : callable(std::move(target)) {}

    R operator()(P... args)
    {
        break_connection(connection);
        return invoke_as<R>(callable, std::forward<P>(args)...);
    }

    SignalConnectionNode* connection = nullptr;
    Callable callable;
};

// A callable whose first parameter is its own connection.
template <class Callable, class R, class... P>
struct ExtendedCall {
    explicit ExtendedCall(Callable target) : callable(std::move(target)) {}

    R operator()(P... args)
    {
        const Connection self(connection);
        return invoke_as<R>(callable, self, std::forward<P>(args)...);
    }

    SignalConnectionNode* connection = nullptr;
    Callable callable;
};

// A method called on an object that the caller keeps alive, or that a
// tracked node watches.
template <class Owner, class Method>
struct MethodCall {
    template <class... Args>
    decltype(auto) operator()(Args&&... args) const
    {
        return std::invoke(method, object, std::forward<Args>(args)...);
    }

    Owner* object;
    Method method;
};

// Wraps a slot that may be shared (a Slot handle, a signal, a weakly held
// object's method): the wrapper is the connection's own node.
struct OnceAdaptorSlotNode final : AdaptorSlotNode {
    using AdaptorSlotNode::AdaptorSlotNode;
    SignalConnectionNode* connection = nullptr;
};

template <class Inner, class R, class... P>
R call_once_adapted(SlotNode* adaptor, P... args)
{
    // Breaking the connection drops its hold on this node.
    SlotHold hold(adaptor);
    break_connection(static_cast<OnceAdaptorSlotNode*>(adaptor)->connection);
    return call_adapted<R, Inner>(adaptor, std::forward<P>(args)...);
}

// The node of a new slot and where its connection pointer lives.
template <class R, class... A>
struct ConnectionAwareSlot {
    Slot<R(A...)> slot;
    SignalConnectionNode** connection = nullptr;

    void attach(const Connection& made) const
    {
        if (connection)
            *connection = node_of<SignalConnectionNode>(made);
    }
};

template <class Wrapper, class R, class... A, class Target>
ConnectionAwareSlot<R, A...> callable_node(Target&& target)
{
    auto* node = new CallableSlotNode<Wrapper>(
        to_untyped(&call_held_callable<CallableSlotNode<Wrapper>, R, arg_ref<A>...>),
        std::forward<Target>(target));
    return {Slot<R(A...)>(adopt, node), &node->callable.connection};
}

// connect_once(target): callables and functions get a node of their own;
// anything else becomes a slot first, wrapped in an adaptor.
template <class R, class... A, class Target>
ConnectionAwareSlot<R, A...> once_slot(Target&& target)
{
    using Decayed = std::decay_t<Target>;
    if constexpr (!is_slot_v<Decayed> && !is_signal_v<Decayed> &&
                  is_callable_target_v<Target, R, A...>) {
        if (holds_nothing<Decayed>(target))
            return {};
        return callable_node<OnceCall<Decayed, R, arg_ref<A>...>, R, A...>(
            std::forward<Target>(target));
    } else {
        Slot<R(A...)> inner;
        if constexpr (is_signal_v<Decayed>)
            inner = make_slot<R(A...)>(target.slot());
        else
            inner = make_slot<R(A...)>(std::forward<Target>(target));
        if (!inner.connected())
            return {};
        auto* node = new OnceAdaptorSlotNode(
            to_untyped(&call_once_adapted<R(A...), R, arg_ref<A>...>), core(inner));
        return {Slot<R(A...)>(adopt, node), &node->connection};
    }
}

// A one-shot method call on a plain object, in a node that says which object
// and method it calls, for disconnect(object).
template <class Wrapper>
struct OnceMethodSlotNode final : CalleeSlotNode {
    OnceMethodSlotNode(UntypedFunction proxy_function, Wrapper target)
        : CalleeSlotNode(proxy_function), callable(std::move(target))
    {}
    [[nodiscard]] const void* callee() const override { return callable.callable.object; }
    [[nodiscard]] ObjectSlotNode::Method called_method() const override
    {
        return member_cast<ObjectSlotNode::Method>(callable.callable.method);
    }
    Wrapper callable;
};

// connect_once(object, method): on an object by reference or pointer, one
// node, tracked when the object is trackable; otherwise as slot(object,
// method) wrapped.
template <class R, class... A, class Target, class Method>
ConnectionAwareSlot<R, A...> once_method_slot(Target&& object, Method method)
{
    if constexpr (is_weak_or_shared<std::decay_t<Target>>::value) {
        return once_slot<R, A...>(Zarn::slot(std::forward<Target>(object), method));
    } else {
        static_assert(std::is_pointer_v<std::decay_t<Target>> || std::is_lvalue_reference_v<Target>,
                      "Zarn::Signal::connect_once: the object is a temporary, and the slot would "
                      "call it after it is gone; pass an object that outlives its connections");
        using Owner = typename callable_traits<Method>::owner;
        auto* address = object_address(std::forward<Target>(object));
        using Pointee = std::remove_pointer_t<decltype(address)>;
        static_assert(std::is_base_of_v<Owner, std::remove_cv_t<Pointee>>,
                      "Zarn::Signal::connect_once: the method must belong to the object's class or "
                      "to one of its bases");
        if (!address || !method)
            return {};
        using OwnerQ = std::conditional_t<std::is_const_v<Pointee>, const Owner, Owner>;
        using Call = MethodCall<OwnerQ, Method>;
        static_assert(std::is_invocable_v<const Call&, arg_ref<A>...>,
                      "Zarn::Signal::connect_once: the method cannot take the signal's arguments "
                      "(or is not const and the object is)");
        using Wrapper = OnceCall<Call, R, arg_ref<A>...>;
        Call call{static_cast<OwnerQ*>(address), method};
        if constexpr (is_trackable_v<Pointee>) {
            using NodeType = TrackedSlotNode<Wrapper>;
            NewNode<NodeType> node(
                new NodeType(to_untyped(&call_held_callable<NodeType, R, arg_ref<A>...>), call));
            node->init(const_cast<Object*>(static_cast<const Object*>(address)),
                       const_cast<Owner*>(static_cast<const Owner*>(address)),
                       member_cast<ObjectSlotNode::Method>(method));
            SignalConnectionNode** connection = &node->callable.connection;
            return {Slot<R(A...)>(adopt, node.release()), connection};
        } else {
            using NodeType = OnceMethodSlotNode<Wrapper>;
            auto* node = new NodeType(to_untyped(&call_held_callable<NodeType, R, arg_ref<A>...>),
                                      Wrapper(call));
            return {Slot<R(A...)>(adopt, node), &node->callable.connection};
        }
    }
}

// Whether a callable of known signature takes a connection first: a handle
// converts to bool, so a first parameter of a scalar type would take it too.
template <class Signature>
struct takes_connection_first : std::false_type {};

template <class R, class First, class... Rest>
struct takes_connection_first<R(First, Rest...)>
    : std::negation<std::is_scalar<std::decay_t<First>>> {};

template <class Callable>
constexpr bool first_parameter_takes_connection()
{
    if constexpr (has_known_signature_v<Callable>)
        return takes_connection_first<callable_signature_t<Callable>>::value;
    else
        return true;
}

template <class Callable, class R, class... A>
inline constexpr bool
    takes_connection_v = std::is_invocable_r_v<R, Callable&, const Connection&, arg_ref<A>...>&&
    first_parameter_takes_connection<Callable>();

template <class R, class... A, class Target>
ConnectionAwareSlot<R, A...> extended_slot(Target&& target)
{
    using Decayed = std::decay_t<Target>;
    static_assert(takes_connection_v<Decayed, R, A...>,
                  "Zarn::Signal::connect_extended: the callable must take const Zarn::Connection& "
                  "(its own connection) first, then the signal's arguments, and return the "
                  "signal's result");
    if constexpr (takes_connection_v<Decayed, R, A...>) {
        if (holds_nothing<Decayed>(target))
            return {};
        return callable_node<ExtendedCall<Decayed, R, arg_ref<A>...>, R, A...>(
            std::forward<Target>(target));
    } else {
        return {};
    }
}

} // namespace Zarn::detail

#endif // ZARN_DETAIL_HAS_CXX17
