// Compile-time helpers of the typed front end: how arguments travel to a
// slot, the signatures of callables, and calls whose result may be dropped.
#pragma once

#include "zarn/signal.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Zarn {

template <class Signature>
class Slot;

template <class Signature, class Collector>
class Signal;

namespace detail {

// How an argument of a signature travels from the emitter to each slot:
// references and scalars as they are, everything else by const reference, so
// that nothing is copied on the way and each slot copies only what its own
// parameter type asks for.
template <class T>
using arg_ref = std::conditional_t<std::is_reference_v<T> || std::is_scalar_v<T>, T, const T&>;

template <class R, class... A>
using proxy_of = R(SlotNode*, arg_ref<A>...);

template <class Signature>
struct signature_traits;

template <class R, class... A>
struct signature_traits<R(A...)> {
    using result = R;
    using proxy = proxy_of<R, A...>;
    static constexpr std::size_t arity = sizeof...(A);
};

// Signatures of function pointers, member-function pointers and call operators.
template <class T>
struct callable_traits {
    static constexpr bool known = false;
};

// QUALIFIERS is a list of qualifiers, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZARN_DETAIL_MEMBER_TRAITS(QUALIFIERS, IS_CONST)                                            \
    template <class C, class R, class... A>                                                        \
    struct callable_traits<R (C::*)(A...) QUALIFIERS> {                                            \
        static constexpr bool known = true;                                                        \
        static constexpr bool is_const = IS_CONST;                                                 \
        using owner = C;                                                                           \
        using signature = R(A...);                                                                 \
    };
ZARN_DETAIL_MEMBER_TRAITS(, false)
ZARN_DETAIL_MEMBER_TRAITS(const, true)
ZARN_DETAIL_MEMBER_TRAITS(noexcept, false)
ZARN_DETAIL_MEMBER_TRAITS(const noexcept, true)
ZARN_DETAIL_MEMBER_TRAITS(&, false)
ZARN_DETAIL_MEMBER_TRAITS(const&, true)
ZARN_DETAIL_MEMBER_TRAITS(&noexcept, false)
ZARN_DETAIL_MEMBER_TRAITS(const& noexcept, true)
#undef ZARN_DETAIL_MEMBER_TRAITS
// NOLINTEND(bugprone-macro-parentheses)

template <class R, class... A>
struct callable_traits<R (*)(A...)> {
    static constexpr bool known = true;
    using signature = R(A...);
};

template <class R, class... A>
struct callable_traits<R (*)(A...) noexcept> {
    static constexpr bool known = true;
    using signature = R(A...);
};

template <class F, class = void>
struct call_operator_traits {
    static constexpr bool known = false;
};

template <class F>
struct call_operator_traits<F, std::void_t<decltype(&F::operator())>>
    : callable_traits<decltype(&F::operator())> {};

template <class T>
struct is_slot : std::false_type {};
template <class S>
struct is_slot<Slot<S>> : std::true_type {};

template <class T>
inline constexpr bool is_slot_v = is_slot<std::remove_cv_t<std::remove_reference_t<T>>>::value;

template <class T>
struct is_signal : std::false_type {};
template <class S, class C>
struct is_signal<Signal<S, C>> : std::true_type {};

template <class T>
inline constexpr bool is_signal_v = is_signal<std::remove_cv_t<std::remove_reference_t<T>>>::value;

template <class T>
inline constexpr bool is_function_pointer_v =
    std::conjunction_v<std::is_pointer<std::decay_t<T>>,
                       std::is_function<std::remove_pointer_t<std::decay_t<T>>>>;

template <class>
inline constexpr bool always_false = false;

// A function or callable (not a slot) that can take the arguments of R(A...).
template <class Target, class R, class... A>
inline constexpr bool is_callable_target_v =
    std::conjunction_v<std::negation<is_slot<std::remove_cv_t<std::remove_reference_t<Target>>>>,
                       std::disjunction<std::is_class<std::decay_t<Target>>,
                                        std::bool_constant<is_function_pointer_v<Target>>>,
                       std::is_invocable_r<R, std::decay_t<Target>&, arg_ref<A>...>>;

// The one check behind every connection and conversion: can a target (a slot
// signature, a function type or a callable type) take the arguments of a
// signature and give back its result?
template <class Target, class Signature>
struct slot_signature_fits;

template <class Target, class R, class... A>
struct slot_signature_fits<Target, R(A...)> : std::is_invocable_r<R, Target&, arg_ref<A>...> {};

template <class R2, class... A2, class R, class... A>
struct slot_signature_fits<R2(A2...), R(A...)>
    : std::is_invocable_r<R, proxy_of<R2, A2...>*, SlotNode*, arg_ref<A>...> {};

template <class Target, class Signature>
inline constexpr bool slot_signature_fits_v = slot_signature_fits<Target, Signature>::value;

// Instantiated only where the check failed: the build stops with one
// message, and the two arguments in the compiler's note name both sides.
template <class Target, class Signature>
struct slot_signature_check {
    static_assert(slot_signature_fits_v<Target, Signature>,
                  "Zarn: the slot cannot be connected to this signal: its parameters cannot "
                  "take the signal's arguments, or its result does not convert to the "
                  "signal's result (slot_signature_check<slot, signal> names both)");
    static constexpr bool value = slot_signature_fits_v<Target, Signature>;
};

// Member-function pointers are kept whole in the core's generic form and
// converted back before a call; the round trip is exact, which the warning
// about incompatible casts cannot know.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
#endif
template <class To, class From>
inline To member_cast(From method)
{
    return reinterpret_cast<To>(method);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Calls f and converts its result to R; a void R drops it. The arguments go
// as lvalues whenever f takes them so: an argument that every slot of an
// emission shares is moved from only by a slot that can take nothing else.
template <class R, class F, class... Args>
inline R invoke_as(F&& f, Args&&... args)
{
    if constexpr (std::is_invocable_v<F, Args&...>) {
        if constexpr (std::is_void_v<R>)
            std::invoke(std::forward<F>(f), args...);
        else
            return std::invoke(std::forward<F>(f), args...);
    } else {
        if constexpr (std::is_void_v<R>)
            std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
        else
            return std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
    }
}

template <class T>
struct is_std_function : std::false_type {};
template <class Signature>
struct is_std_function<std::function<Signature>> : std::true_type {};

// A target that holds nothing to call: a null function or member-function
// pointer, an empty std::function. It makes an empty slot.
template <class Target>
inline bool holds_nothing(const Target& target)
{
    if constexpr (std::is_pointer_v<Target> || std::is_member_function_pointer_v<Target>)
        return target == nullptr;
    else if constexpr (is_std_function<Target>::value)
        return !target;
    else
        return false;
}

// What a slot returns when it has nothing to call.
template <class R>
inline R no_result()
{
    if constexpr (!std::is_void_v<R>)
        return R{};
}

// Keeps a slot node alive across a call into it: the call may disconnect
// the slot or destroy the object it runs on.
class SlotHold {
public:
    explicit SlotHold(SlotNode* slot) : slot_(slot) { ++slot_->ref_count; }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    ~SlotHold() { release(slot_); }

private:
    SlotNode* slot_;
};

// Calls a slot node through its proxy. P are the parameter types as they
// travel (arg_ref of the signature's). The call needs no hold on the node:
// a proxy either reads all it needs from the node before calling its target
// and never touches the node again (functions, methods, signals), or holds
// the node itself for as long as its target lives there (callables,
// adaptors). The call may free the node.
template <class R, class... P>
inline R call_proxy(SlotNode* slot, P... args)
{
    return from_untyped<R(SlotNode*, P...)>(slot->proxy)(slot, std::forward<P>(args)...);
}

// The same, holding the slot across the call.
template <class R, class... P>
inline R call_node(SlotNode* slot, P... args)
{
    SlotHold hold(slot);
    return call_proxy<R, P...>(slot, std::forward<P>(args)...);
}

// A slot that finds nothing to call (a weakly held object that has expired,
// an adaptor whose slot is gone) says so with its blocked flag, which slot
// nodes otherwise leave alone: an emission then does not count the value it
// returns as a result.
inline void decline(SlotNode* slot)
{
    slot->NodeBase::blocked = 1;
}

inline bool declined(const SlotNode* slot)
{
    return slot->NodeBase::blocked;
}

inline bool is_live(const SlotNode* slot)
{
    return slot && !slot->notified;
}

// Deletes a node that no handle holds yet if its construction cannot finish.
template <class NodeType>
class NewNode {
public:
    explicit NewNode(NodeType* node) : node_(node) {}
    NewNode(const NewNode&) = delete;
    NewNode& operator=(const NewNode&) = delete;
    ~NewNode() { delete node_; }
    NodeType* operator->() const { return node_; }
    NodeType* release() { return std::exchange(node_, nullptr); }

private:
    NodeType* node_;
};

} // namespace detail
} // namespace Zarn
