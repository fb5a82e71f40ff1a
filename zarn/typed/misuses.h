// Calls that the habits of other signal libraries write, each stopped by one
// message that names the Zarn form: the object after its method, a group as
// a number, a tracking pointer after the callable, a combiner for a
// collector. Not the checks on slots and signatures (traits.h).
#pragma once

#include "zarn/typed/slots.h"

#include <exception>
#include <type_traits>
#include <utility>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn::detail {

template <class First, class Second>
struct object_after_method_check {
    static constexpr bool value = false;
    static_assert(always_false<First>,
                  "Zarn::Signal::connect: put the object first: connect(obj, &T::m)");
};

template <class First, class Second>
struct group_as_number_check {
    static constexpr bool value = false;
    static_assert(always_false<First>,
                  "Zarn::Signal::connect: a group is not a number: use Zarn::group(1), as in "
                  "connect(Zarn::group(1), target)");
};

template <class First, class Second>
struct pointer_after_callable_check {
    static constexpr bool value = false;
    static_assert(always_false<Second>,
                  "Zarn::Signal::connect: a callable tied to an object's life is made by "
                  "Zarn::track: use Zarn::track(ptr, callable)");
};

// The check that a connect(first, second) of another library's order
// fails, if any: void when the pair is no such call.
template <class First, class Second>
constexpr auto misplaced_connect_check()
{
    using F = std::decay_t<First>;
    using S = std::decay_t<Second>;
    if constexpr (std::is_member_function_pointer_v<F> && !std::is_member_function_pointer_v<S>)
        return type_tag<object_after_method_check<F, S>>{};
    else if constexpr ((std::is_integral_v<F> ||
                        std::is_enum_v<F>)&&!std::is_member_function_pointer_v<S>)
        return type_tag<group_as_number_check<F, S>>{};
    else if constexpr (is_weak_or_shared<S>::value && !std::is_member_function_pointer_v<F>)
        return type_tag<pointer_after_callable_check<F, S>>{};
    else
        return type_tag<void>{};
}

template <class First, class Second>
inline constexpr bool is_misplaced_connect_v =
    !std::is_void_v<typename decltype(misplaced_connect_check<First, Second>())::type>;

template <class First, class Second>
inline constexpr bool misplaced_connect_fails =
    decltype(misplaced_connect_check<First, Second>())::type::value;

// A collector: bool collect(R) for each result (false stops the emission),
// result() at the end, and, if it takes what slots throw, bool
// exception(std::exception_ptr). A combiner called once over a range of
// results is another library's form.
template <class Collector, class R, class = void>
struct has_collect : std::false_type {};

template <class Collector, class R>
struct has_collect<
    Collector, R,
    std::void_t<decltype(static_cast<bool>(std::declval<Collector&>().collect(std::declval<R>())))>>
    : std::true_type {};

template <class Collector, class = void>
struct has_result : std::false_type {};

template <class Collector>
struct has_result<Collector, std::void_t<typename Collector::result_type,
                                         decltype(std::declval<Collector&>().result())>>
    : std::true_type {};

template <class Collector, class R>
constexpr bool is_collector_for()
{
    if constexpr (std::is_void_v<Collector> || std::is_reference_v<R>)
        return true;
    else if constexpr (!std::is_class_v<Collector> || !has_result<Collector>::value)
        return false;
    else
        return std::is_void_v<R> || has_collect<Collector, R>::value;
}

template <class Collector>
struct collector_check {
    static constexpr bool value = false;
    static_assert(always_false<Collector>,
                  "Zarn::Signal: the collector must be a class with bool collect(R) for each "
                  "slot's result (false stops the emission), result() giving its result_type at "
                  "the end, and optionally bool exception(std::exception_ptr) for what slots "
                  "throw; a combiner's operator()(first, last) is not called");
};

template <class Collector, class R>
using collector_check_for = std::conditional_t<is_collector_for<Collector, R>(), std::true_type,
                                               collector_check<Collector>>;

} // namespace Zarn::detail

#endif // ZARN_DETAIL_HAS_CXX17
