// Zarn::Dispatcher: a typed event bus on one thread, with a signal per
// event type and events delivered now (publish) or at the next update. Not
// calls across threads (queue.h).
#pragma once

#include "zarn/typed/signals.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {
namespace detail {

// A small number for each event type, handed out on first use.
inline std::size_t next_event_type_index()
{
    static std::atomic<std::size_t> count{0};
    return count.fetch_add(1, std::memory_order_relaxed);
}

template <class Event>
std::size_t event_type_index()
{
    static const std::size_t index = next_event_type_index();
    return index;
}

// What a channel is checked against before it is taken for a type's: a
// shared library built with hidden symbols numbers the types on its own.
template <class Event>
const void* event_type_key()
{
    static const char key = 0;
    return &key;
}

struct EventChannelBase;

// An event's place in a dispatcher's enqueue order.
struct EventOrderEntry {
    EventChannelBase* channel;
    std::uint64_t sequence;
};

struct EventChannelBase {
    explicit EventChannelBase(const void* key) : type_key(key) {}
    EventChannelBase(const EventChannelBase&) = delete;
    EventChannelBase& operator=(const EventChannelBase&) = delete;
    virtual ~EventChannelBase() = default;

    [[nodiscard]] virtual bool is_first(std::uint64_t sequence) const = 0;
    // Takes the first event out, then drops its entry (the first of
    // `order`, if given) and its unit of `queued`, then delivers it. An
    // event whose move throws stays, and so do its entry and its count.
    virtual void deliver_first(std::deque<EventOrderEntry>* order, std::size_t& queued) = 0;
    [[nodiscard]] virtual bool queued_from(std::uint64_t sequence) const = 0;
    virtual void clear_events() = 0;

    const void* type_key;
};

template <class Event>
struct EventChannel final : EventChannelBase {
    EventChannel() : EventChannelBase(event_type_key<Event>()) {}

    struct Queued {
        template <class Source>
        Queued(std::uint64_t number, Source&& source)
            : sequence(number), event(std::forward<Source>(source))
        {}
        std::uint64_t sequence;
        Event event;
    };

    [[nodiscard]] bool is_first(std::uint64_t sequence) const override
    {
        return !events.empty() && events.front().sequence == sequence;
    }

    // Taken out of the queue before the handlers run: they may clear it, or
    // destroy the dispatcher.
    void deliver_first(std::deque<EventOrderEntry>* order, std::size_t& queued) override
    {
        Event event(std::move(events.front().event));
        events.pop_front();
        if (order)
            order->pop_front();
        --queued;
        signal.emit(event);
    }

    [[nodiscard]] bool queued_from(std::uint64_t sequence) const override
    {
        return !events.empty() && events.front().sequence <= sequence;
    }

    void clear_events() override { events.clear(); }

    using event_type = Event;

    Signal<void(const Event&)> signal;
    std::deque<Queued> events;
};

} // namespace detail

// An event bus for one thread: a Signal<void(const E&)> per event type E,
// made on first use. publish delivers at once; enqueue keeps the event for
// the next update, which delivers what was enqueued before it began, every
// type, in enqueue order. Handlers may publish, enqueue, connect, disconnect
// and destroy their own or others' subscriptions and objects, and may
// destroy the dispatcher during an update (the events left are dropped).
class Dispatcher {
public:
    Dispatcher() = default;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    ~Dispatcher()
    {
        if (destroyed_)
            *destroyed_ = true;
    }

    // The signal of one event type.
    template <class Event>
    Signal<void(const Event&)>& signal()
    {
        return channel<Event>().signal;
    }

    // Subscribes anything that Signal<void(const Event&)>::connect takes.
    template <class Event, class... Target>
    Connection on(Target&&... target)
    {
        return signal<Event>().connect(std::forward<Target>(target)...);
    }

    // Delivers an event now.
    template <class Event>
    void publish(const Event& event)
    {
        if (const auto* found = find<Event>())
            found->signal.emit(event);
    }

    // Keeps an event for the next update.
    template <class Event>
    void enqueue(Event&& event)
    {
        using Stored = std::decay_t<Event>;
        auto& queue = channel<Stored>();
        order_.push_back({&queue, next_sequence_}); // an entry without its event is passed over
        queue.events.emplace_back(next_sequence_, std::forward<Event>(event));
        ++next_sequence_;
        ++queued_;
    }

    // Delivers every event enqueued before it began, in enqueue order;
    // those that handlers enqueue wait for the next update. A handler that
    // throws ends the update, and the events not yet delivered stay queued.
    // Returns how many events were delivered.
    std::size_t update()
    {
        const std::uint64_t end = next_sequence_;
        const std::shared_ptr<bool> destroyed = death_watch();
        std::size_t delivered = 0;
        while (!order_.empty() && order_.front().sequence < end) {
            const Entry entry = order_.front();
            if (!entry.channel->is_first(entry.sequence)) {
                order_.pop_front(); // cleared, or delivered by a typed update
                continue;
            }
            entry.channel->deliver_first(&order_, queued_);
            ++delivered;
            if (*destroyed)
                break;
        }
        return delivered;
    }

    // The same for one event type.
    template <class Event>
    std::size_t update()
    {
        auto* found = find<Event>();
        if (!found)
            return 0;
        const std::uint64_t end = next_sequence_;
        const std::shared_ptr<bool> destroyed = death_watch();
        std::size_t delivered = 0;
        while (!found->events.empty() && found->events.front().sequence < end) {
            found->deliver_first(nullptr, queued_);
            ++delivered;
            if (*destroyed)
                return delivered;
        }
        compact();
        return delivered;
    }

    // Events enqueued and not yet delivered.
    [[nodiscard]] std::size_t pending() const { return queued_; }

    template <class Event>
    [[nodiscard]] std::size_t pending() const
    {
        const auto* found = find<Event>();
        return found ? found->events.size() : 0;
    }

    // Drops the events enqueued, of every type or of one.
    void clear()
    {
        for (auto& channel : channels_)
            if (channel)
                channel->clear_events();
        for (auto& channel : other_channels_)
            channel->clear_events();
        order_.clear();
        queued_ = 0;
    }

    template <class Event>
    void clear()
    {
        if (auto* found = find<Event>()) {
            queued_ -= found->events.size();
            found->events.clear();
            compact();
        }
    }

private:
    using Entry = detail::EventOrderEntry;

    // Set when the dispatcher is destroyed; an update holds a share of it,
    // so that it can tell after each delivery.
    std::shared_ptr<bool> death_watch()
    {
        if (!destroyed_)
            destroyed_ = std::make_shared<bool>(false);
        return destroyed_;
    }

    template <class Event>
    using channel_t = detail::EventChannel<std::remove_cv_t<std::remove_reference_t<Event>>>;

    template <class Event>
    [[nodiscard]] channel_t<Event>* find() const
    {
        using Channel = channel_t<Event>;
        const std::size_t index = detail::event_type_index<Channel>();
        const void* key = detail::event_type_key<typename Channel::event_type>();
        if (index < channels_.size()) {
            detail::EventChannelBase* indexed = channels_[index].get();
            if (indexed && indexed->type_key == key)
                return static_cast<Channel*>(indexed);
        }
        for (const auto& other : other_channels_)
            if (other->type_key == key)
                return static_cast<Channel*>(other.get());
        return nullptr;
    }

    template <class Event>
    channel_t<Event>& channel()
    {
        using Channel = channel_t<Event>;
        if (Channel* found = find<Event>())
            return *found;
        const std::size_t index = detail::event_type_index<Channel>();
        if (index >= channels_.size())
            channels_.resize(index + 1);
        auto made = std::make_unique<Channel>();
        Channel& result = *made;
        if (!channels_[index])
            channels_[index] = std::move(made);
        else // the index is another library's number for another type
            other_channels_.push_back(std::move(made));
        return result;
    }

    // Entries whose events were cleared or delivered by a typed update stay
    // in the order until an update passes them; drop them when they pile up.
    void compact()
    {
        if (queued_ == 0) {
            order_.clear();
            return;
        }
        if (order_.size() < 2 * queued_ + 64)
            return;
        std::deque<Entry> kept;
        for (const Entry& entry : order_)
            if (entry.channel->queued_from(entry.sequence))
                kept.push_back(entry);
        order_.swap(kept);
    }

    std::vector<std::unique_ptr<detail::EventChannelBase>> channels_; // by type index
    std::vector<std::unique_ptr<detail::EventChannelBase>> other_channels_;
    std::deque<Entry> order_;
    std::uint64_t next_sequence_ = 0;
    std::size_t queued_ = 0;
    std::shared_ptr<bool> destroyed_;
};

} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
