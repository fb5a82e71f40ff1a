// Compile-time helpers of the typed front end, none of them for programs:
// how arguments travel to a slot, the signatures of callables and the checks
// on them. Not the calls into slot nodes (node_calls.h).
#pragma once

// The typed front end needs C++17: one error says so, and the headers that
// need it are skipped rather than failing line by line.
#if __cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#define ZARN_DETAIL_HAS_CXX17 1
#else
#define ZARN_DETAIL_HAS_CXX17 0
#error "Zarn needs C++17 or later: compile with -std=c++17 (MSVC: /std:c++17)"
#endif

#include "zarn/signal.h"

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {

template <class Signature>
class Slot;

template <class Signature, class Collector>
class Signal;

// The core handle behind a typed Slot or Signal, for tools and tests that
// reach the library's machinery on purpose (counts, nodes, connection
// lists); programs have no need of it. Found by argument-dependent lookup.
template <class Signature>
SlotBase& core(Slot<Signature>& slot) noexcept;
template <class Signature>
const SlotBase& core(const Slot<Signature>& slot) noexcept;
template <class Signature, class Collector>
SignalBase& core(Signal<Signature, Collector>& signal) noexcept;
template <class Signature, class Collector>
const SignalBase& core(const Signal<Signature, Collector>& signal) noexcept;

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

template <class... T>
struct type_list {};

template <std::size_t Position, class List>
struct type_at;

template <std::size_t Position, class... T>
struct type_at<Position, type_list<T...>> {
    using type = std::tuple_element_t<Position, std::tuple<T...>>;
};

// The parameters that a target declares, as the signal's arguments reach
// them: a slot signature or a function type through its proxy, a callable
// with one call operator as that operator declares them. Unknown for
// generic and overloaded call operators.
template <class Target, class = void>
struct declared_parameters {
    static constexpr bool known = false;
};

template <class R, class... P>
struct declared_parameters<R(P...)> {
    static constexpr bool known = true;
    static constexpr std::size_t count = sizeof...(P);
    using types = type_list<arg_ref<P>...>;
};

template <class Signature>
struct call_operator_parameters;

template <class R, class... P>
struct call_operator_parameters<R(P...)> {
    static constexpr bool known = true;
    static constexpr std::size_t count = sizeof...(P);
    using types = type_list<P...>;
};

template <class Target>
struct declared_parameters<
    Target, std::enable_if_t<std::is_class_v<Target> && call_operator_traits<Target>::known>>
    : call_operator_parameters<typename call_operator_traits<Target>::signature> {};

// The position of the first argument that does not convert to its
// parameter; the number of arguments if every one does.
template <class Arguments, class Parameters>
struct first_unconvertible {
    static constexpr std::size_t value = 0;
};

template <class A, class... As, class P, class... Ps>
struct first_unconvertible<type_list<A, As...>, type_list<P, Ps...>> {
    static constexpr std::size_t value =
        std::is_convertible_v<A, P>
            ? 1 + first_unconvertible<type_list<As...>, type_list<Ps...>>::value
            : 0;
};

template <class Target, class... A>
struct slot_result {
    using type = std::invoke_result_t<Target&, arg_ref<A>...>;
};

template <class R2, class... A2, class... A>
struct slot_result<R2(A2...), A...> {
    using type = R2;
};

// Whether a class declares a call operator of any kind (generic and
// overloaded ones too): if it does, naming operator() in a class derived
// from it and from a class with one is ambiguous.
struct call_operator_probe_base {
    void operator()() const;
};

template <class F>
struct call_operator_probe : F, call_operator_probe_base {};

template <class F, class = void>
struct declares_call_operator : std::true_type {};

template <class F>
struct declares_call_operator<F, std::void_t<decltype(&call_operator_probe<F>::operator())>>
    : std::false_type {};

// A function pointer or a class that may be called; a final class or a
// union is taken as callable, since it cannot be probed.
template <class Target>
constexpr bool is_callable_kind()
{
    if constexpr (is_function_pointer_v<Target> || std::is_function_v<Target>)
        return true;
    else if constexpr (std::is_class_v<Target> && !std::is_final_v<Target>)
        return declares_call_operator<Target>::value;
    else
        return std::is_class_v<Target> || std::is_union_v<Target>;
}

// Each check below is instantiated only where it fails: the build stops with
// its one message, and its template arguments in the compiler's note name
// what failed. `value` comes first: clang drops the members that follow a
// failed assertion, and a missing one would be a second error.
template <class Target>
struct not_callable_check {
    static constexpr bool value = false;
    static_assert(always_false<Target>,
                  "Zarn: the target is not callable: a slot is made from a function, a lambda "
                  "or function object, a Zarn::Slot or a Zarn::Signal (not_callable_check<target> "
                  "names it)");
};

template <class Method>
struct method_without_object_check {
    static constexpr bool value = false;
    static_assert(always_false<Method>,
                  "Zarn: a method needs the object it runs on: connect(object, &Class::method) "
                  "or Zarn::slot(object, &Class::method)");
};

template <std::size_t SlotParameters, std::size_t SignalArguments>
struct parameter_count_check {
    static constexpr bool value = false;
    static_assert(SlotParameters == SignalArguments,
                  "Zarn: the slot cannot be connected to this signal: it takes another number "
                  "of parameters than the signal passes (parameter_count_check<slot's, "
                  "signal's> names both counts; Zarn::hide and Zarn::bind adapt them)");
};

template <std::size_t Position, class Argument, class Parameter>
struct parameter_check {
    static constexpr bool value = false;
    static_assert(std::is_convertible_v<Argument, Parameter>,
                  "Zarn: the slot cannot be connected to this signal: one of its parameters "
                  "cannot take the signal's argument (parameter_check<position from 0, "
                  "argument, parameter> names the first one)");
};

template <class Target, class Signature>
struct parameters_check {
    static constexpr bool value = false;
    static_assert(always_false<Target>,
                  "Zarn: the slot cannot be connected to this signal: its parameters cannot "
                  "take the signal's arguments (slot_signature_check<slot, signal> names both)");
};

template <class SlotResult, class SignalResult>
struct result_check {
    static constexpr bool value = false;
    static_assert(always_false<SlotResult>,
                  "Zarn: the slot cannot be connected to this signal: its result does not "
                  "convert to the signal's result (result_check<slot's, signal's> names both)");
};

// Where a target does not fit a signature, stops the build with one message
// that tells which half failed: the parameters (at which position, where the
// target declares them) or the result. True where it fits.
template <class Target, class Signature>
struct slot_signature_check;

template <class T>
struct type_tag {
    using type = T;
};

template <class Target, class R, class... A>
struct slot_signature_check<Target, R(A...)> {
    // Picks the check that fails, by type, so that only that one is
    // instantiated; a target that fits passes.
    static constexpr auto failed_check()
    {
        if constexpr (slot_signature_fits_v<Target, R(A...)>)
            return type_tag<std::true_type>{};
        else if constexpr (std::is_member_pointer_v<Target>)
            return type_tag<method_without_object_check<Target>>{};
        else if constexpr (!is_callable_kind<Target>())
            return type_tag<not_callable_check<Target>>{};
        else if constexpr (slot_signature_fits_v<Target, void(A...)>)
            return type_tag<result_check<typename slot_result<Target, A...>::type, R>>{};
        else
            return failed_parameter_check();
    }

    static constexpr auto failed_parameter_check()
    {
        using declared = declared_parameters<Target>;
        if constexpr (!declared::known) {
            return type_tag<parameters_check<Target, R(A...)>>{};
        } else if constexpr (declared::count != sizeof...(A)) {
            return type_tag<parameter_count_check<declared::count, sizeof...(A)>>{};
        } else {
            using arguments = type_list<arg_ref<A>...>;
            constexpr std::size_t position =
                first_unconvertible<arguments, typename declared::types>::value;
            if constexpr (position == sizeof...(A))
                return type_tag<parameters_check<Target, R(A...)>>{};
            else
                return type_tag<
                    parameter_check<position, typename type_at<position, arguments>::type,
                                    typename type_at<position, typename declared::types>::type>>{};
        }
    }

    static constexpr bool value = decltype(failed_check())::type::value;
};

// A result that an empty slot, or an emission that calls no slot, can give:
// not a reference, which would have nothing to refer to.
template <class R>
struct result_type_check : std::true_type {};

template <class R>
struct result_type_check<R&> {
    static constexpr bool value = false;
    static_assert(always_false<R>,
                  "Zarn: the result of a slot or signal cannot be a reference: an empty slot, or "
                  "an emission that calls no slot, has nothing to refer to; return a pointer "
                  "(T*) instead, which can be null");
};

template <class R>
struct result_type_check<R&&> : result_type_check<R&> {};

// A parameter that every slot of an emission can take: a reference, or a
// type that a slot may copy.
template <class A>
inline constexpr bool is_shareable_parameter_v =
    std::disjunction_v<std::is_reference<A>, std::is_scalar<A>, std::is_copy_constructible<A>>;

template <std::size_t Position, class Parameter>
struct by_value_parameter_check {
    static constexpr bool value = false;
    static_assert(always_false<Parameter>,
                  "Zarn::Signal: a parameter that cannot be copied (move-only, as "
                  "std::unique_ptr) is taken by value, and the signal's slots cannot each own "
                  "it: take it by && (the first slot that takes it by value moves it away) or by "
                  "const& (by_value_parameter_check<position from 0, parameter> names it)");
};

// Whether a signal can pass its arguments to every slot; stops the build
// with the message of the first parameter that it cannot.
template <class Signature>
struct signal_signature_check;

template <class R, class... A>
struct signal_signature_check<R(A...)> {
    static constexpr std::size_t first_unshareable()
    {
        constexpr bool shareable[] = {is_shareable_parameter_v<A>..., true};
        std::size_t position = 0;
        while (position < sizeof...(A) && shareable[position])
            ++position;
        return position;
    }

    static constexpr auto failed_check()
    {
        constexpr std::size_t position = first_unshareable();
        if constexpr (position == sizeof...(A))
            return type_tag<std::true_type>{};
        else
            return type_tag<by_value_parameter_check<
                position, typename type_at<position, type_list<A...>>::type>>{};
    }

    static constexpr bool value = decltype(failed_check())::type::value;
};

} // namespace detail
} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
