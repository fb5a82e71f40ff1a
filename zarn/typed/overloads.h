// Picking one overload of an overloaded method for a signature: the
// connect(object, &T::m), slot<Signature>(object, &T::m) and
// track<Signature>(object, &T::m) that name an overloaded method. Not the
// slots they make (slots.h).
#pragma once

#include "zarn/typed/slots.h"

#include <type_traits>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {
namespace detail {

template <int>
struct no_such_form {};

// The method that connect(object, &V::update) or slot<Signature>(object,
// &V::update) names when update is overloaded: of the overloads, the one
// whose parameters are exactly the signature's (or those as they travel,
// const T& for T), with its result; const ones only for a const object. Several that fit make the
// conversion ambiguous, none make it fail, both at compile time.
template <class Object, class R, class... A>
class OverloadFittingTheSignal {
    using Class = std::remove_cv_t<Object>;
    static constexpr bool on_const = std::is_const_v<Object>;
    static constexpr bool travels_otherwise = !std::is_same_v<void(A...), void(arg_ref<A>...)>;

    template <bool Offered, class Method, int Form>
    using offered = std::conditional_t<Offered, Method, no_such_form<Form>*>;

public:
    using plain = offered<!on_const, R (Class::*)(A...), 0>;
    using plain_const = R (Class::*)(A...) const;
    using by_ref = offered<!on_const && travels_otherwise, R (Class::*)(arg_ref<A>...), 1>;
    using by_ref_const = offered<travels_otherwise, R (Class::*)(arg_ref<A>...) const, 2>;

    OverloadFittingTheSignal(plain method) : plain_(method) {}
    OverloadFittingTheSignal(plain_const method) : plain_const_(method) {}
    OverloadFittingTheSignal(by_ref method) : by_ref_(method) {}
    OverloadFittingTheSignal(by_ref_const method) : by_ref_const_(method) {}

    // Calls f with the method as its own type.
    template <class F>
    decltype(auto) visit(F&& f) const
    {
        if (plain_const_)
            return f(plain_const_);
        if constexpr (std::is_member_function_pointer_v<plain>) {
            if (plain_)
                return f(plain_);
        }
        if constexpr (std::is_member_function_pointer_v<by_ref>) {
            if (by_ref_)
                return f(by_ref_);
        }
        if constexpr (std::is_member_function_pointer_v<by_ref_const>) {
            if (by_ref_const_)
                return f(by_ref_const_);
        }
        return f(plain_const_);
    }

private:
    plain plain_ = nullptr;
    plain_const plain_const_ = nullptr;
    by_ref by_ref_ = nullptr;
    by_ref_const by_ref_const_ = nullptr;
};

template <class T, class = void>
struct object_class {
    using type = std::remove_pointer_t<std::remove_reference_t<T>>;
};

template <class T>
struct object_class<T, std::enable_if_t<is_weak_or_shared<std::decay_t<T>>::value>> {
    using type = typename std::decay_t<T>::element_type;
};

template <class T>
struct identity {
    using type = T;
};

struct no_object_class {};

// The class of an object that has methods; a stand-in for anything else, so
// that an overload set given with no object fits nothing rather than fail.
template <class T>
using class_or_none = std::conditional_t<std::is_class_v<T>, T, no_object_class>;

// The parameter that takes an overloaded method for an object of type T
// (a reference, pointer or smart pointer); never deduced from.
template <class T, class R, class... A>
using overload_for = typename identity<
    OverloadFittingTheSignal<class_or_none<typename object_class<T>::type>, R, A...>>::type;

template <class T, class Signature>
struct overload_for_signature;

template <class T, class R, class... A>
struct overload_for_signature<T, R(A...)> {
    using type = overload_for<T, R, A...>;
};

} // namespace detail

// slot<Signature>(object, &T::m) with m overloaded: the overload whose
// parameters are exactly the signature's (or const T& for T), with its
// result; const ones only for a const object.
template <class Signature, class Target>
[[nodiscard]] Slot<Signature>
slot(Target&& object, typename detail::overload_for_signature<Target, Signature>::type method)
{
    return method.visit(
        [&](auto picked) { return Zarn::slot<Signature>(std::forward<Target>(object), picked); });
}

// track<Signature>(object, &T::m) with m overloaded, picked the same way.
template <class Signature, class Target>
[[nodiscard]] Slot<Signature>
track(Target&& object, typename detail::overload_for_signature<Target, Signature>::type method)
{
    return method.visit(
        [&](auto picked) { return Zarn::track<Signature>(std::forward<Target>(object), picked); });
}

} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
