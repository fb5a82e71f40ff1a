// Zarn in asynchronous programs. A call posted from a worker thread and run
// on an asio loop, through a Zarn::Poster into a Zarn::Queue that
// Zarn::drive() drains on the loop, beside asio::post of the same call
// alone: the round trip of one call (latency), and a burst of calls
// (throughput, `items` per second). Then a coroutine awaiting a signal's
// next emission again and again (co_await Zarn::next, and the Emissions
// stream) beside the hand-written equivalent, a slot that breaks its own
// connection and connects the next one, and beside a slot that stays
// connected.
#include <benchmark/benchmark.h>

#include <zarn/coro.h>
#include <zarn/loops/asio.h>
#include <zarn/zarn.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <coroutine>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace bench {
namespace {

// An asio loop on a thread of its own, which also owns a queue driven on it,
// a signal and a Poster for it: the worker (the benchmark's thread) posts.
class LoopThread {
public:
    // By hand: the queue's on_post posts a dispatch to the loop, every time.
    explicit LoopThread(bool by_hand = false)
        : guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); })
    {
        std::promise<void> ready;
        asio::post(context_, [&, by_hand] {
            queue_.emplace();
            if (by_hand)
                queue_->on_post([this] { asio::post(context_, [this] { queue_->dispatch(); }); });
            else
                drive_ = Zarn::drive(*queue_, context_.get_executor());
            signal_.connect([this](int) { ran.fetch_add(1, std::memory_order_release); });
            poster_ = queue_->poster(signal_);
            ready.set_value();
        });
        ready.get_future().wait();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread()
    {
        std::promise<void> done;
        asio::post(context_, [&] {
            poster_ = {};
            queue_->on_post({});
            drive_.reset();
            queue_.reset();
            done.set_value();
        });
        done.get_future().wait();
        guard_.reset();
        thread_.join();
    }

    void post_through_zarn(int value) const { poster_(value); }
    void post_through_asio()
    {
        asio::post(context_, [this] { ran.fetch_add(1, std::memory_order_release); });
    }

    void wait_for(long count) const
    {
        while (ran.load(std::memory_order_acquire) < count) {
        }
    }

    std::atomic<long> ran{0};

private:
    asio::io_context context_{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::optional<Zarn::Queue> queue_;
    Zarn::Drive drive_;
    Zarn::Signal<void(int)> signal_;
    Zarn::Poster<void(int)> poster_;
    std::thread thread_;
};

template <bool ThroughZarn, bool ByHand = false>
void post_round_trip(benchmark::State& state)
{
    LoopThread loop(ByHand);
    long expected = 0;
    for (auto _ : state) {
        if constexpr (ThroughZarn)
            loop.post_through_zarn(1);
        else
            loop.post_through_asio();
        loop.wait_for(++expected);
    }
    state.SetItemsProcessed(state.iterations());
}

template <bool ThroughZarn>
void post_burst(benchmark::State& state)
{
    const long burst = state.range(0);
    LoopThread loop;
    long expected = 0;
    for (auto _ : state) {
        for (long i = 0; i < burst; ++i) {
            if constexpr (ThroughZarn)
                loop.post_through_zarn(1);
            else
                loop.post_through_asio();
        }
        expected += burst;
        loop.wait_for(expected);
    }
    state.SetItemsProcessed(state.iterations() * burst);
}

void BM_LoopRoundTrip_AsioPost(benchmark::State& state)
{
    post_round_trip<false>(state);
}
void BM_LoopRoundTrip_ZarnDrive(benchmark::State& state)
{
    post_round_trip<true>(state);
}
void BM_LoopRoundTrip_QueueOnPostByHand(benchmark::State& state)
{
    post_round_trip<true, true>(state);
}
void BM_LoopBurst_AsioPost(benchmark::State& state)
{
    post_burst<false>(state);
}
void BM_LoopBurst_ZarnDrive(benchmark::State& state)
{
    post_burst<true>(state);
}
BENCHMARK(BM_LoopRoundTrip_AsioPost)->UseRealTime();
BENCHMARK(BM_LoopRoundTrip_ZarnDrive)->UseRealTime();
BENCHMARK(BM_LoopRoundTrip_QueueOnPostByHand)->UseRealTime();
BENCHMARK(BM_LoopBurst_AsioPost)->Arg(1000)->UseRealTime();
BENCHMARK(BM_LoopBurst_ZarnDrive)->Arg(1000)->UseRealTime();

// A coroutine that is never finished: it lives as long as the benchmark.
struct Forever {
    struct promise_type {
        Forever get_return_object()
        {
            return Forever(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() { std::terminate(); }
    };
    explicit Forever(std::coroutine_handle<promise_type> frame) : handle(frame) {}
    Forever(Forever&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    Forever(const Forever&) = delete;
    Forever& operator=(const Forever&) = delete;
    ~Forever()
    {
        if (handle)
            handle.destroy();
    }
    std::coroutine_handle<promise_type> handle;
};

Forever await_each(Zarn::Signal<void(int)>& signal, long& sum)
{
    for (;;)
        sum += *co_await Zarn::next(signal);
}

Forever await_stream(Zarn::Emissions<void(int)>& events, long& sum)
{
    for (;;)
        sum += *co_await events.next();
}

// The hand-written form: state and continuation in a slot that breaks its
// own connection and connects the next wait. At the front, as next() does:
// a wait connected at the end would be reached by the emission that is
// running, and called again at once.
struct HandWritten {
    void wait()
    {
        connection = signal->connect_front([this](int value) {
            connection.disconnect();
            *sum += value;
            wait();
        });
    }
    Zarn::Signal<void(int)>* signal;
    long* sum;
    Zarn::Connection connection;
};

void BM_AwaitNext_Coroutine(benchmark::State& state)
{
    Zarn::Signal<void(int)> signal;
    long sum = 0;
    Forever waiting = await_each(signal, sum);
    for (auto _ : state)
        signal(1);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_AwaitNext_HandWrittenSlot(benchmark::State& state)
{
    Zarn::Signal<void(int)> signal;
    long sum = 0;
    HandWritten waiting{&signal, &sum, {}};
    waiting.wait();
    for (auto _ : state)
        signal(1);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_AwaitNext_EmissionsStream(benchmark::State& state)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Emissions events(signal);
    long sum = 0;
    Forever waiting = await_stream(events, sum);
    for (auto _ : state)
        signal(1);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_AwaitNext_ConnectedSlot(benchmark::State& state)
{
    Zarn::Signal<void(int)> signal;
    long sum = 0;
    signal.connect([&sum](int value) { sum += value; });
    for (auto _ : state)
        signal(1);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AwaitNext_Coroutine);
BENCHMARK(BM_AwaitNext_HandWrittenSlot);
BENCHMARK(BM_AwaitNext_EmissionsStream);
BENCHMARK(BM_AwaitNext_ConnectedSlot);

} // namespace
} // namespace bench

BENCHMARK_MAIN();
