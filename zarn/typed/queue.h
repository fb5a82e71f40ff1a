// Zarn::Queue and Zarn::Poster: calls posted from any thread and run, in
// posting order, by the thread that owns the graph. Not the per-type event
// bus (dispatcher.h).
#pragma once

#include "zarn/typed/signals.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {

class Queue;

template <class Signature>
class Poster;

namespace detail {

// One call in a queue's intrusive list. `finish` runs the call (or, with
// run false, only destroys it); it gives back the block's memory itself
// unless the block is pooled, which the queue then recycles.
struct PostedCall {
    PostedCall* next = nullptr;
    void (*finish)(PostedCall* call, bool run) = nullptr;
    bool pooled = false;
    bool counted = true; // false for the queue's own bookkeeping calls
};

inline constexpr std::size_t posted_inline_size = 40;

// A pooled block: one cache line with room for a small call.
struct PooledCall : PostedCall {
    alignas(void*) unsigned char storage[posted_inline_size];
};

// Pooled blocks come in segments of one page. Posting threads claim the
// blocks of the current segment in order, with one atomic increment; the
// owning thread only reads them, and a segment goes back to the pool once
// every call in it has run. Posting thus writes memory laid out in
// sequence, and a warm queue allocates nothing.
inline constexpr std::size_t call_segment_size = 4096;

struct alignas(call_segment_size) CallSegment {
    static constexpr std::size_t capacity = call_segment_size / sizeof(PooledCall) - 1;

    static CallSegment* of(PostedCall* block)
    {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): segments are aligned to their size
        return reinterpret_cast<CallSegment*>(reinterpret_cast<std::uintptr_t>(block) &
                                              ~std::uintptr_t{call_segment_size - 1});
    }

    std::atomic<std::size_t> claimed{0}; // blocks handed out; capacity and more: full
    CallSegment* next_free = nullptr;    // under the pool's mutex
    CallSegment* next_made = nullptr;    // every segment of the queue, freed with it
    std::size_t finished = 0;            // owning thread only
    alignas(sizeof(PooledCall)) PooledCall calls[capacity];
};
static_assert(sizeof(PooledCall) == 64 && sizeof(CallSegment) == call_segment_size);

template <class Call>
inline constexpr bool
    fits_inline_v = sizeof(Call) <= posted_inline_size &&
                    alignof(Call) <= alignof(void*) && std::is_nothrow_move_constructible_v<Call>;

template <class Call>
void finish_inline(PostedCall* block, bool run)
{
    auto* call = std::launder(reinterpret_cast<Call*>(static_cast<PooledCall*>(block)->storage));
    struct Destroy {
        explicit Destroy(Call* held) : call(held) {}
        Destroy(const Destroy&) = delete;
        Destroy& operator=(const Destroy&) = delete;
        ~Destroy() { call->~Call(); }
        Call* call;
    } destroy(call);
    if (run)
        (*call)();
}

// A call too large, too aligned or too risky to move for a pooled block.
template <class Call>
struct HeapCall final : PostedCall {
    explicit HeapCall(Call&& source) : call(std::move(source)) { finish = &finish_heap; }

    static void finish_heap(PostedCall* block, bool run)
    {
        std::unique_ptr<HeapCall> owned(static_cast<HeapCall*>(block));
        if (run)
            owned->call();
    }

    Call call;
};

class QueueState;

// What a Poster targets: the slot, held on the owning side. `holders`
// counts the posters, plus one unit for the owning side; only the owning
// thread touches the slot. Posted calls hold no unit: when the last poster
// goes, the release of the slot is posted, and a dispatch runs it behind
// every call that it takes with it.
struct PosterTarget {
    explicit PosterTarget(QueueState* queue);
    PosterTarget(const PosterTarget&) = delete;
    PosterTarget& operator=(const PosterTarget&) = delete;
    virtual ~PosterTarget();

    // Owning thread: drops the slot.
    virtual void release_slot() = 0;

    void hold() { holders.fetch_add(1, std::memory_order_relaxed); }
    // Any thread: gives back a unit.
    void drop();
    void release_on_owner();

    struct ReleaseCall : PostedCall {
        PosterTarget* target = nullptr;
    };

    std::atomic<int> holders{2}; // the owning side and the first poster
    QueueState* state;
    PosterTarget* prev = nullptr; // the queue's list of targets, owning thread only
    PosterTarget* next = nullptr;
    ReleaseCall release_call;
};

// The part of a queue that posters share. Posting pushes a call on an
// atomic stack (the only place posting threads meet, besides the pool's
// segment counter and the count of posts); dispatch takes the whole stack
// at once and reverses it into the owning thread's run list. The queue's
// end swaps the stack for a marker in the same step as it takes the calls:
// a post links its call before that, or finds the marker and refuses. A
// post that finds the stack empty goes on to wake a waiting dispatch and
// run on_post, and so counts itself in `waking` before it links: the end
// waits for those. `mutex` orders the queue's closing against the release
// of poster targets and guards the pool; `wait_mutex` and `wake` let
// dispatch_for sleep.
class QueueState {
public:
    QueueState() = default;
    QueueState(const QueueState&) = delete;
    QueueState& operator=(const QueueState&) = delete;

    ~QueueState()
    {
        while (CallSegment* segment = segments) {
            segments = segment->next_made;
            delete segment;
        }
    }

    void hold() { holders.fetch_add(1, std::memory_order_relaxed); }

    void release()
    {
        if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // Links a call (an rvalue of a decayed callable type) at the end; false,
    // and nothing linked, once the queue is closed: the call is then
    // destroyed before this returns. A small call is moved into a pooled
    // block; a large one is built on the heap.
    template <class Call>
    bool push(Call&& call)
    {
        static_assert(!std::is_reference_v<Call>);
        if (closed())
            return false;
        // Built first, so that nothing between the count and the link can
        // throw.
        PostedCall* block = nullptr;
        if constexpr (fits_inline_v<Call>) {
            PooledCall* pooled = claim_block();
            ::new (static_cast<void*>(pooled->storage)) Call(std::forward<Call>(call));
            pooled->finish = &finish_inline<Call>;
            pooled->pooled = true;
            pooled->counted = true;
            block = pooled;
        } else {
            block = new HeapCall<Call>(std::forward<Call>(call));
        }
        return link(block);
    }

    // Links the release of a poster target; `mutex` is held and the queue
    // is open.
    void push_release(PostedCall* call) { push_on(releases, call); }

    [[nodiscard]] bool closed() const
    {
        return top.load(std::memory_order_acquire) == &closed_mark;
    }

    // Owning thread: runs the calls that an earlier dispatch left (it was
    // ended by an exception, or this dispatch is called from one of its
    // calls), then those posted so far, in posting order. A call that throws
    // ends the run, and the calls not run stay first in line; a call that
    // destroys the queue ends it too.
    std::size_t dispatch()
    {
        take_posted();
        return run_taken();
    }

    // The same, after waiting up to the timeout for a first post if no call
    // is waiting (the queue's own bookkeeping does not count). A timeout
    // that no clock can reach waits for a post alone.
    template <class Rep, class Period>
    std::size_t dispatch_for(const std::chrono::duration<Rep, Period>& timeout)
    {
        if (run_counted == 0 && !top.load(std::memory_order_acquire)) {
            using Clock = std::chrono::steady_clock;
            const Clock::time_point now = Clock::now();
            const std::chrono::duration<long double> asked(timeout);
            const std::chrono::duration<long double> reachable(Clock::time_point::max() - now);
            const auto has_post = [this] { return top.load(std::memory_order_seq_cst) != nullptr; };
            if (asked > asked.zero()) {
                std::unique_lock<std::mutex> lock(wait_mutex);
                waiting.store(true, std::memory_order_seq_cst);
                // Half the clock's range: far past any wait, and far from
                // an overflow when converted back.
                if (asked >= reachable / 2)
                    wake.wait(lock, has_post);
                else
                    wake.wait_until(lock, now + std::chrono::ceil<Clock::duration>(asked),
                                    has_post);
                waiting.store(false, std::memory_order_relaxed);
            }
        }
        return dispatch();
    }

    // The calls posted and not run, as counted at one moment: the posting
    // side counts posts, the owning thread the calls it starts, and a read
    // that sees the second move starts again.
    [[nodiscard]] std::size_t pending() const
    {
        for (;;) {
            const std::uint32_t started_before = started.load(std::memory_order_acquire);
            const std::uint32_t posted_now = posted.load(std::memory_order_acquire);
            if (closed())
                return 0;
            if (started.load(std::memory_order_relaxed) == started_before)
                return static_cast<std::uint32_t>(posted_now - started_before);
        }
    }

    void set_on_post(std::function<void()> callback)
    {
        std::shared_ptr<const std::function<void()>> replacement;
        if (callback)
            replacement = std::make_shared<const std::function<void()>>(std::move(callback));
        std::lock_guard<std::mutex> lock(on_post_mutex);
        on_post.swap(replacement);
        has_on_post.store(static_cast<bool>(on_post), std::memory_order_release);
    }

    // Owning thread: what the queue's destruction does to the state.
    void close();

    void add_target(PosterTarget* target)
    {
        target->next = targets;
        if (targets)
            targets->prev = target;
        targets = target;
    }

    void remove_target(PosterTarget* target)
    {
        if (target->prev)
            target->prev->next = target->next;
        else if (targets == target)
            targets = target->next;
        if (target->next)
            target->next->prev = target->prev;
        target->prev = target->next = nullptr;
    }

    // The posting side: the stack and the counts that posts change.
    alignas(64) std::atomic<PostedCall*> top{nullptr}; // &closed_mark once closed
    std::atomic<std::uint32_t> posted{0};              // counted calls posted; wraps
    std::atomic<std::uint32_t> waking{0};              // posts that found the stack empty
    std::atomic<CallSegment*> current{nullptr};
    std::atomic<bool> waiting{false};
    std::atomic<bool> has_on_post{false};

    alignas(64) std::mutex mutex;               // closing and releasing; the pool
    std::atomic<PostedCall*> releases{nullptr}; // releases of poster targets
    CallSegment* free_segments = nullptr;
    CallSegment* segments = nullptr; // every segment made, kept until the queue dies
    std::mutex wait_mutex;
    std::condition_variable wake;
    std::mutex on_post_mutex;
    std::shared_ptr<const std::function<void()>> on_post;

    // The owning thread's side.
    alignas(64) std::atomic<long> holders{1}; // the queue, each poster target, each dispatch
    std::atomic<std::uint32_t> started{0};    // counted calls started (or destroyed); wraps
    PosterTarget* targets = nullptr;
    PostedCall* run_head = nullptr; // taken by dispatch and not yet run
    PostedCall* run_tail = nullptr;
    std::size_t run_counted = 0;
    bool closing = false; // the owning thread's own view of closed()
    PostedCall closed_mark;

private:
    static bool push_on(std::atomic<PostedCall*>& stack, PostedCall* call)
    {
        PostedCall* expected = stack.load(std::memory_order_relaxed);
        do {
            call->next = expected;
        } while (!stack.compare_exchange_weak(expected, call, std::memory_order_seq_cst,
                                              std::memory_order_relaxed));
        return expected == nullptr;
    }

    // A post counted in `waking` leaves the count however it ends (on_post
    // may throw).
    class Waking {
    public:
        explicit Waking(QueueState* state) : state_(state) {}
        Waking(const Waking&) = delete;
        Waking& operator=(const Waking&) = delete;
        ~Waking()
        {
            if (counted)
                state_->waking.fetch_sub(1, std::memory_order_release);
        }
        void count()
        {
            state_->waking.fetch_add(1, std::memory_order_seq_cst);
            counted = true;
        }
        bool counted = false;

    private:
        QueueState* state_;
    };

    bool link(PostedCall* call)
    {
        posted.fetch_add(1, std::memory_order_relaxed);
        Waking waking_post(this);
        PostedCall* expected = top.load(std::memory_order_relaxed);
        for (;;) {
            if (expected == &closed_mark) {
                call->finish(call, false); // its block is the pool's; the pool goes with the queue
                return false;
            }
            if (!expected && !waking_post.counted)
                waking_post.count();
            call->next = expected;
            if (top.compare_exchange_weak(expected, call, std::memory_order_seq_cst,
                                          std::memory_order_relaxed))
                break;
        }
        // Only a post that finds the stack empty can be the one a sleeping
        // dispatch_for waits for, or the one to tell the event loop.
        if (expected)
            return true;
        if (waiting.load(std::memory_order_seq_cst)) {
            {
                std::lock_guard<std::mutex> lock(wait_mutex);
            }
            wake.notify_one();
        }
        if (has_on_post.load(std::memory_order_acquire)) {
            std::shared_ptr<const std::function<void()>> callback;
            {
                std::lock_guard<std::mutex> lock(on_post_mutex);
                callback = on_post;
            }
            if (callback)
                (*callback)();
        }
        return true;
    }

    PooledCall* claim_block()
    {
        for (;;) {
            CallSegment* segment = current.load(std::memory_order_acquire);
            if (segment) {
                const std::size_t index = segment->claimed.fetch_add(1, std::memory_order_acq_rel);
                if (index < CallSegment::capacity)
                    return &segment->calls[index];
            }
            install_segment(segment);
        }
    }

    // Makes a fresh segment current in place of a full one (or of none).
    void install_segment(CallSegment* full)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Another thread did, or the segment came round again meanwhile.
        if (current.load(std::memory_order_relaxed) != full ||
            (full && full->claimed.load(std::memory_order_acquire) < CallSegment::capacity))
            return;
        CallSegment* fresh = free_segments;
        if (fresh) {
            free_segments = fresh->next_free;
        } else {
            lock.unlock();
            fresh = new CallSegment;
            lock.lock();
            fresh->next_made = segments;
            segments = fresh;
            if (current.load(std::memory_order_relaxed) != full) {
                fresh->next_free = free_segments;
                free_segments = fresh;
                return;
            }
        }
        fresh->claimed.store(0, std::memory_order_release);
        current.store(fresh, std::memory_order_release);
    }

    void append(PostedCall* newest_first)
    {
        if (!newest_first)
            return;
        PostedCall* last = newest_first;
        std::size_t counted = 0;
        PostedCall* in_order = nullptr;
        while (PostedCall* call = newest_first) {
            newest_first = call->next;
            call->next = in_order;
            in_order = call;
            counted += call->counted ? 1 : 0;
        }
        if (run_tail)
            run_tail->next = in_order;
        else
            run_head = in_order;
        run_tail = last;
        run_counted += counted;
    }

    // Moves what was posted behind the run list. A target's release is
    // posted after every call made through it: taken before the stack, it
    // runs behind them all.
    void take_posted()
    {
        if (closing)
            return;
        PostedCall* released = nullptr;
        if (releases.load(std::memory_order_relaxed))
            released = releases.exchange(nullptr, std::memory_order_acquire);
        append(top.exchange(nullptr, std::memory_order_acquire));
        append(released);
    }

    std::size_t run_taken();

    // One dispatch in progress: its end recycles the segments whose calls
    // have all run.
    class Run {
    public:
        explicit Run(QueueState* state) : state_(state) { state_->hold(); }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        ~Run();

        // A pooled block whose call is finished. Counted only once the call
        // has returned: a dispatch inside it may recycle the segment.
        void spend(PostedCall* block)
        {
            CallSegment* segment = CallSegment::of(block);
            if (++segment->finished == CallSegment::capacity) {
                segment->finished = 0;
                segment->next_free = emptied_;
                emptied_ = segment;
            }
        }

    private:
        QueueState* state_;
        CallSegment* emptied_ = nullptr;
    };

    class Spend {
    public:
        Spend(Run& run, PostedCall* block) : run_(run), block_(block) {}
        Spend(const Spend&) = delete;
        Spend& operator=(const Spend&) = delete;
        ~Spend()
        {
            if (block_)
                run_.spend(block_);
        }

    private:
        Run& run_;
        PostedCall* block_;
    };

    static void destroy_unrun(PostedCall* calls)
    {
        while (PostedCall* call = calls) {
            calls = call->next;
            call->finish(call, false); // a pooled one's segment goes with the queue
        }
    }
};

inline QueueState::Run::~Run()
{
    if (emptied_) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        while (CallSegment* segment = emptied_) {
            emptied_ = segment->next_free;
            segment->next_free = state_->free_segments;
            state_->free_segments = segment;
        }
    }
    state_->release();
}

inline std::size_t QueueState::run_taken()
{
    if (!run_head)
        return 0;
    Run run(this); // holds the state: a call may destroy the queue
    std::size_t ran = 0;
    while (PostedCall* call = run_head) {
        run_head = call->next;
        if (!run_head)
            run_tail = nullptr;
        if (call->counted) {
            ++ran;
            --run_counted;
            started.store(started.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        }
        const Spend spend(run, call->pooled ? call : nullptr);
        call->finish(call, true);
        if (closing)
            break;
    }
    return ran;
}

inline void QueueState::close()
{
    PostedCall* last_posted = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        last_posted = top.exchange(&closed_mark, std::memory_order_seq_cst);
    }
    closing = true;
    // No call is linked and no release pushed from here on. The posts that
    // linked a call on an empty stack finish their wake-up first; they take
    // no lock but the queue's own, short ones.
    while (waking.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    append(last_posted);
    append(releases.exchange(nullptr, std::memory_order_acquire));
    PostedCall* unrun = std::exchange(run_head, nullptr);
    run_tail = nullptr;
    run_counted = 0;
    destroy_unrun(unrun);
    // Every release call posted is done; the slots still held go now.
    while (PosterTarget* target = targets)
        target->release_on_owner();
}

inline PosterTarget::PosterTarget(QueueState* queue) : state(queue)
{
    state->hold();
    release_call.pooled = false;
    release_call.counted = false;
    release_call.target = this;
    release_call.finish = [](PostedCall* call, bool) {
        static_cast<ReleaseCall*>(call)->target->release_on_owner();
    };
}

inline PosterTarget::~PosterTarget()
{
    state->release();
}

// Any thread. The owning side lets go of its unit under the queue's mutex,
// and so does the holder that may be the last poster: that one posts the
// release of the slot to the owning thread while the queue is open.
inline void PosterTarget::drop()
{
    int count = holders.load(std::memory_order_relaxed);
    while (count > 2) {
        if (holders.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
            return;
    }
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        const int before = holders.fetch_sub(1, std::memory_order_acq_rel);
        last = before == 1;
        // The last poster, while the owning side holds on: nothing can copy
        // it any more.
        if (before == 2 && !state->closed())
            state->push_release(&release_call);
    }
    if (last)
        delete this;
}

inline void PosterTarget::release_on_owner()
{
    state->remove_target(this);
    release_slot();
    drop();
}

template <class Signature>
struct TypedPosterTarget final : PosterTarget {
    TypedPosterTarget(QueueState* queue, Slot<Signature> target)
        : PosterTarget(queue), slot(std::move(target))
    {}
    void release_slot() override { slot = Slot<Signature>(); }
    Slot<Signature> slot;
};

// How an argument is kept in a post: by value.
template <class T>
using posted_t = std::decay_t<T>;

template <class T>
inline constexpr bool is_postable_v = std::conjunction_v<
    std::negation<std::conjunction<std::is_lvalue_reference<T>,
                                   std::negation<std::is_const<std::remove_reference_t<T>>>>>,
    std::is_move_constructible<posted_t<T>>, std::is_destructible<posted_t<T>>,
    std::negation<std::is_abstract<posted_t<T>>>>;

// What a Poster's call takes: the stored type by value, or, where the
// Poster's own check fails, the parameter as it is, for one error only.
template <class T>
using poster_parameter_t = std::conditional_t<is_postable_v<T>, posted_t<T>, T>;

// A stored argument goes to the slot as an rvalue if the signature takes
// an rvalue reference, else as an lvalue.
template <class A, class Stored>
decltype(auto) pass_posted(Stored& stored)
{
    if constexpr (std::is_rvalue_reference_v<A>)
        return std::move(stored);
    else
        return static_cast<Stored&>(stored);
}

template <class Signature>
struct PosterCall;

template <class R, class... A>
struct PosterCall<R(A...)> {
    using Target = TypedPosterTarget<R(A...)>;

    template <class... Args>
    explicit PosterCall(Target* held, Args&&... args)
        : target(held), arguments(std::forward<Args>(args)...)
    {}

    void operator()() { call(std::index_sequence_for<A...>()); }

    template <std::size_t... I>
    void call(std::index_sequence<I...> /*unused*/)
    {
        target->slot(pass_posted<A>(std::get<I>(arguments))...);
    }

    Target* target;
    std::tuple<posted_t<A>...> arguments;
};

} // namespace detail

// A handle that posts calls of a Signal or a Slot to the queue that made
// it. Copied, called and destroyed on any thread: it touches only atomic
// counts and the queue's atomics (a mutex when the last poster goes), never
// the graph. A call copies (or moves) its arguments into the post and
// returns false, posting nothing, once the queue is gone; the posted call
// runs on the owning thread, and does nothing if its target died in the
// meantime.
template <class R, class... A>
class Poster<R(A...)> {
    static_assert(
        std::conjunction_v<std::negation<
            std::conjunction<std::is_lvalue_reference<A>,
                             std::negation<std::is_const<std::remove_reference_t<A>>>>>...>,
        "Zarn::Poster: cannot queue arguments of this type: a parameter is a non-const lvalue "
        "reference, and the posted call would write into a copy that nobody sees; take it by "
        "value or by const reference");
    static_assert(std::conjunction_v<std::is_move_constructible<detail::posted_t<A>>...,
                                     std::negation<std::is_abstract<detail::posted_t<A>>>...>,
                  "Zarn::Poster: cannot queue arguments of this type: an argument can be neither "
                  "copied nor moved into the post");

public:
    // The signature it is called with.
    using signature = R(A...);

    Poster() = default;

    // Another poster to the same target and queue.
    Poster(const Poster& other) : target_(other.target_)
    {
        if (target_)
            target_->hold();
    }

    // Takes the other's target; the other is empty.
    Poster(Poster&& other) noexcept : target_(std::exchange(other.target_, nullptr)) {}

    // Posts to the other's target instead.
    Poster& operator=(const Poster& other)
    {
        if (this != &other)
            Poster(other).swap(*this);
        return *this;
    }

    // Takes the other's target; the other is empty.
    Poster& operator=(Poster&& other) noexcept
    {
        if (this != &other)
            Poster(std::move(other)).swap(*this);
        return *this;
    }

    ~Poster()
    {
        if (target_)
            target_->drop();
    }

    // Posts "call the target with these arguments"; false if this poster is
    // empty or its queue is gone, the arguments then destroyed already.
    bool operator()(detail::poster_parameter_t<A>... args) const
    {
        if (!target_)
            return false;
        return target_->state->push(detail::PosterCall<R(A...)>(target_, std::move(args)...));
    }

    // True unless default-constructed or moved from.
    explicit operator bool() const { return target_ != nullptr; }

    // Exchanges the two posters' targets.
    void swap(Poster& other) noexcept { std::swap(target_, other.target_); }

private:
    friend class Queue;
    explicit Poster(detail::TypedPosterTarget<R(A...)>* target) : target_(target) {}

    detail::TypedPosterTarget<R(A...)>* target_ = nullptr;
};

// Calls posted from any thread, run by the thread that owns the queue (the
// thread of the graph) when it calls dispatch(). Posting takes no lock (but
// once per 63 posts) and, for calls that fit in a pooled block, allocates
// nothing once the queue is warm. Destroying the queue destroys the calls still
// posted, on the destroying thread, without running them, after the posts
// under way on other threads (and their on_post) are done: when it returns,
// nothing posted to the queue is alive.
class Queue {
public:
    Queue() : state_(new detail::QueueState) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    ~Queue()
    {
        state_->close();
        state_->release();
    }

    // Any thread: posts a callable that takes no arguments.
    template <class Function>
    void post(Function&& function)
    {
        using Stored = std::decay_t<Function>;
        static_assert(std::is_invocable_v<Stored&>,
                      "Zarn::Queue::post: the callable must be callable with no arguments");
        static_assert(std::is_constructible_v<Stored, Function&&>,
                      "Zarn::Queue::post: the callable can be neither copied nor moved into the "
                      "queue");
        if constexpr (std::is_same_v<Stored, Function>)
            state_->push(std::forward<Function>(function)); // an rvalue: moved in
        else
            state_->push(Stored(std::forward<Function>(function)));
    }

    // Any thread: posts a call whose result, or exception, comes back
    // through the future. A call destroyed unrun leaves a broken promise.
    template <class Function>
    auto invoke(Function&& function) -> std::future<std::invoke_result_t<std::decay_t<Function>&>>
    {
        using Stored = std::decay_t<Function>;
        using Result = std::invoke_result_t<Stored&>;
        struct Invocation {
            void operator()()
            {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        function();
                        promise.set_value();
                    } else {
                        promise.set_value(function());
                    }
                } catch (...) {
                    promise.set_exception(std::current_exception());
                }
            }
            Stored function;
            std::promise<Result> promise;
        };
        Invocation invocation{Stored(std::forward<Function>(function)), std::promise<Result>()};
        std::future<Result> result = invocation.promise.get_future();
        state_->push(std::move(invocation));
        return result;
    }

    // Owning thread: runs the calls posted before it began, in posting
    // order; calls posted meanwhile wait for the next dispatch. Returns how
    // many ran. A call that throws ends the dispatch with its exception and
    // the calls after it stay queued. Called from a posted call, it first
    // runs the calls that the outer dispatch has not run yet.
    std::size_t dispatch() { return state_->dispatch(); }

    // Owning thread: waits up to the timeout for a first post if none is
    // waiting, then dispatches.
    template <class Rep, class Period>
    std::size_t dispatch_for(const std::chrono::duration<Rep, Period>& timeout)
    {
        return state_->dispatch_for(timeout);
    }

    // Any thread: the calls posted and not yet run.
    [[nodiscard]] std::size_t pending() const { return state_->pending(); }

    // Any thread: a callback that a post runs, on the posting thread and
    // after the call is queued, when it finds no call waiting; for waking
    // an event loop. An empty function removes it. The queue's end waits
    // for a callback that runs, so it must not wait for the owning thread.
    void on_post(std::function<void()> callback) { state_->set_on_post(std::move(callback)); }

    // Owning thread: a Poster for a Signal (it emits the signal) or a Slot
    // (it calls the slot), of the target's own signature.
    template <class Target>
    auto poster(Target&& target)
    {
        if constexpr (detail::is_signal_v<Target>) {
            auto slot = target.slot();
            return make_poster<typename decltype(slot)::signature>(std::move(slot));
        } else if constexpr (detail::is_slot_v<Target>) {
            using Signature = typename std::decay_t<Target>::signature;
            return make_poster<Signature>(Slot<Signature>(std::forward<Target>(target)));
        } else {
            static_assert(detail::always_false<Target>,
                          "Zarn::Queue::poster: give a Zarn::Signal or a Zarn::Slot, or name the "
                          "signature, as in queue.poster<void(int)>(callable)");
            return Poster<void()>();
        }
    }

    // Owning thread: a Poster of the given signature, for anything that
    // Zarn::slot<Signature> takes.
    template <class Signature, class Target>
    Poster<Signature> poster(Target&& target)
    {
        return make_poster<Signature>(Zarn::slot<Signature>(std::forward<Target>(target)));
    }

private:
    template <class Signature>
    Poster<Signature> make_poster(Slot<Signature> slot)
    {
        auto* target = new detail::TypedPosterTarget<Signature>(state_, std::move(slot));
        state_->add_target(target);
        return Poster<Signature>(target);
    }

    detail::QueueState* state_;
};

} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
