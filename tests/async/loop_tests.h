// The tests every loop integration passes, instantiated by each loop's test
// program with a kit that makes and turns its loop:
//   void start(Zarn::Queue&)   drive the queue;      void stop()  end the drive
//   void turn(milliseconds)    one turn, waiting up to the time for work
//   void end_loop()            destroy the loop (closing what it must first)
//   static constexpr bool has_loop, throws_out, posts_after_loop_end; name
#pragma once

#include <gtest/gtest.h>

#include "zarn/zarn.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zarn_test {

using namespace std::chrono_literals;

// Counts the posted calls alive, to show which ones were destroyed unrun.
struct CountedCall {
    // Both counters belong to the caller and must outlive every copy of the call, including those
    // still in a queue.
    explicit CountedCall(int* ran_into, std::atomic<int>* alive_count)
        : ran(ran_into), alive(alive_count)
    {
        ++*alive;
    }
    // With no move constructor declared, moves come here too, so each object adds one and its
    // destructor takes one away.
    CountedCall(const CountedCall& other) : ran(other.ran), alive(other.alive) { ++*alive; }
    ~CountedCall() { --*alive; }
    void operator()() const { ++*ran; }
    int* ran;
    // Atomic because a call can be built on a posting thread; `ran` is plain because calls run on
    // the thread that dispatches.
    std::atomic<int>* alive;
};

// Names the instantiations after their kit's loop.
struct KitName {
    template <class Kit>
    static std::string GetName(int /*unused*/)
    {
        return Kit::name;
    }
};

template <class Kit>
class LoopDrive : public ::testing::Test {
protected:
    // Turns the loop until `done` holds or 30 seconds pass. It reports no failure on a timeout, so
    // the caller must check the condition again.
    template <class Done>
    void turn_until(Done&& done)
    {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < give_up)
            kit.turn(10ms);
    }
    // A fixture member outlives the locals of the test body, so a queue declared in a test is
    // destroyed before the kit.
    Kit kit;
};

TYPED_TEST_SUITE_P(LoopDrive);

TYPED_TEST_P(LoopDrive, WakesOnAPostFromAnotherThreadAndRunsInOrderOnItsThread)
{
    Zarn::Queue queue;
    this->kit.start(queue);
    this->kit.turn(10ms); // the drive's first turn
    // A loop that waits with no deadline of its own wakes for the post.
    std::thread one([&] {
        // Gives the main thread time to be waiting in its turn before the post arrives.
        std::this_thread::sleep_for(20ms);
        queue.post([] {});
    });
    // The long limit makes the post, not the deadline, end the wait; the empty queue below shows
    // that the same turn ran the call.
    this->kit.turn(60s);
    one.join();
    EXPECT_EQ(queue.pending(), 0u);

    constexpr int count = 3000;
    std::vector<int> order;
    bool on_loop_thread = true;
    const auto loop_thread = std::this_thread::get_id();
    std::thread worker([&] {
        for (int i = 0; i < count; ++i) {
            // `order` needs no lock: the worker only posts, and the calls that write to it run on
            // the loop's thread.
            queue.post([&, i] {
                order.push_back(i);
                on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
            });
            // Pauses after calls 0, 500, 1000 and so on let the loop run dry, so later posts must
            // wake it again.
            if (i % 500 == 0)
                std::this_thread::sleep_for(1ms);
        }
    });
    this->turn_until([&] { return order.size() == count; });
    worker.join();
    ASSERT_EQ(order.size(), std::size_t{count});
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_TRUE(on_loop_thread);
    this->kit.stop();
    this->kit.end_loop();
}

TYPED_TEST_P(LoopDrive, RunsNothingOnceTheDriveIsGone)
{
    int ran = 0;
    std::atomic<int> alive{0};
    {
        Zarn::Queue queue;
        this->kit.start(queue);
        // Posted while driven, but the drive ends before a turn can run it.
        queue.post(CountedCall(&ran, &alive));
        this->kit.stop();
        for (int i = 0; i < 3; ++i)
            this->kit.turn(5ms);
        EXPECT_EQ(ran, 0);
        // The call is still queued: ending the drive neither ran nor destroyed it.
        EXPECT_EQ(alive, 1);
        // The queue is its own again.
        queue.post(CountedCall(&ran, &alive));
        EXPECT_EQ(queue.dispatch(), 2u);
        // Left unrun so that the queue's destructor has a call to destroy; `alive` falls to 0
        // while `ran` stays at 2.
        queue.post(CountedCall(&ran, &alive));
    }
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(alive, 0);
    this->kit.turn(5ms);
    this->kit.end_loop();
}

TYPED_TEST_P(LoopDrive, RunsNothingOnceTheQueueIsGone)
{
    int ran = 0;
    std::atomic<int> alive{0};
    auto queue = std::make_unique<Zarn::Queue>();
    this->kit.start(*queue);
    queue->post(CountedCall(&ran, &alive)); // wakes the loop
    // The drive is still in place, and the loop may already have been woken for a queue that no
    // longer exists.
    queue.reset();
    EXPECT_EQ(alive, 0);
    for (int i = 0; i < 3; ++i)
        this->kit.turn(5ms);
    EXPECT_EQ(ran, 0);
    this->kit.stop();
    this->kit.turn(5ms);
    this->kit.end_loop();
}

TYPED_TEST_P(LoopDrive, OutlivesItsLoop)
{
    if constexpr (!TypeParam::has_loop) {
        GTEST_SKIP() << "no loop object of its own";
    } else {
        int ran = 0;
        std::atomic<int> alive{0};
        Zarn::Queue queue;
        this->kit.start(queue);
        queue.post(CountedCall(&ran, &alive));
        // The loop goes first, so the drive is stopped afterwards without one.
        this->kit.end_loop();
        if constexpr (TypeParam::posts_after_loop_end) {
            std::thread late([&] { queue.post(CountedCall(&ran, &alive)); });
            late.join();
        }
        this->kit.stop();
        // The queue works by hand again and runs what it kept: the first call, plus the late one
        // where the kit allows it.
        queue.dispatch();
        EXPECT_EQ(ran, TypeParam::posts_after_loop_end ? 2 : 1);
    }
}

// The three pieces torn down, in each order, while another thread posts.
TYPED_TEST_P(LoopDrive, EndsInAnyOrderWhileAnotherThreadPosts)
{
    enum Piece { drive, queue, loop };
    const std::vector<std::vector<Piece>> orders = {
        {drive, queue, loop}, {queue, drive, loop}, {loop, drive, queue}, {loop, queue, drive}};
    for (const auto& order : orders) {
        // Such a loop cannot be closed first here, because the worker posts throughout the
        // teardown.
        if (order.front() == loop && !TypeParam::posts_after_loop_end)
            continue;
        SCOPED_TRACE(::testing::Message() << "first " << order[0] << ", then " << order[1]);
        // Each order needs a fresh kit, since the one before it has been torn down.
        TypeParam kit;
        std::atomic<bool> posting{true};
        int ran = 0;
        auto owned = std::make_unique<Zarn::Queue>();
        kit.start(*owned);
        // The poster is made on this thread and then belongs to the worker, which goes on calling
        // it after the queue is destroyed.
        std::thread worker([&, poster = owned->poster<void()>([&] { ++ran; })] {
            while (posting.load()) {
                poster();
                std::this_thread::yield();
            }
        });
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        // Lets more than 50 calls through first, so the teardown starts with posting and
        // dispatching well under way.
        while (ran <= 50 && std::chrono::steady_clock::now() < give_up)
            kit.turn(10ms);
        EXPECT_GT(ran, 50);
        bool drive_gone = false;
        for (Piece piece : order) {
            if (piece == drive) {
                kit.stop();
                drive_gone = true;
            } else if (piece == queue) {
                owned.reset();
            } else {
                kit.end_loop();
            }
            // Sampled after the piece is gone and before the next turn, so a call that runs too
            // late shows as a difference.
            const int before = ran;
            kit.turn(5ms);
            if (drive_gone || !owned) {
                EXPECT_EQ(ran, before); // nothing runs once the drive or the queue is gone
            }
        }
        posting = false;
        worker.join();
    }
}

TYPED_TEST_P(LoopDrive, RunsWhatAThrowLeftWithoutAnotherPost)
{
    if constexpr (!TypeParam::throws_out) {
        GTEST_SKIP() << "an exception cannot cross this loop";
    } else {
        Zarn::Queue queue;
        this->kit.start(queue);
        int ran = 0;
        // Thrown out of the dispatch and through turn(), leaving the second call queued.
        queue.post([] { throw 7; });
        queue.post([&] { ++ran; });
        bool thrown = false;
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!thrown && std::chrono::steady_clock::now() < give_up) {
            try {
                this->kit.turn(10ms);
            } catch (int) {
                thrown = true;
            }
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(ran, 0);
        // Nothing is posted after the throw, so the loop must still know by itself that a call
        // waits.
        this->turn_until([&] { return ran == 1; });
        EXPECT_EQ(ran, 1);
        this->kit.stop();
        this->kit.end_loop();
    }
}

TYPED_TEST_P(LoopDrive, EndsFromInsideACallItRuns)
{
    if constexpr (!TypeParam::has_loop) {
        GTEST_SKIP() << "a QueueFd has no loop of its own: fd_test.cpp ends one from inside a call";
    } else {
        Zarn::Queue queue;
        this->kit.start(queue);
        this->kit.turn(10ms);
        std::vector<int> ran;
        queue.post([&] {
            ran.push_back(1);
            // Ends the drive while its own dispatch is on the stack; the second call, already
            // taken, still runs.
            this->kit.stop();
        });
        queue.post([&] { ran.push_back(2); }); // taken by the same dispatch
        this->turn_until([&] { return !ran.empty(); });
        // Posted after the drive ended, so no turn runs it and it stays as the one pending call.
        queue.post([&] { ran.push_back(3); });
        for (int i = 0; i < 3; ++i)
            this->kit.turn(5ms);
        EXPECT_EQ(ran, (std::vector<int>{1, 2}));
        EXPECT_EQ(queue.pending(), 1u);
        this->kit.end_loop();
    }
}

// GoogleTest needs every TYPED_TEST_P of the suite named here before a loop's program can
// instantiate it, so a new test must be added to this list.
REGISTER_TYPED_TEST_SUITE_P(LoopDrive, WakesOnAPostFromAnotherThreadAndRunsInOrderOnItsThread,
                            RunsNothingOnceTheDriveIsGone, RunsNothingOnceTheQueueIsGone,
                            OutlivesItsLoop, EndsInAnyOrderWhileAnotherThreadPosts,
                            RunsWhatAThrowLeftWithoutAnotherPost, EndsFromInsideACallItRuns);

} // namespace zarn_test
