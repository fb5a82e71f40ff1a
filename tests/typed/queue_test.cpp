// Zarn::Queue and Zarn::Poster on the owning thread: order, results,
// exceptions, destruction with calls pending, and what posters hold. The
// tests with worker threads are in queue_threads_test.cpp.
#include "counting.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

using zarn_test::Counted;
using zarn_test::Tally;

namespace {

static_assert(!std::is_copy_constructible_v<Zarn::Queue> &&
              !std::is_move_constructible_v<Zarn::Queue> &&
              !std::is_copy_assignable_v<Zarn::Queue> && !std::is_move_assignable_v<Zarn::Queue>);

// How many references the slot node behind a signal's slot() holds.
template <class Signal>
int node_count(const Signal& signal)
{
    return Zarn::core(signal).impl()->ref_count;
}

TEST(Queue, DispatchRunsWhatWasPostedBeforeItInPostingOrder)
{
    Zarn::Queue queue;
    std::vector<int> ran;
    queue.post([&] {
        ran.push_back(1);
        queue.post([&] { ran.push_back(3); }); // waits for the next dispatch
    });
    queue.post([&] { ran.push_back(2); });
    EXPECT_EQ(queue.pending(), 2u);
    EXPECT_EQ(queue.dispatch(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.pending(), 1u);
    EXPECT_EQ(queue.dispatch(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.dispatch(), 0u);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(Queue, PendingCountsTheCallsOfARunningDispatchNotYetRun)
{
    Zarn::Queue queue;
    std::vector<std::size_t> seen;
    for (int i = 0; i < 3; ++i)
        queue.post([&] { seen.push_back(queue.pending()); });
    queue.dispatch();
    EXPECT_EQ(seen, (std::vector<std::size_t>{2, 1, 0}));
}

TEST(Queue, SmallAndLargeCallablesAreMovedOrCopiedInAndDestroyedAfterTheirRun)
{
    Tally tally;
    Zarn::Queue queue;
    std::string log;
    {
        Counted small(tally, 1);
        queue.post([small, &log] { log += std::to_string(small.value()); }); // copied
        std::array<char, 200> large{};
        large[0] = '2';
        queue.post([large, marker = Counted(tally, 2), &log] { log += large[0]; });
        std::function<void()> function = [marker = Counted(tally, 3), &log] { log += '3'; };
        queue.post(std::move(function));
    }
    EXPECT_EQ(tally.live, 3);
    queue.dispatch();
    EXPECT_EQ(log, "123");
    EXPECT_EQ(tally.live, 0);
}

// A dispatch from inside a call runs the calls the outer one has not run
// yet, then the newer ones: the order holds, and a target released behind
// its calls is released after them.
TEST(Queue, ADispatchFromACallKeepsThePostingOrder)
{
    Zarn::Queue queue;
    std::vector<int> ran;
    Zarn::Signal<void(int)> signal;
    signal.connect([&](int value) { ran.push_back(value); });
    auto poster = std::make_unique<Zarn::Poster<void(int)>>(queue.poster(signal));
    queue.post([&] {
        ran.push_back(1);
        queue.post([&] { ran.push_back(4); });
        EXPECT_EQ(queue.dispatch(), 3u);
    });
    (*poster)(2);
    poster.reset(); // its release is posted behind the call
    queue.post([&] { ran.push_back(3); });
    EXPECT_EQ(queue.dispatch(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(node_count(signal), 1);
}

TEST(Queue, InvokeReturnsTheResultOrTheException)
{
    Zarn::Queue queue;
    std::future<int> answer = queue.invoke([] { return 42; });
    std::future<void> done = queue.invoke([] {});
    std::future<std::string> failed =
        queue.invoke([]() -> std::string { throw std::runtime_error("no"); });
    EXPECT_EQ(queue.dispatch(), 3u); // the exception goes to the future, not to dispatch
    EXPECT_EQ(answer.get(), 42);
    EXPECT_NO_THROW(done.get());
    EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(Queue, ACallThatThrowsEndsTheDispatchAndTheRestStayQueuedInOrder)
{
    Tally tally;
    Zarn::Queue queue;
    std::vector<int> ran;
    queue.post([&] { ran.push_back(1); });
    queue.post([&] {
        queue.post([&] { ran.push_back(4); }); // after the ones already queued
        throw std::runtime_error("call 2");
    });
    queue.post([&, marker = Counted(tally)] { ran.push_back(3); });
    EXPECT_THROW(queue.dispatch(), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    EXPECT_EQ(queue.pending(), 2u);
    EXPECT_EQ(tally.live, 1);
    EXPECT_EQ(queue.dispatch(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(tally.live, 0);
}

TEST(Queue, CallsAThrowLeftStayAheadOfWhatTheyPostAndDispatch)
{
    Zarn::Queue queue;
    std::vector<int> ran;
    queue.post([] { throw std::runtime_error("call 1"); });
    queue.post([&] {
        ran.push_back(2);
        queue.post([&] { ran.push_back(4); });
        queue.dispatch(); // runs 3, still queued, before 4
    });
    queue.post([&] { ran.push_back(3); });
    EXPECT_THROW(queue.dispatch(), std::runtime_error);
    queue.dispatch();
    EXPECT_EQ(ran, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(Queue, DestroyingTheQueueDestroysPendingCallsUnrunAndBreaksInvokesPromise)
{
    Tally tally;
    bool ran = false;
    std::future<int> answer;
    std::thread::id destroyed_on;
    struct NoteThread {
        std::thread::id* where;
        NoteThread(const NoteThread&) = delete;
        NoteThread(NoteThread&& other) noexcept : where(std::exchange(other.where, nullptr)) {}
        NoteThread& operator=(const NoteThread&) = delete;
        NoteThread& operator=(NoteThread&&) = delete;
        explicit NoteThread(std::thread::id* place) : where(place) {}
        ~NoteThread()
        {
            if (where)
                *where = std::this_thread::get_id();
        }
    };
    {
        Zarn::Queue queue;
        queue.post([&ran, marker = Counted(tally)] { ran = true; });
        queue.post([&ran, note = NoteThread(&destroyed_on)] { ran = true; });
        queue.post([&ran, large = std::array<char, 200>{}] { ran = !large.empty(); }); // on the heap
        answer = queue.invoke([] { return 1; });
        EXPECT_EQ(tally.live, 1);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(tally.live, 0);
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());
    try {
        answer.get();
        ADD_FAILURE() << "no exception";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

// Records what the queue reports as pending when the call is destroyed.
struct PendingWhenDestroyed {
    PendingWhenDestroyed(Zarn::Queue& target, std::vector<std::size_t>& seen)
        : queue(&target), log(&seen)
    {}
    PendingWhenDestroyed(PendingWhenDestroyed&& other) noexcept
        : queue(other.queue), log(std::exchange(other.log, nullptr))
    {}
    PendingWhenDestroyed& operator=(PendingWhenDestroyed&&) = delete;
    ~PendingWhenDestroyed()
    {
        if (log)
            log->push_back(queue->pending());
    }
    void operator()() const {}

    Zarn::Queue* queue;
    std::vector<std::size_t>* log;
};

// The queue's end takes every call off before it destroys them unrun: none
// is pending any more, however many ran before.
TEST(Queue, CallsDestroyedByTheQueuesEndSeeNothingPending)
{
    std::vector<std::size_t> seen;
    {
        Zarn::Queue queue;
        for (int i = 0; i < 3; ++i)
            queue.post([] {});
        EXPECT_EQ(queue.dispatch(), 3u);
        queue.post(PendingWhenDestroyed(queue, seen));
        queue.post(PendingWhenDestroyed(queue, seen));
        EXPECT_EQ(queue.pending(), 2u);
    }
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 0}));
}

TEST(Queue, ACallMayDestroyTheQueueAndTheRestIsDestroyedUnrun)
{
    Tally tally;
    std::optional<Zarn::Queue> queue(std::in_place);
    std::vector<int> ran;
    Zarn::Signal<void(int)> signal;
    signal.connect([&](int value) { ran.push_back(value); });
    Zarn::Poster<void(int)> poster = queue->poster(signal);
    queue->post([&] { ran.push_back(1); });
    queue->post([&] { queue.reset(); });
    queue->post([&, marker = Counted(tally)] { ran.push_back(3); });
    poster(4);
    Zarn::Queue& alive = *queue;
    EXPECT_EQ(alive.dispatch(), 2u);
    EXPECT_FALSE(queue);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    EXPECT_EQ(tally.live, 0);
    EXPECT_FALSE(poster(5)); // the queue is gone
    EXPECT_EQ(node_count(signal), 1);
}

TEST(Queue, OnPostRunsWhenAPostFindsTheQueueEmpty)
{
    Zarn::Queue queue;
    int wakes = 0;
    queue.on_post([&] { ++wakes; });
    queue.post([] {});
    queue.post([] {});
    EXPECT_EQ(wakes, 1);
    queue.dispatch();
    queue.post([] {});
    EXPECT_EQ(wakes, 2);
    queue.on_post({});
    queue.dispatch();
    queue.post([] {});
    EXPECT_EQ(wakes, 2);
}

TEST(Queue, DispatchForWaitsForAFirstPostOrTheTimeout)
{
    Zarn::Queue queue;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.dispatch_for(std::chrono::milliseconds(20)), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

    int ran = 0;
    queue.post([&] { ++ran; });
    EXPECT_EQ(queue.dispatch_for(std::chrono::hours(1)), 1u); // something waits: no wait
    EXPECT_EQ(ran, 1);

    // Calls that a throw left queued are waiting too: no wait either.
    queue.post([] { throw std::runtime_error("first"); });
    queue.post([&] { ++ran; });
    EXPECT_THROW(queue.dispatch(), std::runtime_error);
    EXPECT_EQ(queue.dispatch_for(std::chrono::hours(24)), 1u);
    EXPECT_EQ(ran, 2);
}

// The release of a target whose last poster went is the queue's own
// bookkeeping: the queue still reads empty to posts, waits and counts.
TEST(Queue, AReleasedTargetLeavesTheQueueEmpty)
{
    Zarn::Queue queue;
    Zarn::Signal<void()> signal;
    int wakes = 0;
    queue.on_post([&] { ++wakes; });
    queue.poster(signal) = {}; // its release is now posted
    EXPECT_EQ(node_count(signal), 2);
    EXPECT_EQ(queue.pending(), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.dispatch_for(std::chrono::milliseconds(20)), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(node_count(signal), 1); // released by that dispatch all the same

    queue.poster(signal) = {};
    queue.post([] {});
    EXPECT_EQ(wakes, 1); // the post found no call waiting
    EXPECT_EQ(queue.dispatch(), 1u);
    EXPECT_EQ(node_count(signal), 1);
}

// A timeout may be any duration, up to the largest of its type: such a wait
// lasts until a post (from a worker here), and one of zero or less is none.
TEST(Queue, DispatchForTakesAnyTimeout)
{
    Zarn::Queue queue;
    queue.post([] {});
    EXPECT_EQ(queue.dispatch_for(std::chrono::hours::max()), 1u); // a call waits: no wait
    for (auto timeout : {std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(-1),
                         std::chrono::nanoseconds::min()})
        EXPECT_EQ(queue.dispatch_for(timeout), 0u);
    EXPECT_EQ(queue.dispatch_for(std::chrono::hours::min()), 0u);

    const auto dispatched_after_a_post = [&queue](auto timeout) {
        std::thread worker([&queue] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            queue.post([] {});
        });
        const std::size_t ran = queue.dispatch_for(timeout);
        worker.join();
        return ran;
    };
    EXPECT_EQ(dispatched_after_a_post(std::chrono::hours::max()), 1u);
    EXPECT_EQ(dispatched_after_a_post(std::chrono::milliseconds::max()), 1u);
    EXPECT_EQ(dispatched_after_a_post(std::chrono::nanoseconds::max()), 1u);
    EXPECT_EQ(dispatched_after_a_post(std::chrono::duration<double>::max()), 1u);
    EXPECT_EQ(dispatched_after_a_post(std::chrono::hours(24 * 365 * 100)), 1u); // a deadline
}

TEST(Poster, TheQueueLetsGoOfEachSlotOnceWhicheverPosterGoesFirst)
{
    Tally tally;
    {
        Zarn::Queue queue;
        std::optional<Zarn::Poster<void()>> older(queue.poster<void()>([marker = Counted(tally)] {}));
        Zarn::Poster<void()> newer = queue.poster<void()>([marker = Counted(tally)] {});
        older.reset(); // not the newest of the queue's posters
        queue.dispatch();
        EXPECT_EQ(tally.live, 1);
    }
    EXPECT_EQ(tally.live, 0);
}

TEST(Poster, EmitsASignalOrCallsASlotOnDispatch)
{
    Zarn::Queue queue;
    std::vector<int> calls;
    Zarn::Signal<void(int)> progress;
    progress.connect([&](int value) { calls.push_back(value); });
    Zarn::Poster<void(int)> from_signal = queue.poster(progress);
    Zarn::Poster<void(int)> from_slot =
        queue.poster(Zarn::slot([&](int value) { calls.push_back(-value); }));
    Zarn::Poster<void(long)> named = queue.poster<void(long)>(
        [&](long value) { calls.push_back(static_cast<int>(value) * 10); });
    EXPECT_TRUE(from_signal(1));
    EXPECT_TRUE(from_slot(2));
    EXPECT_TRUE(named(3));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(queue.dispatch(), 3u);
    EXPECT_EQ(calls, (std::vector<int>{1, -2, 30}));
    EXPECT_FALSE(Zarn::Poster<void(int)>()(1)); // an empty poster posts nothing
}

TEST(Poster, ArgumentsAreCopiedOrMovedInAtPostingTime)
{
    Tally tally;
    Zarn::Queue queue;
    std::vector<int> seen;
    std::string text = "before";
    Zarn::Signal<void(const std::string&, const Counted&)> by_reference;
    by_reference.connect([&](const std::string& value, const Counted& counted) {
        seen.push_back(static_cast<int>(value.size()));
        seen.push_back(counted.value());
    });
    Zarn::Signal<void(std::unique_ptr<int> &&)> by_rvalue;
    by_rvalue.connect([&](std::unique_ptr<int>&& owned) {
        std::unique_ptr<int> taken = std::move(owned);
        seen.push_back(*taken);
    });

    auto post_reference = queue.poster(by_reference);
    auto post_rvalue = queue.poster(by_rvalue);
    {
        Counted counted(tally, 7);
        post_reference(text, counted); // copies, as the caller's may change or die
        text = "after the post";
        EXPECT_EQ(tally.copies, 1);
    }
    post_rvalue(std::make_unique<int>(8));
    EXPECT_EQ(tally.live, 1);
    queue.dispatch();
    EXPECT_EQ(seen, (std::vector<int>{6, 7, 8}));
    EXPECT_EQ(tally.live, 0);
}

TEST(Poster, ACallWhoseTargetDiedBeforeDispatchDoesNothing)
{
    Zarn::Queue queue;
    std::vector<int> calls;
    auto signal = std::make_unique<Zarn::Signal<void(int)>>();
    signal->connect([&](int value) { calls.push_back(value); });
    auto widget = std::make_unique<zarn_test::Widget>(calls, 5);
    Zarn::Poster<void(int)> to_signal = queue.poster(*signal);
    Zarn::Poster<void(int)> to_widget =
        queue.poster(Zarn::slot(*widget, &zarn_test::Widget::record));
    Zarn::Poster<void(int)> to_tracked =
        queue.poster(Zarn::track(*widget, [&](int value) { calls.push_back(value * 100); }));
    EXPECT_TRUE(to_signal(1));
    EXPECT_TRUE(to_widget(2));
    EXPECT_TRUE(to_tracked(3));
    signal.reset();
    widget.reset();
    EXPECT_TRUE(to_signal(4)); // still posts: the death is seen on the owning thread
    EXPECT_EQ(queue.dispatch(), 4u);
    EXPECT_TRUE(calls.empty());
}

// The slot a poster targets is released on the owning side: when the last
// poster and posted call are gone, by the next dispatch; else with the queue.
TEST(Poster, TheTargetIsReleasedOnTheOwningSide)
{
    Tally tally;
    auto queue = std::make_unique<Zarn::Queue>();
    Zarn::Signal<void(int)> signal;
    {
        Zarn::Poster<void(int)> poster = queue->poster(signal);
        EXPECT_EQ(node_count(signal), 2);
        Zarn::Poster<void(int)> copy = poster;
        poster(1);
        EXPECT_EQ(node_count(signal), 2); // posters and calls do not count the node
    }
    EXPECT_EQ(node_count(signal), 2); // the posted call still holds the target
    EXPECT_EQ(queue->pending(), 1u);
    EXPECT_EQ(queue->dispatch(), 1u);
    EXPECT_EQ(node_count(signal), 1); // released by the last call, after its run

    std::thread([poster = queue->poster(signal)]() mutable {
        poster = {}; // the last poster, gone on another thread
    }).join();
    EXPECT_EQ(node_count(signal), 2);
    EXPECT_EQ(queue->pending(), 0u); // the queue's own release call is not counted
    EXPECT_EQ(queue->dispatch(), 0u);
    EXPECT_EQ(node_count(signal), 1);

    Zarn::Poster<void(int)> survivor = queue->poster(Zarn::slot([marker = Counted(tally)](int) {}));
    Zarn::Poster<void(int)> outlived = queue->poster(signal);
    EXPECT_EQ(tally.live, 1);
    queue.reset();
    EXPECT_EQ(tally.live, 0); // released with the queue, though a poster remains
    EXPECT_EQ(node_count(signal), 1);
    EXPECT_FALSE(survivor(1));
    Zarn::Poster<void(int)> copied = survivor;
    EXPECT_FALSE(copied(2));
}

TEST(Poster, ReleasesPostedBeforeTheQueueDiesAreCarriedOutByIt)
{
    Tally tally;
    auto queue = std::make_unique<Zarn::Queue>();
    {
        auto poster = queue->poster(Zarn::slot([marker = Counted(tally)](int) {}));
        poster(1);
    }
    EXPECT_EQ(tally.live, 1);
    queue.reset();
    EXPECT_EQ(tally.live, 0);
}

// The last call of a target whose posters are gone destroys the queue: the
// target goes with the queue while its slot is still running.
TEST(Poster, ACallOfTheTargetMayDestroyTheQueue)
{
    auto queue = std::make_unique<Zarn::Queue>();
    int calls = 0;
    {
        auto poster = queue->poster<void()>([&] {
            ++calls;
            queue.reset();
        });
        poster();
        poster();
    }
    Zarn::Queue* alive = queue.get();
    EXPECT_EQ(alive->dispatch(), 1u);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(queue);
}

// A poster posts the call and drops what the target returns; swap
// exchanges targets.
TEST(Poster, DropsTheResultAndSwapsTargets)
{
    Zarn::Queue queue;
    std::vector<int> calls;
    Zarn::Signal<int(int)> doubled;
    doubled.connect([&](int value) {
        calls.push_back(2 * value);
        return 2 * value;
    });
    Zarn::Poster<int(int)> to_doubled = queue.poster(doubled);
    Zarn::Poster<int(int)> to_negated = queue.poster<int(int)>([&](int value) {
        calls.push_back(-value);
        return -value;
    });
    static_assert(std::is_same_v<decltype(to_doubled(1)), bool>);
    to_doubled.swap(to_negated);
    EXPECT_TRUE(to_doubled(1));
    EXPECT_TRUE(to_negated(2));
    EXPECT_EQ(queue.dispatch(), 2u);
    EXPECT_EQ(calls, (std::vector<int>{-1, 4}));
}

TEST(Poster, CopiesAndMovesShareOneTarget)
{
    Zarn::Queue queue;
    std::vector<int> calls;
    Zarn::Signal<void(int)> signal;
    signal.connect([&](int value) { calls.push_back(value); });
    Zarn::Poster<void(int)> first = queue.poster(signal);
    Zarn::Poster<void(int)> second;
    second = first;
    Zarn::Poster<void(int)> third(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_FALSE(first(0));
    second = std::move(third);
    EXPECT_TRUE(second(1));
    const Zarn::Poster<void(int)>& same = second;
    second = same;
    EXPECT_TRUE(second(2));
    queue.dispatch();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    second = Zarn::Poster<void(int)>();
    queue.dispatch();
    EXPECT_EQ(node_count(signal), 1);
}

} // namespace
