// Adaptors: slots that wrap another slot and change its call (retype, hide,
// bind). Each holds the slot it wraps; when that slot dies, the adaptor and
// its connections die. Not the slots they wrap (slots.h).
#pragma once

#include "zarn/typed/slots.h"

#include <new>
#include <tuple>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {
namespace detail {

template <class Inner, class... Hidden>
struct hide_builder;

// hide: accepts trailing arguments and drops them.
template <class R, class... A, class... H>
struct hide_builder<R(A...), H...> {
    static R call_hidden(SlotNode* adaptor, arg_ref<A>... args, arg_ref<H>...)
    {
        return call_adapted<R, R(A...)>(adaptor, std::forward<arg_ref<A>>(args)...);
    }

    static Slot<R(A..., H...)> build(const Slot<R(A...)>& slot)
    {
        if (!slot.connected())
            return {};
        return Slot<R(A..., H...)>(adopt,
                                   new AdaptorSlotNode(to_untyped(&call_hidden), core(slot)));
    }
};

// bind: the bound values live in the adaptor node, right after its core
// part, and its release hook destroys them. The hook runs from the core
// part's destructor, so it finds the values from the core part's address
// alone.
template <class Values>
struct BindSlotNode final : AdaptorBindSlotNode {
    static constexpr std::size_t values_offset =
        (sizeof(AdaptorBindSlotNode) + alignof(Values) - 1) / alignof(Values) * alignof(Values);

    template <class... V>
    BindSlotNode(UntypedFunction proxy_function, const Node& slot, V&&... values)
        : AdaptorBindSlotNode(proxy_function, slot, to_untyped(&destroy_values))
    {
        static_assert(values_offset + sizeof(Values) <= sizeof(BindSlotNode),
                      "the bound values must fit in the node");
        try {
            ::new (static_cast<void*>(address_of_values(this))) Values(std::forward<V>(values)...);
        } catch (...) {
            release_hook = nullptr;
            throw;
        }
    }

    static unsigned char* address_of_values(AdaptorBindSlotNode* node)
    {
        return reinterpret_cast<unsigned char*>(node) + values_offset;
    }

    static Values& values_of(AdaptorBindSlotNode* node)
    {
        return *std::launder(reinterpret_cast<Values*>(address_of_values(node)));
    }

    static void destroy_values(void* node)
    {
        values_of(static_cast<AdaptorBindSlotNode*>(node)).~Values();
    }

    // Room for the values; they are placed at values_offset.
    alignas(Values) unsigned char storage[sizeof(Values)];
};

template <class Inner, class Values, class R, class... P>
R call_bound(SlotNode* adaptor, P... args)
{
    return std::apply(
        [&](auto&... bound) {
            return call_adapted<R, Inner>(adaptor, std::forward<P>(args)..., bound...);
        },
        BindSlotNode<Values>::values_of(static_cast<AdaptorBindSlotNode*>(adaptor)));
}

template <class Signature, std::size_t Count, class Indices = std::make_index_sequence<Count>>
struct leading_signature;

template <class R, class... A, std::size_t Count, std::size_t... I>
struct leading_signature<R(A...), Count, std::index_sequence<I...>> {
    using type = R(std::tuple_element_t<I, std::tuple<A...>>...);
};

template <class Inner, class Outer, class Values>
struct bind_builder;

template <class Inner, class R, class... A, class... V>
struct bind_builder<Inner, R(A...), std::tuple<V...>> {
    static constexpr bool can_call = std::is_invocable_v<typename signature_traits<Inner>::proxy*,
                                                         SlotNode*, arg_ref<A>..., V&...>;

    template <class... Bound>
    static Slot<R(A...)> build(const Slot<Inner>& slot, Bound&&... values)
    {
        static_assert(can_call, "Zarn::bind: the bound values cannot be passed as the slot's "
                                "trailing arguments");
        if constexpr (can_call) {
            if (!slot.connected())
                return {};
            using Node = BindSlotNode<std::tuple<V...>>;
            return Slot<R(A...)>(
                adopt, new Node(to_untyped(&call_bound<Inner, std::tuple<V...>, R, arg_ref<A>...>),
                                core(slot), std::forward<Bound>(values)...));
        } else {
            return {};
        }
    }
};

template <class Target>
auto to_slot(Target&& target)
{
    if constexpr (is_slot_v<Target>)
        return std::decay_t<Target>(std::forward<Target>(target));
    else
        return Zarn::slot(std::forward<Target>(target));
}

} // namespace detail

// A slot of signature Signature that calls `target` (a slot, function or
// callable of a convertible signature), converting arguments and result.
template <class Signature, class Target>
[[nodiscard]] Slot<Signature> retype(Target&& target)
{
    return Zarn::slot<Signature>(std::forward<Target>(target));
}

// A slot that takes `Hidden...` after the target's own arguments and drops
// them: hide<int>(slot(&f)) for f(int) is a Slot<void(int, int)>.
template <class... Hidden, class Target>
[[nodiscard]] auto hide(Target&& target)
{
    auto inner = detail::to_slot(std::forward<Target>(target));
    return detail::hide_builder<typename decltype(inner)::signature, Hidden...>::build(inner);
}

// A slot that passes `values` as the target's trailing arguments: for
// f(int, int, int), bind(slot(&f), 7) is a Slot<void(int, int)>.
template <class Target, class... Values>
[[nodiscard]] auto bind(Target&& target, Values&&... values)
{
    auto inner = detail::to_slot(std::forward<Target>(target));
    using Inner = typename decltype(inner)::signature;
    constexpr std::size_t arity = detail::signature_traits<Inner>::arity;
    static_assert(sizeof...(Values) <= arity,
                  "Zarn::bind: more values than the slot has parameters");
    constexpr std::size_t kept = sizeof...(Values) <= arity ? arity - sizeof...(Values) : 0;
    using Outer = typename detail::leading_signature<Inner, kept>::type;
    return detail::bind_builder<Inner, Outer, std::tuple<std::decay_t<Values>...>>::build(
        inner, std::forward<Values>(values)...);
}

} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
