// A small typed front end, just enough to drive the core the way a real one
// does: typed slot handles over slot nodes that run a callable, an adaptor,
// a slot bound to a trackable object, and a typed signal whose emission
// keeps to what the core asks of an emission:
//   return if the signal has no node; place a guard over the node; walk the
//   list from `first` by `next`; pass over blocked connections and over
//   those whose slot is gone or dead; hold the slot across its call; call it
//   through its proxy.
// Every slot node made here counts itself in `mini::live_slots`.
#pragma once

#include <zarn/object.h>
#include <zarn/signal.h>

#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

namespace mini {

using Zarn::SlotNode;

inline int live_slots = 0;

// Calls a slot through its proxy, whose true type takes the slot node and
// the signal's arguments.
template <class... Args>
void call(SlotNode* slot, Args... args)
{
    Zarn::detail::from_untyped<void(SlotNode*, Args...)>(slot->proxy)(slot, args...);
}

// Keeps a slot alive across its call, also when the call throws.
class SlotHold {
public:
    explicit SlotHold(SlotNode* held) : slot(held) { ++slot->ref_count; }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    ~SlotHold() { Zarn::detail::release(slot); }

private:
    SlotNode* slot;
};

// A slot node that runs a callable.
template <class... Args>
class FunctorSlot : public SlotNode {
public:
    explicit FunctorSlot(std::function<void(Args...)> callable)
        : SlotNode(Zarn::detail::to_untyped(&proxy_of)), function(std::move(callable))
    {
        ++live_slots;
    }
    ~FunctorSlot() override { --live_slots; }

    static void proxy_of(SlotNode* self, Args... args)
    {
        static_cast<FunctorSlot*>(self)->function(args...);
    }

    std::function<void(Args...)> function;
};

// A typed slot handle.
template <class... Args>
class Slot : public Zarn::SlotBase {
public:
    Slot() = default;
    explicit Slot(SlotNode* slot) { assign(slot); }
    template <class Callable, class = std::enable_if_t<std::is_invocable_v<Callable&, Args...>>>
    explicit Slot(Callable callable) : Slot(new FunctorSlot<Args...>(std::move(callable)))
    {}
    Slot(const Slot&) = default;
    Slot& operator=(const Slot&) = default;
    ~Slot() = default;

    SlotNode* get() const { return Zarn::detail::node_of<SlotNode>(*this); }
    // The front end's way to kill a slot that nothing in the core watches.
    void kill() const
    {
        if (SlotNode* slot = get())
            slot->notify(false);
    }
};

// An adaptor that passes each call on to the slot it wraps.
template <class... Args>
class Adaptor : public Zarn::AdaptorSlotNode {
public:
    explicit Adaptor(const Slot<Args...>& adapted)
        : AdaptorSlotNode(Zarn::detail::to_untyped(&proxy_of), adapted)
    {
        ++live_slots;
    }
    ~Adaptor() override { --live_slots; }

    static void proxy_of(SlotNode* self, Args... args)
    {
        auto* adaptor = static_cast<Adaptor*>(self);
        SlotNode* inner = Zarn::detail::node_of<SlotNode>(adaptor->adapted_slot);
        if (!inner || inner->notified)
            return;
        SlotHold hold(inner);
        call(inner, args...);
    }
};

template <class... Args>
Slot<Args...> adapt(const Slot<Args...>& adapted)
{
    return Slot<Args...>(new Adaptor<Args...>(adapted));
}

// A slot that calls a method of a trackable object and dies with it.
template <class Target, class... Args>
class MethodOfObject : public Zarn::ObjectSlotNode {
public:
    using TypedMethod = void (Target::*)(Args...);

    MethodOfObject(Target* target, TypedMethod typed_method)
        : ObjectSlotNode(Zarn::detail::to_untyped(&proxy_of))
    {
        ++live_slots;
        Method stored;
        std::memcpy(&stored, &typed_method, sizeof stored);
        init(target, target, stored);
    }
    ~MethodOfObject() override { --live_slots; }

    static void proxy_of(SlotNode* self, Args... args)
    {
        auto* slot = static_cast<MethodOfObject*>(self);
        TypedMethod typed_method;
        std::memcpy(&typed_method, &slot->method, sizeof typed_method);
        Target* target = static_cast<Target*>(slot->object);
        (target->*typed_method)(args...);
    }

    // The stored form takes other arguments, so the pointer is moved as it
    // is; it has the same size whatever the class and the signature.
    static_assert(sizeof(TypedMethod) == sizeof(Method));
};

template <class Target, class... Args>
Slot<Args...> method_slot(Target* target, void (Target::*typed_method)(Args...))
{
    return Slot<Args...>(new MethodOfObject<Target, Args...>(target, typed_method));
}

// A typed signal.
template <class... Args>
class Signal : public Zarn::SignalBase {
public:
    Signal() = default;
    Signal(const Signal& other) : SignalBase(other) {}
    Signal& operator=(const Signal&) = delete;
    ~Signal() = default;

    Zarn::Connection connect(const Slot<Args...>& slot)
    {
        return Zarn::Connection(push_back(slot));
    }
    Zarn::Connection connect_front(const Slot<Args...>& slot)
    {
        return Zarn::Connection(push_front(slot));
    }
    template <class Callable>
    Zarn::Connection connect(Callable callable)
    {
        return connect(Slot<Args...>(std::move(callable)));
    }

    // The signal as a slot of another signal.
    Slot<Args...> as_slot() const
    {
        return Slot<Args...>(create_slot(Zarn::detail::to_untyped(&proxy_of)));
    }

    // The node is read once: a slot may destroy this very handle.
    void emit(Args... args) const { emit_on(signal_node, args...); }

    static void emit_on(Zarn::SignalNode* node, Args... args)
    {
        if (!node)
            return;
        Zarn::SignalExec_ guard(node);
        for (Zarn::SignalConnectionNode* connection = node->first; connection;
             connection = connection->next) {
            if (connection->Zarn::NodeBase::blocked)
                continue;
            SlotNode* slot = connection->dest();
            if (!slot || slot->notified)
                continue;
            SlotHold hold(slot);
            call(slot, args...);
        }
    }

    static void proxy_of(SlotNode* self, Args... args)
    {
        emit_on(static_cast<Zarn::SignalNode*>(self), args...);
    }
};

} // namespace mini
