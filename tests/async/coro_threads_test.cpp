// A wait through a queue hears an emission on another thread and resumes on
// the thread that drains the queue. Run under ThreadSanitizer.
#include "zarn/coro.h"
#include "zarn/zarn.h"

#include "task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using zarn_test::Task;

TEST(QueuedWaits, ResumeOnTheDrainingThreadAfterAnEmissionOnAnother)
{
    // The signal's graph is handed to the worker for each emission and back
    // for each new wait; the handshake orders the two.
    Zarn::Signal<void(int, std::string)> finished;
    Zarn::Queue queue;
    std::mutex mutex;
    std::condition_variable turn;
    int round_to_emit = 0;
    bool stop = false;
    std::thread worker([&] {
        for (int round = 1;; ++round) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                turn.wait(lock, [&] { return stop || round_to_emit == round; });
                if (stop)
                    return;
                finished(round, std::to_string(round)); // posts; the wait is done with the graph
            }
        }
    });

    const std::thread::id main_thread = std::this_thread::get_id();
    constexpr int rounds = 200;
    int resumed = 0;
    bool on_main = true;
    auto waiter = [&]() -> Task {
        for (int round = 1; round <= rounds; ++round) {
            auto started = [&] {
                const std::lock_guard<std::mutex> lock(mutex);
                round_to_emit = round;
            };
            auto next = Zarn::next(finished, queue);
            // The wait connects here, before the worker may emit.
            struct Start {
                decltype(next)& wait;
                decltype(started)& go;
                bool await_ready() { return false; }
                bool await_suspend(std::coroutine_handle<> handle)
                {
                    const bool suspended = wait.await_suspend(handle);
                    go();
                    return suspended;
                }
                auto await_resume() { return wait.await_resume(); }
            };
            auto values = co_await Start{next, started};
            {
                const std::lock_guard<std::mutex> lock(mutex); // the graph comes back
                on_main = on_main && std::this_thread::get_id() == main_thread;
                if (values && std::get<0>(*values) == round &&
                    std::get<1>(*values) == std::to_string(round))
                    ++resumed;
            }
        }
    };
    Task task = waiter();
    turn.notify_all();
    while (!task.done()) {
        queue.dispatch_for(std::chrono::milliseconds(10));
        turn.notify_all();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    turn.notify_all();
    worker.join();
    EXPECT_EQ(resumed, rounds);
    EXPECT_TRUE(on_main);
    EXPECT_EQ(finished.size(), 0u);
}

} // namespace
