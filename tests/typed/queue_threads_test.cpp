// Zarn::Queue and Zarn::Poster with worker threads: several posting
// threads, posters copied and destroyed on both sides, and queues and
// targets destroyed while posts are in flight. Run under ThreadSanitizer by
// the tsan preset; here the graph must only ever be touched by the thread
// that owns the queue.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Counts live instances from any thread.
struct AtomicTally {
    std::atomic<int> live{0};
};

// The copy constructor is declared by hand, so there is no implicit move: moving a Marker copies
// it, and the source stays counted until it is destroyed. Both constructors add one and the
// destructor takes one off, so live is the number of Markers in existence.
class Marker {
public:
    explicit Marker(AtomicTally& tally) : tally_(&tally) { ++tally_->live; }
    Marker(const Marker& other) : tally_(other.tally_) { ++tally_->live; }
    Marker& operator=(const Marker&) = delete;
    ~Marker() { --tally_->live; }

private:
    AtomicTally* tally_;
};

constexpr int kWorkers = 4;
constexpr int kPostsPerWorker = 5000;

// Posting threads that post without end would outrun the owning thread
// (each dispatch then meets a longer list): past a first burst, they pause
// between posts.
void pace(int posted)
{
    // Steps up to 2000 run at full speed. From 2001 on each call sleeps at least 50 microseconds,
    // which holds a thread to at most 20,000 steps a second.
    if (posted > 2000)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

TEST(QueueThreads, SeveralPostingThreadsKeepEachThreadsOrder)
{
    Zarn::Queue queue;
    std::atomic<int> wakes{0};
    queue.on_post([&] { ++wakes; });
    // Sized up front and filled only by queued calls, which run on the dispatching thread, so the
    // inner vectors need no lock.
    std::vector<std::vector<int>> received(kWorkers);
    Zarn::Signal<void(int, int)> progress;
    progress.connect([&](int worker, int step) { received[worker].push_back(step); });
    Zarn::Poster<void(int, int)> poster = queue.poster(progress);

    // Each worker writes only its own element, and the joins come before the reads.
    std::vector<std::future<int>> answers(kWorkers);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker, poster] {
            for (int step = 0; step < kPostsPerWorker; ++step) {
                // Odd steps go through the poster and even ones through post(), so the order check
                // below covers both routes interleaved within one thread.
                if (step % 2)
                    EXPECT_TRUE(poster(worker, step));
                else
                    queue.post([&received, worker, step] { received[worker].push_back(step); });
            }
            answers[worker] = queue.invoke([worker] { return worker; });
        });
    }
    std::size_t total = 0;
    // Recounted from zero after each dispatch, until 4 * 5000 = 20000 steps have arrived. The
    // invoke calls are not part of this count.
    while (total < static_cast<std::size_t>(kWorkers * kPostsPerWorker)) {
        total = 0;
        queue.dispatch_for(std::chrono::milliseconds(1));
        for (const auto& steps : received)
            total += steps.size();
    }
    for (auto& worker : workers)
        worker.join();
    // A worker posts its invoke after its last step, so that call may still be queued when the
    // loop ends. Without this dispatch the get() below could block forever.
    queue.dispatch();
    for (const auto& steps : received) {
        ASSERT_EQ(steps.size(), static_cast<std::size_t>(kPostsPerWorker));
        for (int step = 0; step < kPostsPerWorker; ++step)
            ASSERT_EQ(steps[step], step);
    }
    int sum = 0;
    for (auto& answer : answers)
        sum += answer.get();
    EXPECT_EQ(sum, 0 + 1 + 2 + 3);
    // The number of wakes depends on how posts and dispatches interleave; only the first post is
    // certain to find the queue empty.
    EXPECT_GE(wakes.load(), 1);
}

// A post from another thread wakes a dispatch_for that sleeps: a lost
// wake-up would leave it asleep for an hour (and the test would time out).
TEST(QueueThreads, APostWakesASleepingDispatch)
{
    Zarn::Queue queue;
    Zarn::Signal<void(int)> signal;
    int received = 0;
    signal.connect([&](int) { ++received; });
    Zarn::Poster<void(int)> poster = queue.poster(signal);
    for (int round = 0; round < 200; ++round) {
        std::thread worker([poster, round] {
            // Odd rounds delay the post by 0 to 120 microseconds, for example 9 % 7 * 20 = 40 in
            // round 9, so that it lands at varying moments around the start of the wait. Even
            // rounds post at once.
            if (round % 2)
                std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 20));
            poster(round);
        });
        std::size_t ran = 0;
        // A return that ran nothing just waits again. Each round posts once, so the count that
        // ends the loop must be exactly 1.
        while (ran == 0)
            ran = queue.dispatch_for(std::chrono::hours(1));
        EXPECT_EQ(ran, 1u);
        worker.join();
    }
    EXPECT_EQ(received, 200);
}

TEST(QueueThreads, PostersCopiedAndDestroyedOnBothSides)
{
    AtomicTally tally;
    std::atomic<bool> stop{false};
    int calls = 0;
    {
        Zarn::Queue queue;
        // All copies of the poster share this one slot, so its single Marker keeps live at 1
        // however many copies the workers make.
        Zarn::Poster<void(int)> poster =
            queue.poster(Zarn::slot([&calls, marker = Marker(tally)](int) { ++calls; }));
        std::vector<std::thread> workers;
        for (int worker = 0; worker < kWorkers; ++worker) {
            workers.emplace_back([poster, &stop] {
                int posted = 0;
                // Both conditions must be met before a worker ends, so each has posted at least
                // 1000 calls however early stop is set. The lower bound on calls, 4 * 1000, rests
                // on this.
                while (!stop.load() || posted < 1000) {
                    Zarn::Poster<void(int)> copy = poster; // copied and dropped here
                    if (copy(posted))
                        ++posted;
                    pace(posted);
                    Zarn::Poster<void(int)> moved = std::move(copy);
                    moved = poster;
                }
            });
        }
        std::vector<Zarn::Poster<void(int)>> owner_side;
        for (int round = 0; round < 200; ++round) {
            owner_side.push_back(poster);
            // Drops the oldest copy in rounds 0, 3, ... 198, so posters also die on this side
            // while the workers copy theirs. Of 200 copies, 133 are left at the end.
            if (round % 3 == 0)
                owner_side.erase(owner_side.begin());
            queue.dispatch();
        }
        stop = true;
        for (auto& worker : workers)
            worker.join();
        owner_side.clear();
        poster = {};
        EXPECT_EQ(tally.live.load(), 1); // held until the owning thread lets go
        // Runs the calls still queued and then lets go of the target, which takes the slot's
        // Marker with it.
        queue.dispatch();
        EXPECT_EQ(tally.live.load(), 0);
        EXPECT_GE(calls, kWorkers * 1000);
    }
    EXPECT_EQ(tally.live.load(), 0);
}

TEST(QueueThreads, TheQueueDestroyedWhilePostsAreInFlight)
{
    for (int round = 0; round < 20; ++round) {
        AtomicTally tally;
        std::atomic<int> refused{0};
        std::vector<std::thread> workers;
        {
            auto queue = std::make_unique<Zarn::Queue>();
            // The argument is stored with each posted call, so a call that is run, refused or
            // destroyed unrun must give its Marker back for the tally to end at zero.
            Zarn::Signal<void(const Marker&)> signal;
            int calls = 0;
            signal.connect([&](const Marker&) { ++calls; });
            Zarn::Poster<void(const Marker&)> poster = queue->poster(signal);
            Zarn::Poster<void()> counted = queue->poster<void()>([&] { ++calls; });
            for (int worker = 0; worker < kWorkers; ++worker) {
                workers.emplace_back([poster, counted, &tally, &refused] {
                    // Posts until the queue is gone, then once more.
                    for (int posted = 0; poster(Marker(tally)) && counted(); ++posted)
                        pace(posted);
                    EXPECT_FALSE(poster(Marker(tally)));
                    ++refused;
                });
            }
            // Zero to 19 dispatches come first, so the queue ends at a different point of the
            // workers' posting in each round.
            for (int i = 0; i < round; ++i)
                queue->dispatch();
            // Must come before the end of the block: signal and calls die there, and no call may
            // run against them while the workers still hold posters.
            queue.reset(); // pending calls destroyed here, workers still posting
        }
        for (auto& worker : workers)
            worker.join();
        EXPECT_EQ(refused.load(), kWorkers);
        EXPECT_EQ(tally.live.load(), 0);
    }
}

// Every post that returned true is run or destroyed by the queue's end, and
// one that returned false has destroyed its arguments: once the posting
// threads have seen the queue gone (they still hold their posters), nobody
// but the test owns an argument. Small calls go in pooled blocks, the large
// ones (with a payload) on the heap.
TEST(QueueThreads, TheQueuesEndLeavesNoPostedArgumentBehind)
{
    using Payload = std::array<char, 64>;
    for (int round = 0; round < 200; ++round) {
        const auto shared = std::make_shared<int>(round);
        std::vector<std::shared_ptr<int>> own(kWorkers); // one per worker, posted by it alone
        for (auto& argument : own)
            argument = std::make_shared<int>(round);
        std::atomic<int> posting{0};
        std::atomic<int> refused{0};
        std::atomic<bool> let_go{false};
        std::vector<std::thread> workers;
        {
            auto queue = std::make_unique<Zarn::Queue>();
            Zarn::Signal<void(std::shared_ptr<int>, std::shared_ptr<int>)> small;
            Zarn::Signal<void(std::shared_ptr<int>, std::shared_ptr<int>, Payload)> large;
            int calls = 0;
            small.connect(
                [&](const std::shared_ptr<int>&, const std::shared_ptr<int>&) { ++calls; });
            large.connect([&](const std::shared_ptr<int>&, const std::shared_ptr<int>&,
                              const Payload&) { ++calls; });
            auto to_small = queue->poster(small);
            auto to_large = queue->poster(large);
            for (int worker = 0; worker < kWorkers; ++worker) {
                workers.emplace_back([&, worker, to_small, to_large] {
                    const std::shared_ptr<int>& mine = own[worker];
                    for (int posted = 0;; ++posted) {
                        const bool accepted =
                            worker % 2 ? to_large(shared, mine, Payload()) : to_small(shared, mine);
                        if (!accepted)
                            break;
                        if (posted == 0)
                            ++posting;
                        if (posted > 200)
                            std::this_thread::yield();
                    }
                    ++refused;
                    while (!let_go.load())
                        std::this_thread::yield();
                });
            }
            while (posting.load() < kWorkers)
                std::this_thread::yield();
            for (int i = 0; i < round % 4; ++i)
                queue->dispatch();
            queue.reset(); // the workers still posting
        }
        while (refused.load() < kWorkers)
            std::this_thread::yield();
        EXPECT_EQ(shared.use_count(), 1) << "round " << round;
        for (const auto& argument : own)
            EXPECT_EQ(argument.use_count(), 1) << "round " << round;
        let_go = true;
        for (auto& worker : workers)
            worker.join();
        if (HasFailure())
            break;
    }
}

// on_post runs inside the post: the queue's end waits for one in progress,
// and none starts after it.
TEST(QueueThreads, OnPostNeverRunsAfterTheQueuesEnd)
{
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> gone{false};
        std::atomic<int> late{0};
        std::atomic<int> posting{0};
        std::vector<std::thread> workers;
        {
            auto queue = std::make_unique<Zarn::Queue>();
            queue->on_post([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                if (gone.load())
                    ++late;
            });
            Zarn::Poster<void()> poster = queue->poster<void()>([] {});
            for (int worker = 0; worker < kWorkers; ++worker) {
                // Bounded, so that a scheduler that runs the workers alone
                // (valgrind's) does not fill memory before the owner runs.
                workers.emplace_back([&posting, poster] {
                    for (int posted = 0; posted < 20000 && poster(); ++posted)
                        if (posted == 0)
                            ++posting;
                });
            }
            while (posting.load() < kWorkers)
                queue->dispatch();
            queue->dispatch();
            queue.reset();
            gone = true;
        }
        for (auto& worker : workers)
            worker.join();
        EXPECT_EQ(late.load(), 0) << "round " << round;
    }
}

// The release that a target's last poster posts is not a call: a dispatch
// asleep before it still wakes for the next post.
TEST(QueueThreads, AReleaseDoesNotHideTheNextPostFromASleepingDispatch)
{
    Zarn::Queue queue;
    Zarn::Signal<void()> signal;
    for (int round = 0; round < 5; ++round) {
        std::thread worker([&queue, poster = queue.poster(signal)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            poster = {}; // the last poster
            queue.post([] {});
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(queue.dispatch_for(std::chrono::seconds(10)), 1u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        worker.join();
    }
}

// pending() from another thread counts the calls at one moment: with 64
// posted and none but the first started (it ends the count's watch), it
// reads 64 or 63 whatever the dispatch is doing.
TEST(QueueThreads, PendingReadDuringADispatchCountsTheCallsWaiting)
{
    constexpr int kRounds = 20000;
    constexpr std::size_t kCalls = 64;
    Zarn::Queue queue;
    std::atomic<int> armed{0}; // the round whose calls are posted, none started
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const int before = armed.load();
            const std::size_t seen = queue.pending();
            if (before != 0 && armed.load() == before && seen != kCalls && seen != kCalls - 1)
                ++wrong;
        }
    });
    for (int round = 1; round <= kRounds && wrong.load() == 0; ++round) {
        queue.post([&armed] { armed = 0; });
        for (std::size_t i = 1; i < kCalls; ++i)
            queue.post([] {});
        armed = round;
        EXPECT_EQ(queue.dispatch(), kCalls);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

// No lock is held while a call runs: a call may wait for a thread that
// sets on_post, posts and counts. on_post runs on the posting thread.
TEST(QueueThreads, ACallMayWaitForAThreadThatUsesTheQueue)
{
    Zarn::Queue queue;
    std::vector<int> got;
    Zarn::Poster<void(int)> poster =
        queue.poster<void(int)>([&got](int value) { got.push_back(value); });
    std::thread::id woken_on;
    std::thread::id worker_id;
    queue.post([&] {
        std::thread worker([&] {
            worker_id = std::this_thread::get_id();
            queue.on_post([&woken_on] { woken_on = std::this_thread::get_id(); });
            EXPECT_TRUE(poster(1)); // the dispatch took the stack: this post wakes
            queue.post([&got] { got.push_back(2); });
            EXPECT_EQ(queue.pending(), 2u);
        });
        worker.join();
    });
    EXPECT_EQ(queue.dispatch(), 1u);
    EXPECT_EQ(woken_on, worker_id);
    EXPECT_EQ(queue.dispatch(), 2u);
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(QueueThreads, TargetsDestroyedWhilePostsAreInFlight)
{
    struct Widget : Zarn::Object {
        void hit(int) { ++hits; }
        int hits = 0;
    };
    Zarn::Queue queue;
    auto signal = std::make_unique<Zarn::Signal<void(int)>>();
    auto widget = std::make_unique<Widget>();
    bool dead = false;
    int after_death = 0;
    signal->connect([&](int) { after_death += dead ? 1 : 0; });
    Zarn::Poster<void(int)> to_signal = queue.poster(*signal);
    Zarn::Poster<void(int)> to_widget = queue.poster(Zarn::slot(*widget, &Widget::hit));
    Zarn::Poster<void(int)> to_tracked =
        queue.poster(Zarn::track(*widget, [&](int) { after_death += dead ? 1 : 0; }));
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        // Copies the three posters into each worker, so no worker touches the signal or the widget
        // themselves, which the owning thread destroys during the posting.
        workers.emplace_back([=, &stop] {
            for (int step = 0; !stop.load(); ++step) {
                if (!to_signal(step) || !to_widget(step) || !to_tracked(step))
                    ADD_FAILURE() << "the queue is alive";
                pace(step);
            }
        });
    }
    for (int round = 0; round < 50; ++round)
        queue.dispatch_for(std::chrono::milliseconds(1));
    EXPECT_GT(widget->hits, 0);
    // Set before the targets go, so that a lambda called from here on would count itself in
    // after_death. Dispatch runs on this thread, so a plain bool is enough.
    dead = true;
    signal.reset();
    widget.reset();
    for (int round = 0; round < 50; ++round)
        queue.dispatch_for(std::chrono::milliseconds(1));
    stop = true;
    for (auto& worker : workers)
        worker.join();
    // Runs what was posted after the last round, so the late calls to dead targets are checked
    // too.
    queue.dispatch();
    EXPECT_EQ(after_death, 0);
}

} // namespace
