// Awaiting signals from C++20 coroutines: co_await Zarn::next(signal), and
// Zarn::Emissions, a bounded buffer of a signal's emissions. Needs C++20;
// the C++17 headers do not include it.
//
// Every awaitable here is a plain awaiter: it works with any coroutine type
// and asks nothing of its promise.
#pragma once

#if __cplusplus < 202002L && (!defined(_MSVC_LANG) || _MSVC_LANG < 202002L)
#error "zarn/coro.h needs C++20 (coroutines); the rest of Zarn needs only C++17"
#endif

#include "zarn/typed/queue.h"
#include "zarn/typed/signals.h"
#include "zarn/typed/slots.h"

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Zarn {

namespace detail {

// What a wait gives back: whether a void() signal emitted, or a copy of the
// arguments (moved from a parameter taken as an rvalue reference). A slot is
// handed each argument as its signature passes it along (arg_ref), named.
template <class... A>
struct Awaited {
    using type = std::optional<std::tuple<std::decay_t<A>...>>;
    template <class... P>
    static type make(P&&... args)
    {
        return type(std::in_place, static_cast<arg_ref<A>>(args)...);
    }
};

template <>
struct Awaited<> {
    using type = bool;
    static type make() { return true; }
};

template <class A>
struct Awaited<A> {
    using type = std::optional<std::decay_t<A>>;
    template <class P>
    static type make(P&& arg)
    {
        return type(std::in_place, static_cast<arg_ref<A>>(arg));
    }
};

template <class Signal>
struct awaited_signal;

template <class R, class... A, class Collector>
struct awaited_signal<Signal<R(A...), Collector>> {
    static_assert(std::is_void_v<R>,
                  "Zarn::next: only a signal that returns void can be awaited; a waiting "
                  "coroutine has no result to give the emission");
    using signature = void(A...);
    using awaited = Awaited<A...>;
    using result_type = typename Awaited<A...>::type;
};

// The slot of one wait: its only link to the waiter is `wait`, which the
// waiter keeps up to date (the slot is moved into its node once) and clears
// when it stops waiting. Its destruction with the link still set means the
// connection broke without an emission.
template <class Wait>
class WaitSlot {
public:
    explicit WaitSlot(Wait* waiter) noexcept : wait_(waiter) { wait_->slot_ = this; }
    WaitSlot(WaitSlot&& other) noexcept : wait_(std::exchange(other.wait_, nullptr))
    {
        if (wait_)
            wait_->slot_ = this;
    }
    WaitSlot(const WaitSlot&) = delete;
    WaitSlot& operator=(const WaitSlot&) = delete;
    WaitSlot& operator=(WaitSlot&&) = delete;

    ~WaitSlot()
    {
        if (Wait* waiter = std::exchange(wait_, nullptr))
            waiter->ended();
    }

    template <class... P>
    void operator()(P&&... args)
    {
        if (Wait* waiter = std::exchange(wait_, nullptr))
            waiter->emitted(std::forward<P>(args)...);
    }

    void forget() noexcept { wait_ = nullptr; }

private:
    Wait* wait_;
};

struct NoObject {};

// co_await next(signal) and next(signal, object): resumes inside the
// emission, from the waiting slot.
template <class SignalType, class Tracked>
class NextEmission {
    using traits = awaited_signal<SignalType>;
    using Slot = WaitSlot<NextEmission>;
    friend Slot;

public:
    using result_type = typename traits::result_type;

    NextEmission(SignalType& signal, Tracked* object) noexcept : signal_(&signal), object_(object)
    {}
    NextEmission(const NextEmission&) = delete;
    NextEmission& operator=(const NextEmission&) = delete;

    // A frame destroyed while it waits: the wait is broken, and the slot,
    // whenever its node goes, resumes nothing.
    ~NextEmission() { stop(); }

    [[nodiscard]] bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> waiting)
    {
        handle_ = waiting;
        result_ = result_type();
        connecting_ = true;
        ended_ = false;
        // Ahead of the list: an emission that is running has passed the
        // head, so a coroutine that waits again from inside the emission
        // hears the next one, not this one once more.
        if constexpr (std::is_same_v<Tracked, NoObject>) {
            connection_ = signal_->connect_front(Slot(this));
        } else {
            connection_ = signal_->connect_front(
                Zarn::track<typename traits::signature>(*object_, Slot(this)));
        }
        connecting_ = false;
        if (ended_ || !connection_.connected()) {
            stop();
            return false; // nothing to wait for: the result is empty
        }
        return true;
    }

    result_type await_resume() noexcept(std::is_nothrow_move_constructible_v<result_type>)
    {
        return std::move(result_);
    }

private:
    template <class... P>
    void emitted(P&&... args)
    {
        slot_ = nullptr;
        connection_.disconnect();
        try {
            result_ = traits::awaited::make(std::forward<P>(args)...);
        } catch (...) {
            // The emission gets the copy's exception; the wait ends empty.
            result_ = result_type();
            handle_.resume();
            throw;
        }
        handle_.resume(); // this awaiter may be gone afterwards
    }

    void ended()
    {
        slot_ = nullptr;
        if (connecting_) {
            ended_ = true;
            return;
        }
        connection_ = Connection();
        handle_.resume();
    }

    void stop() noexcept
    {
        if (Slot* slot = std::exchange(slot_, nullptr))
            slot->forget();
        connection_.disconnect();
    }

    SignalType* signal_;
    Tracked* object_;
    Slot* slot_ = nullptr;
    Connection connection_;
    std::coroutine_handle<> handle_;
    result_type result_{};
    bool connecting_ = false;
    bool ended_ = false;
};

// What a wait through a queue shares between the signal's thread, where it
// is connected and hears the emission, and the queue's thread, where it
// resumes. Only the mutex's holder touches the fields.
template <class Result>
struct QueuedWaitState {
    std::mutex mutex;
    std::coroutine_handle<> handle;
    Connection connection;
    Result result{};
};

// The posted call that resumes a wait through a queue. Destroyed unrun (the
// queue went before its dispatch), it ends the wait without a result.
template <class Result>
class QueuedResume {
    using State = QueuedWaitState<Result>;

public:
    QueuedResume(std::shared_ptr<State> state, Result result) noexcept
        : state_(std::move(state)), result_(std::move(result))
    {}
    QueuedResume(QueuedResume&&) noexcept = default;
    QueuedResume(const QueuedResume&) = delete;
    QueuedResume& operator=(const QueuedResume&) = delete;
    QueuedResume& operator=(QueuedResume&&) = delete;
    ~QueuedResume()
    {
        if (state_)
            finish(Result());
    }

    void operator()() { finish(std::move(result_)); }

private:
    void finish(Result result)
    {
        const std::shared_ptr<State> state = std::move(state_);
        std::coroutine_handle<> handle;
        {
            const std::lock_guard<std::mutex> lock(state->mutex);
            handle = std::exchange(state->handle, nullptr);
            if (handle)
                state->result = std::move(result);
        }
        if (handle)
            handle.resume();
    }

    std::shared_ptr<State> state_;
    Result result_;
};

// The slot of a wait through a queue, on the signal's thread: it breaks its
// connection and posts the arguments, or, when its connection breaks first,
// posts the end of the wait.
template <class Awaited, class Result>
class QueuedWaitSlot {
    using State = QueuedWaitState<Result>;

public:
    QueuedWaitSlot(std::shared_ptr<State> state, Queue* queue) noexcept
        : state_(std::move(state)), queue_(queue)
    {}
    QueuedWaitSlot(QueuedWaitSlot&&) noexcept = default;
    QueuedWaitSlot(const QueuedWaitSlot&) = delete;
    QueuedWaitSlot& operator=(const QueuedWaitSlot&) = delete;
    QueuedWaitSlot& operator=(QueuedWaitSlot&&) = delete;

    ~QueuedWaitSlot()
    {
        if (state_)
            deliver(Result());
    }

    template <class... P>
    void operator()(P&&... args)
    {
        if (state_)
            deliver(Awaited::make(std::forward<P>(args)...));
    }

private:
    void deliver(Result result)
    {
        std::shared_ptr<State> state = std::move(state_);
        Connection connection;
        bool waiting = false;
        {
            const std::lock_guard<std::mutex> lock(state->mutex);
            connection = std::move(state->connection);
            waiting = static_cast<bool>(state->handle);
        }
        // The connection is let go here, on the signal's thread, before the
        // queue's thread can see the post.
        connection.disconnect();
        if (waiting)
            queue_->post(QueuedResume<Result>(std::move(state), std::move(result)));
    }

    std::shared_ptr<State> state_;
    Queue* queue_;
};

// co_await next(signal, queue).
template <class SignalType>
class NextQueuedEmission {
    using traits = awaited_signal<SignalType>;

public:
    using result_type = typename traits::result_type;

private:
    using State = QueuedWaitState<result_type>;

public:
    NextQueuedEmission(SignalType& signal, Queue& queue) : signal_(&signal), queue_(&queue) {}
    NextQueuedEmission(const NextQueuedEmission&) = delete;
    NextQueuedEmission& operator=(const NextQueuedEmission&) = delete;

    ~NextQueuedEmission()
    {
        if (!state_)
            return;
        Connection connection;
        {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            state_->handle = nullptr; // a resumption already posted finds no one
            connection = std::move(state_->connection);
        }
        connection.disconnect();
    }

    [[nodiscard]] bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> waiting)
    {
        state_ = std::make_shared<State>();
        state_->handle = waiting;
        Connection connection = signal_->connect_front(
            QueuedWaitSlot<typename traits::awaited, result_type>(state_, queue_));
        if (!connection.connected()) {
            state_->handle = nullptr;
            return false;
        }
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->connection = std::move(connection);
        return true;
    }

    result_type await_resume()
    {
        if (!state_)
            return result_type();
        return std::move(state_->result);
    }

private:
    SignalType* signal_;
    Queue* queue_;
    std::shared_ptr<State> state_;
};

} // namespace detail

// co_await Zarn::next(signal): suspends until the signal's next emission
// and resumes the coroutine inside it, where a slot would run. Gives true
// for a void() signal, else the arguments (one, or a std::tuple of several)
// in a std::optional; false or empty when the signal is destroyed or
// cleared before it emits.
template <class R, class... A, class Collector>
[[nodiscard]] auto next(Signal<R(A...), Collector>& signal)
{
    return detail::NextEmission<Signal<R(A...), Collector>, detail::NoObject>(signal, nullptr);
}

// The same, and the wait also ends, empty, when the object dies.
template <class R, class... A, class Collector, class Tracked>
requires std::is_base_of_v<ObjectBase, Tracked> [[nodiscard]] auto
next(Signal<R(A...), Collector>& signal, Tracked& object)
{
    return detail::NextEmission<Signal<R(A...), Collector>, Tracked>(signal, &object);
}

// co_await Zarn::next(signal, queue): the emission posts its arguments to
// the queue, and the coroutine resumes from the queue's next dispatch, on
// the thread that drains it. The wait is started, and a waiting frame
// destroyed, on the signal's thread; the queue outlives the wait. The wait
// ends empty when the signal goes first, or when the queue is destroyed
// with the resumption still queued.
template <class R, class... A, class Collector>
[[nodiscard]] auto next(Signal<R(A...), Collector>& signal, Queue& queue)
{
    return detail::NextQueuedEmission<Signal<R(A...), Collector>>(signal, queue);
}

// What Emissions does with an emission that finds its buffer full.
enum class WhenFull {
    drop_oldest, // the oldest buffered emission makes room
    drop_newest, // the new emission is not kept
};

template <class Signature>
class Emissions;

// A signal's emissions kept between awaits: connected from construction to
// destruction, it buffers up to `capacity` emissions (at least one) that no
// coroutine is waiting for, and co_await next() takes them in order. One
// coroutine awaits it at a time. Once the signal is destroyed or cleared,
// next() gives what is buffered, then empty results.
template <class... A>
class Emissions<void(A...)> {
public:
    // What co_await next() gives: bool, or an optional of the arguments.
    using result_type = typename detail::Awaited<A...>::type;

    class Next;

    // Connects to the signal, at the end of its list; keeps up to capacity
    // emissions (at least 1) that no coroutine awaits, dropping as when_full
    // says once full.
    template <class Collector>
    explicit Emissions(Signal<void(A...), Collector>& signal, std::size_t capacity = 64,
                       WhenFull when_full = WhenFull::drop_oldest)
        : capacity_(capacity == 0 ? 1 : capacity), when_full_(when_full)
    {
        connection_ = signal.connect(Feed(this));
        if (!connection_.connected())
            close();
    }

    Emissions(const Emissions&) = delete;
    Emissions& operator=(const Emissions&) = delete;

    // Disconnects; a coroutine still waiting resumes with an empty result.
    ~Emissions()
    {
        if (Feed* feed = std::exchange(feed_, nullptr))
            feed->emissions = nullptr;
        connection_.disconnect();
        buffered_.clear();
        closed_ = true;
        if (Next* waiter = std::exchange(waiter_, nullptr)) {
            waiter->emissions_ = nullptr;
            waiter->handle_.resume();
        }
    }

    // The next emission: a buffered one at once, or the next to come.
    [[nodiscard]] Next next() noexcept { return Next(this); }

    // Emissions buffered, waiting for a next().
    [[nodiscard]] std::size_t size() const noexcept { return buffered_.size(); }
    // How many emissions the buffer keeps.
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    // Emissions lost to a full buffer.
    [[nodiscard]] std::size_t dropped() const noexcept { return dropped_; }
    // The signal is gone or cleared: nothing more will come.
    [[nodiscard]] bool closed() const noexcept { return closed_; }

    // What next() returns: await it once, in the co_await expression.
    class Next {
    public:
        // Awaits the next emission of emissions.
        explicit Next(Emissions* emissions) noexcept : emissions_(emissions) {}
        Next(const Next&) = delete;
        Next& operator=(const Next&) = delete;
        // Only a Next that waits is known to its Emissions (which forgets it
        // at its end): one that never waited may outlive them.
        ~Next()
        {
            if (waiting_ && emissions_ && emissions_->waiter_ == this)
                emissions_->waiter_ = nullptr;
        }

        // Takes a buffered emission, or says there is none to come; throws
        // std::logic_error when another coroutine awaits already.
        bool await_ready()
        {
            if (emissions_->waiter_)
                throw std::logic_error("Zarn::Emissions: another coroutine awaits next() already");
            if (!emissions_->buffered_.empty()) {
                result_ = std::move(emissions_->buffered_.front());
                emissions_->buffered_.pop_front();
                return true;
            }
            return emissions_->closed_;
        }

        // Waits for the next emission, which resumes the coroutine.
        void await_suspend(std::coroutine_handle<> waiting) noexcept
        {
            handle_ = waiting;
            waiting_ = true;
            emissions_->waiter_ = this;
        }

        // The emission's arguments, or empty (false) when none came.
        result_type await_resume() noexcept(std::is_nothrow_move_constructible_v<result_type>)
        {
            waiting_ = false;
            return std::move(result_);
        }

    private:
        friend Emissions;
        Emissions* emissions_;
        bool waiting_ = false;
        std::coroutine_handle<> handle_;
        result_type result_{};
    };

private:
    struct Feed {
        explicit Feed(Emissions* owner) noexcept : emissions(owner) { owner->feed_ = this; }
        Feed(Feed&& other) noexcept : emissions(std::exchange(other.emissions, nullptr))
        {
            if (emissions)
                emissions->feed_ = this;
        }
        Feed(const Feed&) = delete;
        Feed& operator=(const Feed&) = delete;
        Feed& operator=(Feed&&) = delete;
        ~Feed()
        {
            if (Emissions* owner = std::exchange(emissions, nullptr)) {
                owner->feed_ = nullptr;
                owner->close();
            }
        }

        template <class... P>
        void operator()(P&&... args)
        {
            if (emissions)
                emissions->take(detail::Awaited<A...>::make(std::forward<P>(args)...));
        }

        Emissions* emissions;
    };

    void take(result_type result)
    {
        if (Next* waiter = std::exchange(waiter_, nullptr)) {
            waiter->result_ = std::move(result);
            waiter->handle_.resume();
            return;
        }
        if (buffered_.size() >= capacity_) {
            ++dropped_;
            if (when_full_ == WhenFull::drop_newest)
                return;
            buffered_.pop_front();
        }
        buffered_.push_back(std::move(result));
    }

    void close()
    {
        closed_ = true;
        connection_ = Connection();
        if (Next* waiter = std::exchange(waiter_, nullptr))
            waiter->handle_.resume();
    }

    std::deque<result_type> buffered_;
    std::size_t capacity_;
    WhenFull when_full_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
    Feed* feed_ = nullptr;
    Next* waiter_ = nullptr;
    Connection connection_;
};

// Emissions events(signal) takes the signal's signature.
template <class R, class... A, class Collector>
Emissions(Signal<R(A...), Collector>&, std::size_t = 64, WhenFull = WhenFull::drop_oldest)
    -> Emissions<R(A...)>;

} // namespace Zarn
