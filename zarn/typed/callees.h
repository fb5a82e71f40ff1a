// What a slot node calls into: the object and the method, for finding a
// signal's connections by object (disconnect(object), disconnect(object,
// method)). Not the walks over the connection list (signals.h).
#pragma once

#include "zarn/typed/extended.h"

#include <cstddef>
#include <cstdint>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {

class ScopedConnections;

namespace detail {

// The object that a slot node calls into: for a method, the part of the
// object that is the method's class; for a weakly held object, that object
// while it lives. Null for what calls into no object (functions, callables,
// signals) and for callables that track a trackable object, which its
// control block lists.
inline const void* callee_of(SlotNode* slot)
{
    if (auto* callee = dynamic_cast<CalleeSlotNode*>(slot))
        return callee->callee();
    if (auto* bound = dynamic_cast<BoundMethodSlotNode*>(slot))
        return bound->object;
    if (auto* bound = dynamic_cast<BoundConstMethodSlotNode*>(slot))
        return bound->object;
    if (auto* known = KnownMethodSlotNode::known_method_of(slot))
        return known->object;
    if (auto* bound = dynamic_cast<ObjectSlotNode*>(slot))
        return bound->object;
    return nullptr;
}

// Whether the slot node calls into the object of `size` bytes at `object`:
// the object itself, one of its bases or one of its members.
inline bool calls_into_object(SlotNode* slot, const void* object, std::size_t size)
{
    const void* callee = callee_of(slot);
    const auto address = reinterpret_cast<std::uintptr_t>(callee);
    const auto begin = reinterpret_cast<std::uintptr_t>(object);
    return callee && address >= begin && address - begin < size;
}

// Whether the slot node calls `method` on the object whose part of the
// method's class is at `owner`. The pair names one object: two objects of
// the method's class never share an address.
template <class Method>
bool calls_method(SlotNode* slot, const void* owner, Method method)
{
    const auto stored = member_cast<ObjectSlotNode::Method>(method);
    if (auto* callee = dynamic_cast<CalleeSlotNode*>(slot))
        return callee->called_method() == stored && callee->callee() == owner;
    if constexpr (callable_traits<Method>::is_const) {
        if (auto* bound = dynamic_cast<BoundConstMethodSlotNode*>(slot))
            return bound->object == owner &&
                   bound->method == member_cast<ConstMethodSlotNode::Method>(method);
    } else {
        if (auto* bound = dynamic_cast<BoundMethodSlotNode*>(slot))
            return bound->object == owner &&
                   bound->method == member_cast<MethodSlotNode::Method>(method);
    }
    if (auto* known = KnownMethodSlotNode::known_method_of(slot))
        return known->object == owner && known->method_of() == stored;
    if (auto* bound = dynamic_cast<ObjectSlotNode*>(slot))
        return bound->object == owner && bound->method == stored;
    return false;
}

// What disconnect(object) takes: an object of a class, by reference or
// pointer; not one of the library's handles, whose own disconnect() is what
// is meant.
template <class Target>
constexpr bool is_disconnect_object()
{
    using Object = std::remove_cv_t<std::remove_pointer_t<Target>>;
    return std::is_class_v<Object> && !std::is_base_of_v<Node, Object> &&
           !std::is_same_v<Object, ScopedConnections> && !is_slot_v<Object> && !is_signal_v<Object>;
}

template <class Target>
struct disconnect_target_check {
    static constexpr bool value = false;
    static_assert(always_false<Target>,
                  "Zarn::Signal::disconnect takes an object (by reference, pointer or smart "
                  "pointer), an object and a method of it, or Zarn::group(n); to break one "
                  "connection, call disconnect() on the Connection that connect() returned");
};

// Read through a variable, which clang reports once where a member
// function template reads the check's value directly.
template <class Target>
inline constexpr bool disconnect_target_fails = disconnect_target_check<Target>::value;

} // namespace detail
} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
