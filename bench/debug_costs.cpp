// What the debug library's bookkeeping costs: a connect and its disconnect,
// and an emission over eight slots, against the same work done by hand
// (raw). Built against whichever library the configuration links: run it
// in a release and a debug build and compare the ratios to raw.
#include <benchmark/benchmark.h>

#include <zarn/zarn.h>

#include <array>
#include <cstddef>

namespace {

int total = 0;

void add(int value)
{
    total += value;
}

struct Window : Zarn::Object {
    int sum = 0;
    void add(int value) { sum += value; }
};

constexpr std::size_t slots_per_signal = 8;

void raw_calls(benchmark::State& state)
{
    std::array<void (*)(int), slots_per_signal> functions{};
    functions.fill(&add);
    benchmark::DoNotOptimize(functions);
    for (auto _ : state) {
        for (auto* function : functions)
            function(1);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * slots_per_signal));
}
BENCHMARK(raw_calls);

void emit_functions(benchmark::State& state)
{
    Zarn::Signal<void(int)> signal;
    for (std::size_t i = 0; i < slots_per_signal; ++i)
        signal.connect([](int value) { add(value); });
    for (auto _ : state)
        signal(1);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * slots_per_signal));
}
BENCHMARK(emit_functions);

void connect_callable(benchmark::State& state)
{
    Zarn::Signal<void(int)> signal;
    for (auto _ : state) {
        Zarn::Connection connection = signal.connect([](int value) { add(value); });
        connection.disconnect();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(connect_callable);

void connect_method(benchmark::State& state)
{
    Zarn::Signal<void(int)> signal;
    Window window;
    for (auto _ : state) {
        Zarn::Connection connection = signal.connect(window, &Window::add);
        connection.disconnect();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(connect_method);

// The raw counterpart of a connect: a heap node made and freed.
void raw_allocation(benchmark::State& state)
{
    for (auto _ : state) {
        auto* node = new std::array<void*, 8>();
        benchmark::DoNotOptimize(node);
        delete node;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(raw_allocation);

} // namespace

BENCHMARK_MAIN();
