// How the typed front end calls and holds slot nodes: the proxy call, the
// hold across a call, a slot's declining, and a node under construction.
// None of it is for programs; the compile-time checks are in traits.h.
#pragma once

#include "zarn/typed/traits.h"

#include <functional>
#include <type_traits>
#include <utility>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn::detail {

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
    explicit SlotHold(SlotNode* slot) : slot_(slot) { slot_->reference(); }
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
// adaptors). The call may free the node. call_through takes the proxy as an
// emission's order read it.
template <class R, class... P>
inline R call_through(UntypedFunction proxy, SlotNode* slot, P... args)
{
    return from_untyped<R(SlotNode*, P...)>(proxy)(slot, std::forward<P>(args)...);
}

template <class R, class... P>
inline R call_proxy(SlotNode* slot, P... args)
{
    return call_through<R, P...>(slot->proxy, slot, std::forward<P>(args)...);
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

} // namespace Zarn::detail

#endif // ZARN_DETAIL_HAS_CXX17
