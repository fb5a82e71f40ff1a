// Queues and the dispatcher: a void(int) event handed from posting threads
// to the thread that owns a signal, through Zarn::Poster, Zarn::Queue::post
// and the queue that programs write by hand (a std::mutex, a
// std::condition_variable and a std::deque<std::function<void()>> drained by
// swapping); then Zarn::Dispatcher's publish against emitting the per-type
// signal directly, and enqueue plus update. Each benchmark reports `items`
// (events per iteration) and, for the queues, `allocs_per_event`: calls of
// operator new on every thread, divided by the events; the queues across
// threads also report `cpu_ns_per_event`, the CPU time of every thread of
// the process per event, which a loaded machine disturbs less than the
// wall-clock time.
#include <benchmark/benchmark.h>

#include <zarn/zarn.h>

#include "../tests/support/replaced_new.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Allocation counting: each thread counts its own, and hands the count in
// when its part of an iteration is done, so that counting costs no shared
// cache line.
thread_local std::size_t thread_allocations = 0;
std::atomic<std::size_t> handed_in_allocations{0};

void hand_in_allocations()
{
    handed_in_allocations.fetch_add(std::exchange(thread_allocations, 0));
}

} // namespace

void* replaced_new::allocate(std::size_t size, std::size_t alignment)
{
    ++thread_allocations;
    return from_heap(size, alignment);
}

void replaced_new::deallocate(void* memory) noexcept
{
    std::free(memory);
}

namespace bench {
namespace {

double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr int kEventsPerIteration = 1 << 16;

// Items per iteration, as a counter and as the rate Google Benchmark reports.
void report_items(benchmark::State& state, std::size_t iterations, int items)
{
    state.counters["items"] = items;
    state.SetItemsProcessed(static_cast<std::int64_t>(iterations) * items);
}

// What users write by hand.
class HandWrittenQueue {
public:
    void post(std::function<void()> call)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        posted_.notify_one();
    }

    // Waits up to the timeout for a call, then runs everything taken.
    std::size_t dispatch_for(std::chrono::milliseconds timeout)
    {
        std::deque<std::function<void()>> taken;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            posted_.wait_for(lock, timeout, [this] { return !calls_.empty(); });
            taken.swap(calls_);
        }
        for (auto& call : taken)
            call();
        return taken.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> calls_;
};

// The owning thread's side: one signal with one slot that adds the event.
struct Receiver {
    Receiver()
    {
        progress.connect([this](int value) {
            sum += value;
            ++received;
        });
    }
    Zarn::Signal<void(int)> progress;
    long long sum = 0;
    int received = 0;
};

enum class Way { poster, post, hand_written };

// Posting threads wait at a start line; the time runs from their start
// until the owning thread has emitted every event.
template <Way way>
void post_and_dispatch(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int per_thread = kEventsPerIteration / threads;
    const int events = per_thread * threads;
    Zarn::Queue queue;
    HandWrittenQueue hand_written;
    Receiver receiver;
    Zarn::Poster<void(int)> poster = queue.poster(receiver.progress);
    std::size_t allocations = 0;
    std::size_t iterations = 0;
    double cpu_seconds = 0;

    for (auto _ : state) {
        receiver.received = 0;
        std::atomic<bool> go{false};
        std::vector<std::thread> posting;
        for (int t = 0; t < threads; ++t) {
            posting.emplace_back([&, t] {
                while (!go.load(std::memory_order_acquire)) {
                }
                thread_allocations = 0;
                for (int i = 0; i < per_thread; ++i) {
                    const int value = t + i;
                    if constexpr (way == Way::poster) {
                        poster(value);
                    } else if constexpr (way == Way::post) {
                        queue.post([&receiver, value] { receiver.progress(value); });
                    } else {
                        hand_written.post([&receiver, value] { receiver.progress(value); });
                    }
                }
                hand_in_allocations();
            });
        }
        handed_in_allocations = 0;
        thread_allocations = 0;
        const double cpu_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        while (receiver.received < events) {
            if constexpr (way == Way::hand_written)
                hand_written.dispatch_for(std::chrono::milliseconds(1));
            else
                queue.dispatch_for(std::chrono::milliseconds(1));
        }
        const auto stop = std::chrono::steady_clock::now();
        hand_in_allocations();
        for (auto& thread : posting)
            thread.join();
        cpu_seconds += process_cpu_seconds() - cpu_start;
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        allocations += handed_in_allocations.load();
        ++iterations;
    }
    benchmark::DoNotOptimize(receiver.sum);
    report_items(state, iterations, events);
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations) / static_cast<double>(iterations * events);
    state.counters["cpu_ns_per_event"] =
        cpu_seconds * 1e9 / static_cast<double>(iterations * events);
}

// One thread posts a batch and dispatches it: the queue's own cost, with
// no other thread to contend with.
template <Way way>
void post_then_dispatch_one_thread(benchmark::State& state)
{
    constexpr int batch = 256;
    Zarn::Queue queue;
    HandWrittenQueue hand_written;
    Receiver receiver;
    Zarn::Poster<void(int)> poster = queue.poster(receiver.progress);
    std::size_t allocations = 0;
    std::size_t iterations = 0;
    for (auto _ : state) {
        thread_allocations = 0;
        for (int i = 0; i < batch; ++i) {
            if constexpr (way == Way::poster)
                poster(i);
            else if constexpr (way == Way::post)
                queue.post([&receiver, i] { receiver.progress(i); });
            else
                hand_written.post([&receiver, i] { receiver.progress(i); });
        }
        if constexpr (way == Way::hand_written)
            hand_written.dispatch_for(std::chrono::milliseconds(0));
        else
            queue.dispatch();
        allocations += thread_allocations;
        ++iterations;
    }
    benchmark::DoNotOptimize(receiver.sum);
    report_items(state, iterations, batch);
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations) / static_cast<double>(iterations * batch);
}

struct KeyPressed {
    int code;
};

struct Collision {
    int a;
    int b;
};

struct Tick {
    long frame;
};

struct Spawned {
    int id;
};

constexpr int kEventsPerBatch = 256;

void emit_signal_directly(benchmark::State& state)
{
    Zarn::Signal<void(const KeyPressed&)> signal;
    long long sum = 0;
    signal.connect([&sum](const KeyPressed& key) { sum += key.code; });
    for (auto _ : state)
        for (int i = 0; i < kEventsPerBatch; ++i)
            signal.emit(KeyPressed{i});
    benchmark::DoNotOptimize(sum);
    report_items(state, static_cast<std::size_t>(state.iterations()), kEventsPerBatch);
}

void dispatcher_publish(benchmark::State& state)
{
    Zarn::Dispatcher bus;
    long long sum = 0;
    bus.on<KeyPressed>([&sum](const KeyPressed& key) { sum += key.code; });
    bus.on<Collision>([&sum](const Collision& hit) { sum += hit.a; }); // another type exists
    for (auto _ : state)
        for (int i = 0; i < kEventsPerBatch; ++i)
            bus.publish(KeyPressed{i});
    benchmark::DoNotOptimize(sum);
    report_items(state, static_cast<std::size_t>(state.iterations()), kEventsPerBatch);
}

// Enqueues a batch of events, of one type or of four in turn, and delivers
// them with one update.
void dispatcher_enqueue_update(benchmark::State& state)
{
    const bool four_types = state.range(0) == 4;
    Zarn::Dispatcher bus;
    long long sum = 0;
    bus.on<KeyPressed>([&sum](const KeyPressed& key) { sum += key.code; });
    bus.on<Collision>([&sum](const Collision& hit) { sum += hit.a; });
    bus.on<Tick>([&sum](const Tick& tick) { sum += tick.frame; });
    bus.on<Spawned>([&sum](const Spawned& spawned) { sum += spawned.id; });
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerBatch; ++i) {
            if (!four_types) {
                bus.enqueue(KeyPressed{i});
                continue;
            }
            switch (i % 4) {
            case 0:
                bus.enqueue(KeyPressed{i});
                break;
            case 1:
                bus.enqueue(Collision{i, i});
                break;
            case 2:
                bus.enqueue(Tick{i});
                break;
            default:
                bus.enqueue(Spawned{i});
                break;
            }
        }
        bus.update();
    }
    benchmark::DoNotOptimize(sum);
    report_items(state, static_cast<std::size_t>(state.iterations()), kEventsPerBatch);
}

BENCHMARK(post_and_dispatch<Way::poster>)->Name("queue/poster")->Arg(1)->Arg(4)->UseManualTime();
BENCHMARK(post_and_dispatch<Way::post>)->Name("queue/post")->Arg(1)->Arg(4)->UseManualTime();
BENCHMARK(post_and_dispatch<Way::hand_written>)
    ->Name("queue/hand_written")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime();
BENCHMARK(post_then_dispatch_one_thread<Way::poster>)->Name("queue_one_thread/poster");
BENCHMARK(post_then_dispatch_one_thread<Way::post>)->Name("queue_one_thread/post");
BENCHMARK(post_then_dispatch_one_thread<Way::hand_written>)->Name("queue_one_thread/hand_written");
BENCHMARK(emit_signal_directly)->Name("dispatcher/emit_signal_directly");
BENCHMARK(dispatcher_publish)->Name("dispatcher/publish");
BENCHMARK(dispatcher_enqueue_update)->Name("dispatcher/enqueue_update")->Arg(1)->Arg(4);

} // namespace
} // namespace bench

BENCHMARK_MAIN();
