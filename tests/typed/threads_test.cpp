// Threads: a graph of signals, slots and objects is used by one thread at a
// time. These are the patterns that allows, without a queue: handing a graph
// to another thread between uses, graphs of their own per thread, and uses
// that a lock keeps apart. They must stay clean under ThreadSanitizer (the
// tsan preset) and under the debug library's checks.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Counter : Zarn::Object {
    int calls = 0;
    void add(int amount) { calls += amount; }
};

TEST(Threads, AGraphHandedToAnotherThreadBetweenUses)
{
    Zarn::Signal<void(int)> signal;
    auto counter = std::make_unique<Counter>();
    Zarn::Connection connection = signal.connect(*counter, &Counter::add);
    signal(1);

    // Starting and joining a thread order every use before and after it.
    std::thread([&] {
        signal(10);
        Zarn::Slot<void(int)> slot = Zarn::slot(*counter, &Counter::add);
        signal.connect(slot);
        signal(100);
        connection.disconnect();
    }).join();
    signal(1000);
    EXPECT_EQ(counter->calls, 1 + 10 + 2 * 100 + 1000);

    std::thread([&] { counter.reset(); }).join();
    EXPECT_TRUE(signal.empty());
    signal(1);
}

TEST(Threads, AGraphPassedBackAndForthThroughFutures)
{
    Zarn::Signal<void(int)> signal;
    int total = 0;
    signal.connect([&](int amount) { total += amount; });
    for (int round = 0; round < 20; ++round) {
        std::async(std::launch::async, [&] { signal(1); }).get();
        signal(1);
    }
    EXPECT_EQ(total, 40);
}

TEST(Threads, EachThreadWithAGraphOfItsOwn)
{
    std::vector<std::thread> threads;
    std::vector<int> totals(4, 0);
    for (std::size_t t = 0; t < totals.size(); ++t) {
        threads.emplace_back([&totals, t] {
            Zarn::Signal<void(int)> signal;
            Counter counter;
            Zarn::ScopedConnection scoped = signal.connect(counter, &Counter::add);
            for (int i = 0; i < 1000; ++i) {
                Zarn::Connection extra = signal.connect([](int) {});
                signal(1);
                extra.disconnect();
            }
            totals[t] = counter.calls;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(totals, std::vector<int>(4, 1000));
}

TEST(Threads, UsesKeptApartByOneLock)
{
    std::mutex graph;
    Zarn::Signal<void()> signal;
    int calls = 0;
    signal.connect([&] { ++calls; });
    auto work = [&] {
        for (int i = 0; i < 500; ++i) {
            const std::lock_guard<std::mutex> lock(graph);
            Zarn::Connection connection = signal.connect([&] { ++calls; });
            signal();
            connection.disconnect();
        }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(calls, 2 * 500 * 2);
}

} // namespace
