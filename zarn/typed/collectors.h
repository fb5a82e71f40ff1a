// Collectors decide what an emission of a signal with a result returns, and
// may stop it early. Not the emission that uses them (signals.h).
//
// A collector is a class that the emission default-constructs, hands each
// slot's result to, and asks for the result at the end:
//
//     struct Sum {
//         using result_type = int;
//         int total = 0;
//         bool collect(int value) { total += value; return true; } // false stops
//         int result() { return total; }
//     };
//     Zarn::Signal<int(), Sum> signal;
//
// A collector with a member `bool exception(std::exception_ptr)` is handed
// what a slot throws instead of letting it leave the emission: true goes on
// with the next slot, false stops the emission. Only such a collector is used
// by a signal whose slots return void.
#pragma once

#include "zarn/typed/traits.h"

#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {

// The result of the last slot called; value-initialised when none ran.
template <class R>
struct Last {
    // What an emission returns.
    using result_type = R;
    // The result kept so far.
    R value{};
    // Keeps the result; always goes on.
    bool collect(R result)
    {
        value = std::move(result);
        return true;
    }
    // The last result, moved out.
    [[nodiscard]] R result() { return std::move(value); }
};

// Stops at the first slot that returns true; the result says whether one did.
struct UntilTrue {
    // What an emission returns.
    using result_type = bool;
    // The result kept so far.
    bool value = false;
    // False (stop) once a slot returns true.
    bool collect(bool result)
    {
        value = result;
        return !result;
    }
    // The last result; the initial value when no slot ran.
    [[nodiscard]] bool result() const { return value; }
};

// Stops at the first slot that returns false; the result says whether none did.
struct UntilFalse {
    // What an emission returns.
    using result_type = bool;
    // The result kept so far.
    bool value = true;
    // False (stop) once a slot returns false.
    bool collect(bool result)
    {
        value = result;
        return result;
    }
    // The last result; the initial value when no slot ran.
    [[nodiscard]] bool result() const { return value; }
};

// Every result, in the order of the calls.
template <class R>
struct CollectAll {
    // What an emission returns.
    using result_type = std::vector<R>;
    // The results kept so far.
    std::vector<R> values;
    // Appends the result; always goes on.
    bool collect(R result)
    {
        values.push_back(std::move(result));
        return true;
    }
    // The results, moved out.
    [[nodiscard]] std::vector<R> result() { return std::move(values); }
};

// For signals whose slots return void: every slot runs, and the emission
// returns what they threw, in the order of the calls.
struct CollectExceptions {
    // What an emission returns.
    using result_type = std::vector<std::exception_ptr>;
    // What the slots threw so far.
    std::vector<std::exception_ptr> errors;
    // Keeps what the slot threw; always goes on.
    bool exception(std::exception_ptr error)
    {
        errors.push_back(std::move(error));
        return true;
    }
    // What the slots threw, moved out.
    [[nodiscard]] std::vector<std::exception_ptr> result() { return std::move(errors); }
};

namespace detail {

template <class Collector, class = void>
struct handles_exceptions : std::false_type {};

template <class Collector>
struct handles_exceptions<
    Collector, std::void_t<decltype(static_cast<bool>(std::declval<Collector&>().exception(
                   std::declval<std::exception_ptr>())))>> : std::true_type {};

template <class Collector>
inline constexpr bool handles_exceptions_v = handles_exceptions<Collector>::value;

} // namespace detail
} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
