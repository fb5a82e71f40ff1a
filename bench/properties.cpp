// Properties beside what they replace: reading and setting one without
// observers beside a plain member, and a chain and a fan of 1,000 bound
// properties brought up to date after one change beside hand-written
// signals and slots that do the same work (store a value computed from the
// one before, notify only on a change).
#include <benchmark/benchmark.h>

#include <zarn/zarn.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace {

// Number of bound properties, or of slots doing their work, in both the chains and the fans. The
// end checks depend on it too.
constexpr int kGraphSize = 1000;

struct PlainHolder {
    int value = 0;
};

void BM_Read_PlainMember(benchmark::State& state)
{
    PlainHolder holder;
    for (auto _ : state) {
        // Letting the address escape makes the compiler assume that value may have changed, so it
        // is read again each time instead of being folded to 0. The property's loop does the same,
        // to keep the overhead equal.
        benchmark::DoNotOptimize(&holder);
        benchmark::DoNotOptimize(holder.value);
    }
}
BENCHMARK(BM_Read_PlainMember);

void BM_Read_Property(benchmark::State& state)
{
    Zarn::Property<int> property;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&property);
        benchmark::DoNotOptimize(property.value());
    }
}
BENCHMARK(BM_Read_Property);

void BM_Set_PlainMember(benchmark::State& state)
{
    PlainHolder holder;
    int next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&holder);
        // The comparison mirrors a property's check for a change. Only the first pass finds the
        // values equal, 0 and 0; after that every pass stores.
        if (holder.value != next)
            holder.value = next;
        ++next;
        // Forces the store out to memory, so that successive writes cannot be merged into one.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Set_PlainMember);

void BM_Set_Property(benchmark::State& state)
{
    Zarn::Property<int> property;
    int next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&property);
        property.set(next++);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Set_Property);

// Each link holds the one before plus one.
void BM_Chain_Properties(benchmark::State& state)
{
    // Declared before the links so that it outlives them: the first binding refers to it.
    Zarn::Property<int> source;
    std::vector<std::unique_ptr<Zarn::Property<int>>> links;
    for (int i = 0; i < kGraphSize; ++i) {
        links.push_back(std::make_unique<Zarn::Property<int>>());
        // Refers to the property itself, not to the vector's slot. The unique_ptr keeps each
        // property at a fixed address while the vector grows, so the reference captured below
        // stays valid.
        const Zarn::Property<int>& before = i == 0 ? source : *links[i - 1];
        links.back()->bind([&before] { return before() + 1; });
    }
    int next = 0;
    for (auto _ : state)
        source.set(++next);
    // Link i holds the source plus i + 1, so the last one, i = 999, holds the source plus 1,000:
    // after three changes, 1,003. Checked outside the timed loop.
    if (links.back()->value() != next + kGraphSize)
        state.SkipWithError("the chain's end is wrong");
    state.counters["items"] = kGraphSize;
}
BENCHMARK(BM_Chain_Properties);

struct Link {
    int value = 0;
    Zarn::Signal<void(int)> changed;
    void take(int before)
    {
        if (value == before + 1)
            return;
        // Stored before notifying, so a slot that looks at this link sees the new value.
        value = before + 1;
        // Calls the next link's take before returning, so one change of the source nests 1,000
        // takes deep.
        changed(value);
    }
};

void BM_Chain_SignalsAndSlots(benchmark::State& state)
{
    Zarn::Signal<void(int)> source_changed;
    int source = 0;
    std::vector<std::unique_ptr<Link>> links;
    for (int i = 0; i < kGraphSize; ++i) {
        links.push_back(std::make_unique<Link>());
        Link* link = links.back().get();
        (i == 0 ? source_changed : links[i - 1]->changed).connect([link](int before) {
            link->take(before);
        });
    }
    int next = 0;
    for (auto _ : state) {
        source = ++next;
        source_changed(source);
    }
    if (links.back()->value != next + kGraphSize)
        state.SkipWithError("the chain's end is wrong");
    state.counters["items"] = kGraphSize;
}
BENCHMARK(BM_Chain_SignalsAndSlots);

// Each leaf holds the source plus its own offset.
void BM_Fan_Properties(benchmark::State& state)
{
    Zarn::Property<int> source;
    std::vector<std::unique_ptr<Zarn::Property<int>>> leaves;
    for (int i = 0; i < kGraphSize; ++i) {
        leaves.push_back(std::make_unique<Zarn::Property<int>>());
        // i is captured by value because the loop variable is gone when the binding is evaluated
        // again; source outlives the leaves and is captured by reference.
        leaves.back()->bind([&source, i] { return source() + i; });
    }
    int next = 0;
    for (auto _ : state)
        source.set(++next);
    // Offsets run from 0 to 999, so the last leaf is the source plus 999, one less than the
    // chain's end: 1,002 after three changes.
    if (leaves.back()->value() != next + kGraphSize - 1)
        state.SkipWithError("a leaf is wrong");
    state.counters["items"] = kGraphSize;
}
BENCHMARK(BM_Fan_Properties);

struct Leaf {
    int value = 0;
    int offset = 0;
    // No slot is connected to it in this benchmark, so each changed leaf pays for an emission that
    // reaches nobody.
    Zarn::Signal<void(int)> changed;
    void take(int source)
    {
        if (value == source + offset)
            return;
        value = source + offset;
        changed(value);
    }
};

void BM_Fan_SignalsAndSlots(benchmark::State& state)
{
    Zarn::Signal<void(int)> source_changed;
    int source = 0;
    std::vector<std::unique_ptr<Leaf>> leaves;
    for (int i = 0; i < kGraphSize; ++i) {
        leaves.push_back(std::make_unique<Leaf>());
        Leaf* leaf = leaves.back().get();
        // Set before the first emission, as take() computes from it. value stays 0 until then; the
        // first source is 1, so even the leaf with offset 0 sees a change.
        leaf->offset = i;
        source_changed.connect([leaf](int value) { leaf->take(value); });
    }
    int next = 0;
    for (auto _ : state) {
        source = ++next;
        source_changed(source);
    }
    if (leaves.back()->value != next + kGraphSize - 1)
        state.SkipWithError("a leaf is wrong");
    state.counters["items"] = kGraphSize;
}
BENCHMARK(BM_Fan_SignalsAndSlots);

} // namespace

BENCHMARK_MAIN();
