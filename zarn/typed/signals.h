// Typed signals: Zarn::Signal, its emission and its connect calls. Not the
// tools that manage connections (connections.h).
#pragma once

#include "zarn/typed/adaptors.h"
#include "zarn/typed/callees.h"
#include "zarn/typed/collectors.h"
#include "zarn/typed/extended.h"
#include "zarn/typed/groups.h"
#include "zarn/typed/misuses.h"
#include "zarn/typed/order.h"
#include "zarn/typed/overloads.h"
#include "zarn/typed/where.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {

template <class Signature, class Collector = void>
class Signal;

namespace detail {

template <class R, class Collector, bool = is_collector_for<Collector, R>()>
struct collector_for {
    using type = std::conditional_t<std::is_void_v<Collector>, Last<R>, Collector>;
    using result = typename type::result_type;
};

// Slots that return void have no results to collect: only a collector that
// takes their exceptions is used.
template <class Collector, bool = handles_exceptions_v<Collector>>
struct void_collector_for {
    using type = void;
    using result = void;
};

template <class Collector>
struct void_collector_for<Collector, true> {
    using type = Collector;
    using result = typename Collector::result_type;
};

template <class Collector>
struct collector_for<void, Collector, true> : void_collector_for<Collector> {};

// A class that is no collector is rejected by collector_check with its own
// message; the signal then emits as with the default collector.
template <class R, class Collector>
struct collector_for<R, Collector, false> : collector_for<R, void> {};

// A signal blocked as a whole calls nothing. It is tested as an emission
// starts, not at each slot: an emission that is running when the signal is
// blocked goes on, and only the emissions that start afterwards (nested ones
// included) call nothing. Plain emissions pay one test each for it.
inline bool stopped(const SignalNode* node)
{
    return node->NodeBase::blocked;
}

// A reference result is rejected by result_type_check with its own message;
// the signal then emits as if it returned nothing, so that its emissions add
// no errors of their own.
template <class R, class Collector>
struct collector_for<R&, Collector, true> : void_collector_for<void> {};

template <class R, class Collector>
struct collector_for<R&&, Collector, true> : void_collector_for<void> {};

// The guard of a walk over a signal's list. With a typed order, the end of
// the outermost one takes the marked connections out of list and order.
class EmissionScope {
public:
    EmissionScope(SignalNode* node, OrderNode* order) : guard_(node), order_(order) {}
    EmissionScope(const EmissionScope&) = delete;
    EmissionScope& operator=(const EmissionScope&) = delete;
    ~EmissionScope()
    {
        if (order_ && order_->exec_count == 1)
            order_->settle();
    }

private:
    SignalExec_ guard_;
    OrderNode* order_;
};

template <class CallOne>
bool walk_list(SignalConnectionNode* from, CallOne& call_one)
{
    for (SignalConnectionNode* connection = from; connection; connection = connection->next) {
        if (connection->NodeBase::blocked)
            continue;
        SlotNode* slot = connection->dest();
        if (is_live(slot) && !call_one(slot, slot->proxy))
            return false;
    }
    return true;
}

// The one walk of every emission: the guard keeps the node alive and makes
// removals wait while it runs; each connection that is neither blocked nor
// dead is handed to call_one with its slot and proxy, in list order, until
// call_one returns false. With a trusted order the walk reads the order's
// entries, whose connections' flags it can read without waiting on one
// another; an order that stops being trusted during a call (a connect_front,
// an insert inside a group) hands the rest of the walk to the list, from the
// last connection reached. The walk never touches a slot after calling it:
// each proxy keeps alive what it uses during the call (see call_proxy).
template <class CallOne>
void walk_connections(SignalNode* node, OrderNode* order, CallOne&& call_one)
{
    const EmissionScope scope(node, order);
    if (order)
        order->refresh();
    if (!order || !order->trusted) {
        walk_list(node->first, call_one);
        return;
    }
    SignalConnectionNode* reached = nullptr;
    OrderBlock* block = order->first_block();
    std::uint32_t offset = 0;
    for (std::uint32_t index = 0; index < order->size; ++index, ++offset) {
        if (offset == OrderNode::room) {
            block = block->next;
            offset = 0;
        }
        SignalConnectionNode* const connection = block->entries[offset];
        reached = connection;
        if (connection->NodeBase::blocked)
            continue;
        SlotNode* const slot = connection->dest();
        if (!is_live(slot))
            continue;
        order->calling = index;
        order->calling_block = block;
        if (!call_one(slot, slot->proxy))
            return;
    }
    if (!order->trusted && reached)
        walk_list(reached->next, call_one);
}

// One emission. A slot is held only where its result is read back: a
// collecting emission asks whether the slot declined. A collector that takes
// exceptions gets what a slot throws, and says whether the emission goes on.
template <class R, class Collector, class... P>
typename collector_for<R, Collector>::result emit_over(SignalNode* node, OrderNode* order,
                                                       P... args)
{
    using Result = typename collector_for<R, Collector>::result;
    if constexpr (std::is_void_v<Result>) {
        if (!node || !node->first || stopped(node))
            return;
        walk_connections(node, order, [&](SlotNode* slot, UntypedFunction proxy) {
            call_through<R, P...>(proxy, slot, std::forward<P>(args)...);
            return true;
        });
    } else {
        typename collector_for<R, Collector>::type collector;
        if (!node || !node->first || stopped(node))
            return collector.result();
        walk_connections(node, order, [&](SlotNode* slot, UntypedFunction proxy) {
            SlotHold hold(slot);
            if constexpr (handles_exceptions_v<Collector> && std::is_void_v<R>) {
                try {
                    call_through<R, P...>(proxy, slot, std::forward<P>(args)...);
                } catch (...) {
                    return collector.exception(std::current_exception());
                }
                return true;
            } else if constexpr (handles_exceptions_v<Collector>) {
                std::optional<R> result;
                try {
                    result.emplace(call_through<R, P...>(proxy, slot, std::forward<P>(args)...));
                } catch (...) {
                    return collector.exception(std::current_exception());
                }
                return !result || declined(slot) || collector.collect(std::move(*result));
            } else {
                R result = call_through<R, P...>(proxy, slot, std::forward<P>(args)...);
                return declined(slot) || collector.collect(std::move(result));
            }
        });
        return collector.result();
    }
}

// A connection that counts: neither broken nor waiting to be taken out.
inline bool counts(const SignalConnectionNode* connection)
{
    return !connection->notified && !connection->deferred;
}

inline std::size_t count_connections(const SignalNode* node)
{
    std::size_t count = 0;
    for (const SignalConnectionNode* connection = node ? node->first : nullptr; connection;
         connection = connection->next)
        count += counts(connection) ? 1 : 0;
    return count;
}

inline bool has_connections(const SignalNode* node)
{
    for (const SignalConnectionNode* connection = node ? node->first : nullptr; connection;
         connection = connection->next) {
        if (counts(connection))
            return true;
    }
    return false;
}

// Breaks the connections of the list, as it is when the call starts, that
// the predicate picks; returns how many. The guard keeps the walk safe from
// whatever the slots' destructors do.
template <class Predicate>
std::size_t disconnect_if(SignalNode* node, Predicate&& picks)
{
    if (!node || !node->first)
        return 0;
    std::size_t count = 0;
    const EmissionScope scope(node, dynamic_cast<OrderNode*>(node));
    SignalConnectionNode* const last = node->last;
    SignalConnectionNode* next = nullptr;
    for (SignalConnectionNode* connection = node->first; connection; connection = next) {
        next = connection->next;
        if (counts(connection) && picks(connection)) {
            connection->notify(false);
            ++count;
        }
        if (connection == last)
            break;
    }
    return count;
}

// The slot a connection calls, and each slot under it through adaptors,
// until the test picks one.
template <class Test>
bool calls_into(SlotNode* slot, Test&& picks)
{
    while (slot && !slot->notified) {
        if (picks(slot))
            return true;
        AdaptorSlotNode* adaptor = AdaptorSlotNode::adaptor_of(slot);
        slot = adaptor ? node_of<SlotNode>(adaptor->adapted_slot) : nullptr;
    }
    return false;
}

// The slots tied to a trackable object (its control block's dependents),
// sorted for is_among().
inline std::vector<const NodeBase*> tied_slots(const ObjectBase& object)
{
    std::vector<const NodeBase*> tied;
    if (const Control_* block = object.control_block) {
        for (NodeBase* dependent = block->dependents; dependent;
             dependent = dependent->link()->next)
            tied.push_back(dependent);
    }
    std::sort(tied.begin(), tied.end(), std::less<>());
    return tied;
}

inline bool is_among(const std::vector<const NodeBase*>& sorted, const NodeBase* node)
{
    return std::binary_search(sorted.begin(), sorted.end(), node, std::less<>());
}

// While a clear breaks the connections it set aside, a blocked and dead
// connection to no slot stands in the list for them: what is added at the
// head goes in front of it and what is added at the end behind it, and
// everything else passes over it. At the end the set-aside connections take
// its place, so that an emission that was running when the clear began
// reaches what was added at the end and not what was added at the head, as
// it would without the clear.
class SetAside {
public:
    explicit SetAside(SignalNode* node) : node_(node), first_(node->first), last_(node->last)
    {
        place_.notified = 1;
        place_.NodeBase::blocked = 1;
        node->first = &place_;
        node->last = &place_;
    }
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
    ~SetAside()
    {
        SignalConnectionNode* const before = place_.prev;
        SignalConnectionNode* const after = place_.next;
        first_->prev = before;
        if (before)
            before->next = first_;
        else
            node_->first = first_;
        last_->next = after;
        if (after)
            after->prev = last_;
        else
            node_->last = last_;
    }

    SignalConnectionNode* first() const { return first_; }

private:
    SignalNode* node_;
    SignalConnectionNode* first_;
    SignalConnectionNode* last_;
    SignalConnectionNode place_{nullptr};
};

// Breaks every connection of the list that is there when it starts. Under
// the guard removals only mark, and the list is set aside while its
// connections break: a clear() that their slots' destructors make again, or
// an emission they start, meets only what was added since, so nested clears
// cost nothing and the whole stays one pass. The set-aside links do not
// change, so an emission that is running walks on along them, and the
// guard's end takes them out.
inline void disconnect_all(SignalNode* node, OrderNode* order)
{
    if (!node->first)
        return;
    const EmissionScope scope(node, order);
    // Emissions that the breaks start must meet only what is added since,
    // and grouped connects must not take the stand-in for a group's member.
    if (order) {
        order->invalidate();
        order->forget_groups();
        order->setting_aside = true;
    }
    {
        const SetAside set_aside(node);
        for (SignalConnectionNode* connection = set_aside.first(); connection;
             connection = connection->next) {
            if (!connection->notified)
                connection->notify(false);
        }
    }
    if (order)
        order->setting_aside = false;
}

// The end of a signal: it is marked dead first, so that it takes no new
// connection while it ends; then the connections that other signals made to
// it break, and its own. Kept out of the signal's destructor, so that
// destroying a signal that has no node costs a test and no stack frame.
#if defined(__GNUC__)
__attribute__((noinline))
#elif defined(_MSC_VER)
__declspec(noinline)
#endif
inline void
end_signal(SignalNode* node, OrderNode* order)
{
    node->notify(false);
    disconnect_all(node, order);
}

} // namespace detail

// A signal of the given signature. Move-only and one pointer in size; it
// allocates its node when it is first connected, blocked, or asked for
// slot(), and nothing before. Slots are called in list
// order; a slot may connect, disconnect, block, clear, emit again or destroy
// the signal while an emission runs, and removals take effect when the
// outermost emission ends.
template <class R, class... A, class Collector>
class Signal<R(A...), Collector> : private SignalBase {
public:
    // The slots' signature.
    using signature = R(A...);
    // What an emission returns: its collector's result_type (void for slots that
    // return void, unless the collector takes exceptions).
    using result_type = typename detail::collector_for<R, Collector>::result;
    // What slot() returns: the signal as a slot.
    using slot_type = Slot<result_type(A...)>;

    static_assert(sizeof(detail::result_type_check<R>) != 0);
    static_assert(sizeof(detail::collector_check_for<Collector, R>) != 0);

    // An empty signal; allocates nothing.
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Takes the other signal's connections; the other signal is empty.
    Signal(Signal&& other) noexcept { signal_node = std::exchange(other.signal_node, nullptr); }

    // Breaks this signal's connections (as its destruction does), then
    // takes the other's.
    Signal& operator=(Signal&& other) noexcept
    {
        if (this != &other) {
            Signal ended(std::move(*this));
            signal_node = std::exchange(other.signal_node, nullptr);
        }
        return *this;
    }

    // Breaks its connections and those that other signals made to its
    // slot(); destroys the slots that only they held (user code).
    ~Signal()
    {
        static_cast<void>(detail::signal_signature_check<R(A...)>::value);
        if (signal_node)
            detail::end_signal(signal_node, order());
    }

    // Connects a slot, a function, a callable, or another signal at the end
    // of the list (of its group, once the signal has groups). An empty or
    // dead slot gives an empty connection.
    template <class Target>
    Connection connect(Target&& target ZARN_CONNECT_SITE)
    {
        return attach<false>(std::forward<Target>(target));
    }

    // The same, at the head of the list (of group 0, once it has groups).
    template <class Target>
    Connection connect_front(Target&& target ZARN_CONNECT_SITE)
    {
        return attach<true>(std::forward<Target>(target));
    }

    // Connects a method: connect(window, &Window::on_resize) is
    // connect(Zarn::slot(window, &Window::on_resize)).
    template <class Target, class Method,
              class = std::enable_if_t<std::is_member_function_pointer_v<Method>>>
    Connection connect(Target&& object, Method method ZARN_CONNECT_SITE)
    {
        return connect(Zarn::slot(std::forward<Target>(object), method));
    }

    template <class Target, class Method,
              class = std::enable_if_t<std::is_member_function_pointer_v<Method>>>
    Connection connect_front(Target&& object, Method method ZARN_CONNECT_SITE)
    {
        return connect_front(Zarn::slot(std::forward<Target>(object), method));
    }

    // An overloaded method: of its overloads, the one whose parameters are
    // exactly the signal's. Chosen only where the method is overloaded.
    template <class Target>
    Connection connect(Target&& object,
                       detail::overload_for<Target, R, A...> method ZARN_CONNECT_SITE)
    {
        return method.visit(
            [&](auto picked) { return connect(std::forward<Target>(object), picked); });
    }

    template <class Target>
    Connection connect_front(Target&& object,
                             detail::overload_for<Target, R, A...> method ZARN_CONNECT_SITE)
    {
        return method.visit(
            [&](auto picked) { return connect_front(std::forward<Target>(object), picked); });
    }

    // Another library's order (connect(&T::m, obj), connect(1, f),
    // connect(f, shared_ptr)): one message that names Zarn's.
    template <class First, class Second,
              class = std::enable_if_t<detail::is_misplaced_connect_v<First, Second>>>
    Connection connect(First&&, Second&&)
    {
        return static_cast<void>(detail::misplaced_connect_fails<First, Second>), Connection();
    }

    template <class First, class Second,
              class = std::enable_if_t<detail::is_misplaced_connect_v<First, Second>>>
    Connection connect_front(First&&, Second&&)
    {
        return static_cast<void>(detail::misplaced_connect_fails<First, Second>), Connection();
    }

    // The same for connect_once.
    template <class First, class Second,
              class = std::enable_if_t<detail::is_misplaced_connect_v<First, Second>>>
    Connection connect_once(First&&, Second&&)
    {
        return static_cast<void>(detail::misplaced_connect_fails<First, Second>), Connection();
    }

    // Connects into a group: groups run in ascending order, and inside a
    // group in the order of connection; connect_front goes first in its group.
    template <class Target>
    Connection connect(Group in_group, Target&& target ZARN_CONNECT_SITE)
    {
        return place(make_target_slot(std::forward<Target>(target)), false, in_group);
    }

    template <class Target>
    Connection connect_front(Group in_group, Target&& target ZARN_CONNECT_SITE)
    {
        return place(make_target_slot(std::forward<Target>(target)), true, in_group);
    }

    template <class Target, class Method,
              class = std::enable_if_t<std::is_member_function_pointer_v<Method>>>
    Connection connect(Group in_group, Target&& object, Method method ZARN_CONNECT_SITE)
    {
        return connect(in_group, Zarn::slot(std::forward<Target>(object), method));
    }

    template <class Target, class Method,
              class = std::enable_if_t<std::is_member_function_pointer_v<Method>>>
    Connection connect_front(Group in_group, Target&& object, Method method ZARN_CONNECT_SITE)
    {
        return connect_front(in_group, Zarn::slot(std::forward<Target>(object), method));
    }

    template <class Target>
    Connection connect(Group in_group, Target&& object,
                       detail::overload_for<Target, R, A...> method ZARN_CONNECT_SITE)
    {
        return method.visit(
            [&](auto picked) { return connect(in_group, std::forward<Target>(object), picked); });
    }

    template <class Target>
    Connection connect_front(Group in_group, Target&& object,
                             detail::overload_for<Target, R, A...> method ZARN_CONNECT_SITE)
    {
        return method.visit([&](auto picked) {
            return connect_front(in_group, std::forward<Target>(object), picked);
        });
    }

    // A connection that breaks just before its first call: an emission
    // nested in that call does not call it again.
    template <class Target>
    Connection connect_once(Target&& target ZARN_CONNECT_SITE)
    {
        return place_aware(detail::once_slot<R, A...>(std::forward<Target>(target)), nullptr);
    }

    template <class Target>
    Connection connect_once(Group in_group, Target&& target ZARN_CONNECT_SITE)
    {
        return place_aware(detail::once_slot<R, A...>(std::forward<Target>(target)), &in_group);
    }

    template <class Target, class Method,
              class = std::enable_if_t<std::is_member_function_pointer_v<Method>>>
    Connection connect_once(Target&& object, Method method ZARN_CONNECT_SITE)
    {
        return place_aware(detail::once_method_slot<R, A...>(std::forward<Target>(object), method),
                           nullptr);
    }

    template <class Target>
    Connection connect_once(Target&& object,
                            detail::overload_for<Target, R, A...> method ZARN_CONNECT_SITE)
    {
        return method.visit(
            [&](auto picked) { return connect_once(std::forward<Target>(object), picked); });
    }

    // A callable whose first parameter is its own connection:
    // connect_extended([](const Zarn::Connection& self, int v) { ... }).
    template <class Target>
    Connection connect_extended(Target&& target ZARN_CONNECT_SITE)
    {
        return place_aware(detail::extended_slot<R, A...>(std::forward<Target>(target)), nullptr);
    }

    template <class Target>
    Connection connect_extended(Group in_group, Target&& target ZARN_CONNECT_SITE)
    {
        return place_aware(detail::extended_slot<R, A...>(std::forward<Target>(target)), &in_group);
    }

    // Connects a method known at compile time: connect<&Window::on_resize>(window)
    // is connect(Zarn::slot<&Window::on_resize>(window)), made for this
    // signal's signature without an adaptor. The fastest method slot.
    template <auto Method, class Target>
    Connection connect(Target&& object ZARN_CONNECT_SITE)
    {
        return attach_slot<false>(
            detail::method_slot<Method, R(A...)>(std::forward<Target>(object)));
    }

    template <auto Method, class Target>
    Connection connect_front(Target&& object ZARN_CONNECT_SITE)
    {
        return attach_slot<true>(
            detail::method_slot<Method, R(A...)>(std::forward<Target>(object)));
    }

    // Calls the connected slots in order (user code) and returns what the
    // collector makes of their results; an empty or blocked signal calls
    // nothing and returns the collector's result for no call.
    result_type emit(detail::arg_ref<A>... args) const
    {
        return detail::emit_over<R, Collector, detail::arg_ref<A>...>(
            signal_node, order(), std::forward<detail::arg_ref<A>>(args)...);
    }

    // emit().
    result_type operator()(detail::arg_ref<A>... args) const
    {
        return emit(std::forward<detail::arg_ref<A>>(args)...);
    }

    // The signal as a slot of its own signature, for connecting it to
    // another signal. It dies when this signal is destroyed. Allocates the
    // signal's node if it has none yet.
    [[nodiscard]] slot_type slot() const
    {
        node();
        return slot_type(detail::adopt, create_slot(own_proxy()));
    }

    // Breaks every connection: each Connection to them reads disconnected.
    // Destroys the slots that only they held (user code); allocates nothing.
    void clear() noexcept
    {
        if (signal_node)
            detail::disconnect_all(signal_node, order());
    }

    // The connections that are connected now, blocked ones included; one
    // broken during an emission no longer counts. Walks the list.
    [[nodiscard]] std::size_t size() const noexcept
    {
        return detail::count_connections(signal_node);
    }

    // Whether size() is 0, during an emission too.
    [[nodiscard]] bool empty() const noexcept { return !detail::has_connections(signal_node); }

    // Blocks the whole signal: an emission calls nothing and returns the
    // collector's result with no slot run. An emission that is running goes
    // on; the ones that start afterwards, nested ones included, are blocked.
    // Returns the previous state. Allocates the node of a signal that has
    // none, unless it only unblocks.
    bool block(bool should_block = true)
    {
        if (!signal_node && !should_block)
            return false;
        SignalNode* node = this->node();
        const bool was_blocked = node->NodeBase::blocked;
        node->NodeBase::blocked = should_block;
        return was_blocked;
    }

    // block(false): returns the previous state.
    bool unblock() { return block(false); }

    // Whether the whole signal is blocked.
    [[nodiscard]] bool blocked() const noexcept
    {
        return signal_node && signal_node->NodeBase::blocked;
    }

    // Breaks this signal's connections whose slot calls into the object,
    // given by reference, pointer or smart pointer (a method of it, of a base or a member
    // of it, held by reference, pointer or smart pointer; a callable
    // tracking it; an adaptor over any of these); returns how many. Given a
    // Group, breaks that group's connections. May destroy slots (user code).
    template <class Target>
    std::size_t disconnect(const Target& object)
    {
        if constexpr (std::is_same_v<Target, Group>) {
            return detail::disconnect_if(signal_node, [&](SignalConnectionNode* connection) {
                return GroupConnectionNode::group_of(connection) == object.value;
            });
        } else if constexpr (detail::is_weak_or_shared<Target>::value) {
            const auto alive = std::weak_ptr<typename Target::element_type>(object).lock();
            return alive ? disconnect(*alive) : 0;
        } else if constexpr (!detail::is_disconnect_object<Target>()) {
            return static_cast<void>(detail::disconnect_target_fails<Target>), 0;
        } else if constexpr (std::is_pointer_v<Target>) {
            return object ? disconnect(*object) : 0;
        } else {
            // A trackable object's control block lists what is tied to it,
            // tracked callables too; any other slot is tied by what it calls.
            std::vector<const NodeBase*> tied;
            if constexpr (detail::is_trackable_v<Target>)
                tied = detail::tied_slots(object);
            return detail::disconnect_if(signal_node, [&](SignalConnectionNode* connection) {
                return detail::calls_into(connection->dest(), [&](SlotNode* slot) {
                    return detail::is_among(tied, slot) ||
                           detail::calls_into_object(slot, std::addressof(object), sizeof(Target));
                });
            });
        }
    }

    // Only the connections of that method of the object (by reference,
    // pointer or smart pointer); returns how many.
    template <class Target, class Method,
              class = std::enable_if_t<std::is_member_function_pointer_v<Method>>>
    std::size_t disconnect(const Target& object, Method method)
    {
        if constexpr (detail::is_weak_or_shared<Target>::value) {
            const auto alive = std::weak_ptr<typename Target::element_type>(object).lock();
            return alive ? disconnect(*alive, method) : 0;
        } else if constexpr (std::is_pointer_v<Target>) {
            return object ? disconnect(*object, method) : 0;
        } else {
            using Owner = typename detail::callable_traits<Method>::owner;
            constexpr bool owned = std::is_base_of_v<Owner, Target>;
            static_assert(owned, "Zarn::Signal::disconnect(object, method): the method must "
                                 "belong to the object's class or to one of its bases");
            if constexpr (owned) {
                if (!method)
                    return 0;
                const void* owner = static_cast<const Owner*>(std::addressof(object));
                return detail::disconnect_if(signal_node, [&](SignalConnectionNode* connection) {
                    return detail::calls_into(connection->dest(), [&](SlotNode* slot) {
                        return detail::calls_method(slot, owner, method);
                    });
                });
            } else {
                return 0;
            }
        }
    }

    // An overloaded method: the overload that fits the signal.
    template <class Target>
    std::size_t disconnect(const Target& object, detail::overload_for<Target&, R, A...> method)
    {
        return method.visit([&](auto picked) { return disconnect(object, picked); });
    }

private:
    template <class Signature, class Kind>
    friend SignalBase& core(Signal<Signature, Kind>& signal) noexcept;
    template <class Signature, class Kind>
    friend const SignalBase& core(const Signal<Signature, Kind>& signal) noexcept;

    static result_type call_signal(SlotNode* node, detail::arg_ref<A>... args)
    {
        return detail::emit_over<R, Collector, detail::arg_ref<A>...>(
            static_cast<SignalNode*>(node), nullptr, std::forward<detail::arg_ref<A>>(args)...);
    }

    // The proxy of a signal that has groups: it emits as call_signal does,
    // and its address marks the signal, so that connections made without a
    // group are placed in group 0 rather than at an end of the list. Plain
    // signals pay one comparison per connect for it, and nothing else.
    static result_type call_grouped_signal(SlotNode* node, detail::arg_ref<A>... args)
    {
        return call_signal(node, std::forward<detail::arg_ref<A>>(args)...);
    }

    // The same two for the node that the signal makes itself, which keeps
    // an order: the proxy also marks the node as one. A node made by the
    // core (through impl()) emits over its list.
    static result_type call_ordered(SlotNode* node, detail::arg_ref<A>... args)
    {
        return detail::emit_over<R, Collector, detail::arg_ref<A>...>(
            static_cast<SignalNode*>(node), static_cast<detail::OrderNode*>(node),
            std::forward<detail::arg_ref<A>>(args)...);
    }

    static result_type call_ordered_grouped(SlotNode* node, detail::arg_ref<A>... args)
    {
        return call_ordered(node, std::forward<detail::arg_ref<A>>(args)...);
    }

    // The node, made with an order if the signal has none yet.
    SignalNode* node() const
    {
        if (!signal_node)
            signal_node = new detail::OrderNode(detail::to_untyped(&Signal::call_ordered));
        return signal_node;
    }

    detail::OrderNode* order() const
    {
        SignalNode* const node = signal_node;
        if (node && (node->proxy == detail::to_untyped(&Signal::call_ordered) ||
                     node->proxy == detail::to_untyped(&Signal::call_ordered_grouped)))
            return static_cast<detail::OrderNode*>(node);
        return nullptr;
    }

    bool grouped() const
    {
        return signal_node &&
               (signal_node->proxy == detail::to_untyped(&Signal::call_grouped_signal) ||
                signal_node->proxy == detail::to_untyped(&Signal::call_ordered_grouped));
    }

    UntypedFunction own_proxy() const
    {
        if (order())
            return detail::to_untyped(grouped() ? &Signal::call_ordered_grouped
                                                : &Signal::call_ordered);
        return detail::to_untyped(grouped() ? &Signal::call_grouped_signal : &Signal::call_signal);
    }

    ConnectionNode* link_in_group(const SlotBase& slot, int group, bool at_front)
    {
        if (detail::OrderNode* const order = this->order())
            return order->link_in_group(slot, group, at_front);
        return signal_node->insert_in_group(slot, group, at_front);
    }

    // A connection made by the core's list, recorded in the order.
    template <class Link>
    Connection linked(detail::OrderNode* order, Link&& link)
    {
        if (order)
            order->reserve_one();
        ConnectionNode* const made = link();
        if (order && made)
            order->added(static_cast<SignalConnectionNode*>(made));
        return {made};
    }

    template <class Target>
    static Slot<R(A...)> make_target_slot(Target&& target)
    {
        using Decayed = std::decay_t<Target>;
        if constexpr (detail::is_signal_v<Decayed>)
            return detail::make_slot<R(A...)>(target.slot());
        else if constexpr (std::is_same_v<Decayed, Slot<R(A...)>>)
            return target;
        else
            return detail::make_slot<R(A...)>(std::forward<Target>(target));
    }

    template <bool AtFront, class Target>
    Connection attach(Target&& target)
    {
        using Decayed = std::decay_t<Target>;
        if constexpr (!detail::signal_signature_check<R(A...)>::value ||
                      !detail::result_type_check<R>::value) {
            return {};
        } else if constexpr (detail::is_signal_v<Decayed>) {
            return attach<AtFront>(target.slot());
        } else if constexpr (std::is_same_v<Decayed, Slot<R(A...)>>) {
            return attach_slot<AtFront>(target);
        } else {
            return attach_slot<AtFront>(detail::make_slot<R(A...)>(std::forward<Target>(target)));
        }
    }

    template <bool AtFront>
    Connection attach_slot(const Slot<R(A...)>& slot)
    {
        // An empty or dead slot adds nothing (and creates no node); a signal
        // connected to itself would call itself forever.
        auto* const target = detail::node_of<SlotNode>(core(slot));
        if (!detail::is_live(target) || target == signal_node)
            return {};
        SignalNode* const own = node();
        const auto push = [&] { return AtFront ? push_front(core(slot)) : push_back(core(slot)); };
        // The usual signal, ordered and without groups, tested first.
        if (own->proxy == detail::to_untyped(&Signal::call_ordered))
            return linked(static_cast<detail::OrderNode*>(own), push);
        return linked(order(),
                      [&] { return grouped() ? link_in_group(core(slot), 0, AtFront) : push(); });
    }

    // Adds a slot in a group: after the group's last connection, or at_front
    // ahead of its first.
    Connection place(const Slot<R(A...)>& slot, bool at_front, Group in_group)
    {
        auto* const target = detail::node_of<SlotNode>(core(slot));
        if (!detail::is_live(target) || target == signal_node)
            return {};
        node();
        detail::OrderNode* const order = this->order();
        if (!grouped())
            create_slot(detail::to_untyped(order ? &Signal::call_ordered_grouped
                                                 : &Signal::call_grouped_signal));
        return linked(order, [&] { return link_in_group(core(slot), in_group.value, at_front); });
    }

    // Adds a slot that must know its connection, in a group or as connect()
    // does without one.
    Connection place_aware(const detail::ConnectionAwareSlot<R, A...>& made, const Group* in_group)
    {
        Connection connection =
            in_group ? place(made.slot, false, *in_group) : attach_slot<false>(made.slot);
        made.attach(connection);
        return connection;
    }
};

template <class Signature, class Collector>
SignalBase& core(Signal<Signature, Collector>& signal) noexcept
{
    return signal;
}

template <class Signature, class Collector>
const SignalBase& core(const Signal<Signature, Collector>& signal) noexcept
{
    return signal;
}

} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
