// Signal/slot scenarios, run side by side for every implementation in
// peers.h, both generators and N in {16, 256, 4096}. Each benchmark reports
// the counter `items`: what its time is divided by to give the per-item
// figure (signals, connections, observers or slots). Scenarios that need
// set-up between measured sections time those sections by hand, so that the
// set-up is left out; each measured section is at least a few microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>

#include "peers.h"
#include "rng.h"

namespace bench {
namespace {

constexpr std::size_t kMinSignalsPerIteration = std::size_t{1} << 14;
constexpr std::size_t kMaxLiveSignals = std::size_t{1} << 20;
constexpr std::size_t kMinSlotsPerIteration = std::size_t{1} << 12;

// Uninitialised room for `capacity` objects, constructed and destroyed one
// by one, so that no scenario measures the allocation of its own arrays.
template <class T>
class Storage {
public:
    explicit Storage(std::size_t capacity)
        : memory_(std::allocator<T>().allocate(capacity)), capacity_(capacity)
    {}
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() { std::allocator<T>().deallocate(memory_, capacity_); }

    T& construct(std::size_t i) { return *::new (static_cast<void*>(memory_ + i)) T(); }
    void destroy(std::size_t i) { memory_[i].~T(); }
    T& operator[](std::size_t i) { return memory_[i]; }
    T* data() { return memory_; }

private:
    T* memory_;
    std::size_t capacity_;
};

template <class Function>
double seconds_of(Function&& function)
{
    const auto start = std::chrono::steady_clock::now();
    function();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

template <class Rng>
Rng make_rng()
{
    return Rng(0x5eed);
}

std::size_t slot_count(const benchmark::State& state)
{
    return static_cast<std::size_t>(state.range(0));
}

// Enough groups of N slots that a measured section is long against the clock.
std::size_t group_count(std::size_t slots)
{
    return std::max<std::size_t>(1, kMinSlotsPerIteration / slots);
}

void report_items(benchmark::State& state, std::size_t items_per_iteration)
{
    state.counters["items"] = static_cast<double>(items_per_iteration);
}

// N*N empty signals, or at least kMinSignalsPerIteration; never more than
// kMaxLiveSignals alive at once.
template <class Peer>
void construct_empty(benchmark::State& state)
{
    using Subject = typename Peer::Subject;
    const std::size_t n = slot_count(state);
    const std::size_t total = std::max(n * n, kMinSignalsPerIteration);
    const std::size_t live = std::min(total, kMaxLiveSignals);
    Storage<Subject> signals(live);
    for (auto _ : state) {
        double elapsed = 0;
        for (std::size_t done = 0; done < total; done += live) {
            elapsed += seconds_of([&] {
                for (std::size_t i = 0; i < live; ++i)
                    signals.construct(i);
                benchmark::DoNotOptimize(signals.data());
                benchmark::ClobberMemory();
            });
            for (std::size_t i = 0; i < live; ++i)
                signals.destroy(i);
        }
        state.SetIterationTime(elapsed);
    }
    report_items(state, total);
}

template <class Peer>
void destroy_empty(benchmark::State& state)
{
    using Subject = typename Peer::Subject;
    const std::size_t n = slot_count(state);
    const std::size_t total = std::max(n * n, kMinSignalsPerIteration);
    const std::size_t live = std::min(total, kMaxLiveSignals);
    Storage<Subject> signals(live);
    for (auto _ : state) {
        double elapsed = 0;
        for (std::size_t done = 0; done < total; done += live) {
            for (std::size_t i = 0; i < live; ++i)
                signals.construct(i);
            benchmark::DoNotOptimize(signals.data());
            benchmark::ClobberMemory();
            elapsed += seconds_of([&] {
                for (std::size_t i = 0; i < live; ++i)
                    signals.destroy(i);
                benchmark::ClobberMemory();
            });
        }
        state.SetIterationTime(elapsed);
    }
    report_items(state, total);
}

// Groups of one fresh signal and N fresh Foos; the connections are measured.
template <class Peer>
void connect(benchmark::State& state)
{
    using Subject = typename Peer::Subject;
    using Foo = typename Peer::Foo;
    const std::size_t n = slot_count(state);
    const std::size_t groups = group_count(n);
    Storage<Subject> signals(groups);
    Storage<Foo> foos(groups * n);
    for (auto _ : state) {
        for (std::size_t g = 0; g < groups; ++g)
            signals.construct(g);
        for (std::size_t i = 0; i < groups * n; ++i)
            foos.construct(i);
        const double elapsed = seconds_of([&] {
            for (std::size_t g = 0; g < groups; ++g)
                for (std::size_t k = 0; k < n; ++k)
                    Peer::connect(signals[g], foos[g * n + k]);
        });
        for (std::size_t i = 0; i < groups * n; ++i)
            foos.destroy(i);
        for (std::size_t g = 0; g < groups; ++g)
            signals.destroy(g);
        state.SetIterationTime(elapsed);
    }
    report_items(state, groups * n);
}

// N connected Foos destroyed in the order they were connected; each takes
// its connection with it.
template <class Peer>
void destroy_foos(benchmark::State& state)
{
    using Subject = typename Peer::Subject;
    using Foo = typename Peer::Foo;
    const std::size_t n = slot_count(state);
    const std::size_t groups = group_count(n);
    Storage<Subject> signals(groups);
    Storage<Foo> foos(groups * n);
    for (auto _ : state) {
        for (std::size_t g = 0; g < groups; ++g) {
            Subject& subject = signals.construct(g);
            for (std::size_t k = 0; k < n; ++k)
                Peer::connect(subject, foos.construct(g * n + k));
        }
        const double elapsed = seconds_of([&] {
            for (std::size_t i = 0; i < groups * n; ++i)
                foos.destroy(i);
            benchmark::ClobberMemory();
        });
        for (std::size_t g = 0; g < groups; ++g)
            signals.destroy(g);
        state.SetIterationTime(elapsed);
    }
    report_items(state, groups * n);
}

// Fresh Foos connected to signals that live for the whole benchmark and have
// seen N observers come and go before.
template <class Peer>
void reconnect(benchmark::State& state)
{
    using Subject = typename Peer::Subject;
    using Foo = typename Peer::Foo;
    const std::size_t n = slot_count(state);
    const std::size_t groups = group_count(n);
    Storage<Subject> signals(groups);
    Storage<Foo> foos(groups * n);
    for (std::size_t g = 0; g < groups; ++g)
        signals.construct(g);
    auto connect_all = [&] {
        for (std::size_t g = 0; g < groups; ++g)
            for (std::size_t k = 0; k < n; ++k)
                Peer::connect(signals[g], foos[g * n + k]);
    };
    auto construct_foos = [&] {
        for (std::size_t i = 0; i < groups * n; ++i)
            foos.construct(i);
    };
    auto destroy_foos = [&] {
        for (std::size_t i = 0; i < groups * n; ++i)
            foos.destroy(i);
    };
    construct_foos();
    connect_all();
    destroy_foos();
    for (auto _ : state) {
        construct_foos();
        const double elapsed = seconds_of(connect_all);
        destroy_foos();
        state.SetIterationTime(elapsed);
    }
    for (std::size_t g = 0; g < groups; ++g)
        signals.destroy(g);
    report_items(state, groups * n);
}

template <class Peer, class Rng>
void emit(benchmark::State& state)
{
    using Subject = typename Peer::Subject;
    using Foo = typename Peer::Foo;
    const std::size_t n = slot_count(state);
    Subject subject;
    Storage<Foo> foos(n);
    for (std::size_t k = 0; k < n; ++k)
        Peer::connect(subject, foos.construct(k));
    Rng rng = make_rng<Rng>();
    for (auto _ : state)
        Peer::emit(subject, rng);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < n; ++k)
        sum += foos[k].value;
    benchmark::DoNotOptimize(sum);
    for (std::size_t k = 0; k < n; ++k)
        foos.destroy(k);
    report_items(state, n);
}

// A signal and N Foos created, connected, emitted once and destroyed, the
// Foos in the reverse order of their creation as a scope would, then the
// signal.
template <class Peer, class Rng>
void combined(benchmark::State& state)
{
    using Subject = typename Peer::Subject;
    using Foo = typename Peer::Foo;
    const std::size_t n = slot_count(state);
    Storage<Subject> signal(1);
    Storage<Foo> foos(n);
    Rng rng = make_rng<Rng>();
    std::uint64_t sum = 0;
    for (auto _ : state) {
        Subject& subject = signal.construct(0);
        for (std::size_t k = 0; k < n; ++k)
            Peer::connect(subject, foos.construct(k));
        Peer::emit(subject, rng);
        sum += foos[0].value;
        for (std::size_t k = n; k-- > 0;)
            foos.destroy(k);
        signal.destroy(0);
    }
    benchmark::DoNotOptimize(sum);
    report_items(state, n);
}

// An emission over N slots where every 8th slot disconnects itself. Every
// slot must run exactly once, and the leavers not at all in a second
// emission; between measured emissions the signals and Foos are rebuilt so
// that every emission starts from the same list.
template <class Peer, class Rng>
void emit_self_disconnect(benchmark::State& state)
{
    using Subject = typename Peer::Subject;
    using Foo = typename Peer::LeavingFoo;
    const std::size_t n = slot_count(state);
    const std::size_t groups = group_count(n);
    Storage<Subject> signals(groups);
    Storage<Foo> foos(groups * n);
    auto build = [&] {
        for (std::size_t g = 0; g < groups; ++g) {
            Subject& subject = signals.construct(g);
            for (std::size_t k = 0; k < n; ++k) {
                Foo& foo = foos.construct(g * n + k);
                foo.leaves = k % 8 == 7;
                Peer::connect_leaving(subject, foo);
            }
        }
    };
    auto tear_down = [&] {
        for (std::size_t i = 0; i < groups * n; ++i)
            foos.destroy(i);
        for (std::size_t g = 0; g < groups; ++g)
            signals.destroy(g);
    };
    auto emit_all = [&](Rng& rng) {
        for (std::size_t g = 0; g < groups; ++g)
            Peer::emit(signals[g], rng);
    };
    auto runs_are = [&](std::uint32_t leaver_runs, std::uint32_t stayer_runs) {
        for (std::size_t i = 0; i < groups * n; ++i)
            if (foos[i].runs != (foos[i].leaves ? leaver_runs : stayer_runs))
                return false;
        return true;
    };
    Rng rng = make_rng<Rng>();
    build();
    for (auto _ : state) {
        const double elapsed = seconds_of([&] { emit_all(rng); });
        state.SetIterationTime(elapsed);
        const bool once = runs_are(1, 1);
        emit_all(rng);
        if (!once || !runs_are(1, 2)) {
            state.SkipWithError("a slot ran other than once, or a leaver ran again");
            break;
        }
        tear_down();
        build();
    }
    tear_down();
    report_items(state, groups * n);
}

#if defined(ZARN_BENCH_HAVE_ZARN)
// Connecting into interleaved groups (connection i into group i % 64) of a
// signal that holds N connections already: the time of one grouped connect
// against the list's length.
void connect_grouped(benchmark::State& state)
{
    const std::size_t n = slot_count(state);
    constexpr int kGroups = 64;
    constexpr std::size_t kMeasured = 1024;
    for (auto _ : state) {
        Zarn::Signal<void()> signal;
        for (std::size_t i = 0; i < n; ++i)
            signal.connect(Zarn::group(static_cast<int>(i % kGroups)), [] {});
        const double elapsed = seconds_of([&] {
            for (std::size_t i = 0; i < kMeasured; ++i)
                signal.connect(Zarn::group(static_cast<int>((i * 7) % kGroups)), [] {});
        });
        state.SetIterationTime(elapsed);
    }
    report_items(state, kMeasured);
}
#endif

constexpr std::int64_t kSizes[] = {16, 256, 4096};

template <template <class> class... Peers>
struct PeerList {};

using BenchmarkFunction = void (*)(benchmark::State&);

struct Entry {
    const char* peer;
    BenchmarkFunction function;
};

// Every peer for one N runs next to the others, so that drift in the
// machine's speed touches them alike.
template <class Rng>
void register_scenario(const char* scenario, bool manual_time, std::initializer_list<Entry> entries)
{
    for (std::int64_t n : kSizes)
        for (const Entry& entry : entries) {
            const std::string name =
                std::string(scenario) + "/" + RngName<Rng>::value + "/" + entry.peer;
            benchmark::internal::Benchmark* b =
                benchmark::RegisterBenchmark(name.c_str(), entry.function);
            b->Arg(n);
            if (manual_time)
                b->UseManualTime();
        }
}

#if defined(ZARN_BENCH_HAVE_ZARN)
#define ZARN_BENCH_ZARN_PEERS , ZarnPeer, ZarnKnownMethodPeer
#else
#define ZARN_BENCH_ZARN_PEERS
#endif
#if defined(ZARN_BENCH_HAVE_NANO)
#define ZARN_BENCH_NANO_PEER , NanoPeer
#else
#define ZARN_BENCH_NANO_PEER
#endif
#if defined(ZARN_BENCH_HAVE_SIGSLOT)
#define ZARN_BENCH_SIGSLOT_PEER , SigslotPeer
#else
#define ZARN_BENCH_SIGSLOT_PEER
#endif
#if defined(ZARN_BENCH_HAVE_BOOST)
#define ZARN_BENCH_BOOST_PEER , BoostPeer
#else
#define ZARN_BENCH_BOOST_PEER
#endif
#define ZARN_BENCH_PEERS                                                                           \
    RawPeer, FunctionPeer ZARN_BENCH_ZARN_PEERS ZARN_BENCH_NANO_PEER ZARN_BENCH_SIGSLOT_PEER        \
        ZARN_BENCH_BOOST_PEER

template <class Rng, template <class> class... Peers>
void register_all(PeerList<Peers...>)
{
    register_scenario<Rng>("construct_empty", true,
                           {{Peers<Rng>::name, &construct_empty<Peers<Rng>>}...});
    register_scenario<Rng>("destroy_empty", true,
                           {{Peers<Rng>::name, &destroy_empty<Peers<Rng>>}...});
    register_scenario<Rng>("connect", true, {{Peers<Rng>::name, &connect<Peers<Rng>>}...});
    register_scenario<Rng>("destroy_foos", true,
                           {{Peers<Rng>::name, &destroy_foos<Peers<Rng>>}...});
    register_scenario<Rng>("reconnect", true, {{Peers<Rng>::name, &reconnect<Peers<Rng>>}...});
    register_scenario<Rng>("emit", false, {{Peers<Rng>::name, &emit<Peers<Rng>, Rng>}...});
    register_scenario<Rng>("combined", false, {{Peers<Rng>::name, &combined<Peers<Rng>, Rng>}...});
    register_scenario<Rng>("emit_self_disconnect", true,
                           {{Peers<Rng>::name, &emit_self_disconnect<Peers<Rng>, Rng>}...});
}

} // namespace
} // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    register_all<SplitMix64>(PeerList<ZARN_BENCH_PEERS>{});
    register_all<std::mt19937>(PeerList<ZARN_BENCH_PEERS>{});
#if defined(ZARN_BENCH_HAVE_ZARN)
    for (std::int64_t n : {4000, 32000})
        benchmark::RegisterBenchmark("connect_grouped/none/zarn", &connect_grouped)
            ->Arg(n)
            ->UseManualTime();
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
