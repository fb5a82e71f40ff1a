// Large worlds: a million connections on one signal, ten thousand tracked
// objects on a hundred signals, emissions nested a thousand deep and a chain
// of a thousand adaptors. Each test checks which slots ran and that every
// node, callable and object is freed at the end; none of them is timed.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include "../support/live_blocks.h"

#include <algorithm>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

// Every operator new of the process, the library's nodes included, is
// counted.
using zarn_test::live_blocks;

namespace {

// Counts the callables that the library keeps inside slot nodes.
struct Probe {
    static inline long live = 0;
    Probe() { ++live; }
    Probe(const Probe&) { ++live; }
    Probe& operator=(const Probe&) = default;
    ~Probe() { --live; }
};

struct Receiver : Zarn::Object {
    static inline long live = 0;
    int id;
    std::vector<int>* calls;
    Receiver(int id, std::vector<int>* calls) : id(id), calls(calls) { ++live; }
    ~Receiver() override { --live; }
    void on(int) { ++(*calls)[static_cast<std::size_t>(id)]; }
};

class StressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        blocks_before = live_blocks;
        probes_before = Probe::live;
    }

    // Everything the test made is gone once its locals are.
    void expect_all_freed() const
    {
        EXPECT_EQ(Probe::live, probes_before);
        EXPECT_EQ(Receiver::live, 0);
        EXPECT_EQ(live_blocks, blocks_before);
    }

    long blocks_before = 0;
    long probes_before = 0;
};

TEST_F(StressTest, MillionConnectionsOnOneSignal)
{
    constexpr int count = 1000000;
    {
        Zarn::Signal<void(int)> signal;
        std::vector<Zarn::Connection> connections;
        connections.reserve(count);
        std::vector<int> calls(count, 0);
        int next_due = 0;
        int stride = 1;
        bool in_order = true;
        bool cut_odd = false;
        for (int i = 0; i < count; ++i) {
            connections.push_back(
                signal.connect([i, &calls, &next_due, &stride, &in_order, &cut_odd, &connections,
                                probe = Probe()](int value) {
                    in_order = in_order && i == next_due && value == 7;
                    next_due = i + stride;
                    ++calls[static_cast<std::size_t>(i)];
                    // Each even slot breaks the odd one after it, which the
                    // walk has not reached yet.
                    if (cut_odd && i % 2 == 0 && i + 1 < count)
                        connections[static_cast<std::size_t>(i) + 1].disconnect();
                }));
        }
        EXPECT_EQ(Probe::live - probes_before, count);
        // A connection node and a slot node each: the count sees the library's nodes.
        EXPECT_GE(live_blocks - blocks_before, 2L * count);
        auto emit_from_start = [&](int new_stride) {
            std::fill(calls.begin(), calls.end(), 0);
            next_due = 0;
            stride = new_stride;
            signal.emit(7);
        };

        emit_from_start(1);
        EXPECT_TRUE(in_order);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), count);

        cut_odd = true;
        emit_from_start(2);
        cut_odd = false;
        EXPECT_TRUE(in_order);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(calls[static_cast<std::size_t>(i)], i % 2 == 0 ? 1 : 0) << i;
        // The broken ones lost their callables at once; the rest are kept.
        EXPECT_EQ(Probe::live - probes_before, count / 2);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(connections[static_cast<std::size_t>(i)].connected(), i % 2 == 0) << i;

        emit_from_start(2);
        EXPECT_TRUE(in_order);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), count / 2);

        signal.clear();
        EXPECT_TRUE(signal.empty());
        EXPECT_EQ(Probe::live, probes_before);
        EXPECT_TRUE(std::none_of(connections.begin(), connections.end(),
                                 [](const Zarn::Connection& c) { return c.connected(); }));
        std::fill(calls.begin(), calls.end(), 0);
        signal.emit(7);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), 0), count);
    }
    expect_all_freed();
}

TEST_F(StressTest, TenThousandObjectsDieInRandomOrderOnHundredSignals)
{
    constexpr int object_count = 10000;
    constexpr int signal_count = 100;
    {
        std::vector<int> calls(object_count, 0);
        std::vector<std::unique_ptr<Receiver>> receivers;
        for (int i = 0; i < object_count; ++i)
            receivers.push_back(std::make_unique<Receiver>(i, &calls));
        std::vector<Zarn::Signal<void(int)>> signals(signal_count);
        std::vector<Zarn::Connection> some_connections;
        for (auto& signal : signals) {
            for (auto& receiver : receivers) {
                Zarn::Connection c = signal.connect(*receiver, &Receiver::on);
                if (receiver->id % 97 == 0)
                    some_connections.push_back(c);
            }
        }

        std::vector<int> order(object_count);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(20240601));

        // Every alive receiver hears each signal once; none of the dead do.
        auto expect_calls = [&] {
            std::fill(calls.begin(), calls.end(), 0);
            for (auto& signal : signals)
                signal.emit(1);
            for (int i = 0; i < object_count; ++i)
                ASSERT_EQ(calls[static_cast<std::size_t>(i)],
                          receivers[static_cast<std::size_t>(i)] ? signal_count : 0)
                    << i;
        };

        std::size_t next = 0;
        // The first quarter dies during an emission of the first signal: the
        // slot at its head destroys them before the walk reaches them.
        {
            Zarn::Connection killer = signals[0].connect_front([&](int) {
                for (; next < order.size() / 4; ++next)
                    receivers[static_cast<std::size_t>(order[next])].reset();
            });
            std::fill(calls.begin(), calls.end(), 0);
            signals[0].emit(1);
            killer.disconnect();
            for (int i = 0; i < object_count; ++i)
                ASSERT_EQ(calls[static_cast<std::size_t>(i)],
                          receivers[static_cast<std::size_t>(i)] ? 1 : 0)
                    << i;
        }
        expect_calls();
        // The rest die between emissions.
        while (next < order.size()) {
            std::size_t stop = std::min(order.size(), next + object_count / 4);
            for (; next < stop; ++next)
                receivers[static_cast<std::size_t>(order[next])].reset();
            expect_calls();
        }
        EXPECT_EQ(Receiver::live, 0);
        for (auto& signal : signals)
            EXPECT_TRUE(signal.empty());
        EXPECT_TRUE(std::none_of(some_connections.begin(), some_connections.end(),
                                 [](const Zarn::Connection& c) { return c.connected(); }));
    }
    expect_all_freed();
}

TEST_F(StressTest, EmissionNestedThousandDeep)
{
    constexpr int depth = 1000;
    {
        // One signal that emits itself from its own slot: every level breaks
        // one victim, and the victims leave the list only when the outermost
        // emission ends; none of them is called after it was broken.
        Zarn::Signal<void(int)> signal;
        std::vector<Zarn::Connection> victims;
        int deepest = 0;
        int victim_calls = 0;
        signal.connect([&, probe = Probe()](int level) {
            deepest = std::max(deepest, level);
            victims[static_cast<std::size_t>(level)].disconnect();
            if (level + 1 < depth)
                signal.emit(level + 1);
        });
        for (int i = 0; i < depth; ++i)
            victims.push_back(signal.connect([&, probe = Probe()](int) { ++victim_calls; }));
        EXPECT_EQ(Probe::live - probes_before, depth + 1);
        signal.emit(0);
        EXPECT_EQ(deepest, depth - 1);
        EXPECT_EQ(victim_calls, 0);
        EXPECT_EQ(Probe::live - probes_before, 1);
        signal.clear();
        EXPECT_TRUE(signal.empty());
    }
    {
        // A chain of signals, each connected to the next through slot().
        std::vector<Zarn::Signal<void(int)>> chain(depth);
        for (int i = 0; i + 1 < depth; ++i)
            chain[static_cast<std::size_t>(i)].connect(
                chain[static_cast<std::size_t>(i) + 1].slot());
        int reached = 0;
        chain.back().connect([&, probe = Probe()](int value) { reached = value; });
        chain.front().emit(42);
        EXPECT_EQ(reached, 42);
        // Destroying the middle one breaks the chain there.
        chain.erase(chain.begin() + depth / 2);
        reached = 0;
        chain.front().emit(43);
        EXPECT_EQ(reached, 0);
        chain.back().emit(44);
        EXPECT_EQ(reached, 44);
    }
    expect_all_freed();
}

TEST_F(StressTest, ThousandAdaptorsAroundAnInnermostSlotThatDies)
{
    constexpr int layers = 1000;
    {
        std::vector<int> calls(1, 0);
        auto receiver = std::make_unique<Receiver>(0, &calls);
        Zarn::Slot<void(int)> chain = Zarn::slot(*receiver, &Receiver::on);
        std::vector<Zarn::Slot<void(int)>> kept;
        for (int i = 0; i < layers; ++i) {
            chain = Zarn::bind(Zarn::hide<int>(chain), i);
            if (i % 100 == 0)
                kept.push_back(chain);
        }
        Zarn::Signal<void(int)> signal;
        Zarn::Connection connection = signal.connect(chain);
        signal.emit(5);
        EXPECT_EQ(calls[0], 1);

        receiver.reset();
        EXPECT_FALSE(connection.connected());
        EXPECT_FALSE(chain.connected());
        EXPECT_TRUE(std::none_of(kept.begin(), kept.end(),
                                 [](const Zarn::Slot<void(int)>& s) { return s.connected(); }));
        EXPECT_TRUE(signal.empty());
        signal.emit(5);
        EXPECT_EQ(calls[0], 1);
    }
    {
        // The same through a weak pointer: the chain dies the first time an
        // emission reaches the expired object.
        struct Target {
            int calls = 0;
            void on(int) { ++calls; }
        };
        auto target = std::make_shared<Target>();
        Zarn::Slot<void(int)> chain = Zarn::slot(std::weak_ptr<Target>(target), &Target::on);
        for (int i = 0; i < layers; ++i)
            chain = Zarn::bind(Zarn::hide<int>(chain), i);
        Zarn::Signal<void(int)> signal;
        Zarn::Connection connection = signal.connect(chain);
        signal.emit(1);
        EXPECT_EQ(target->calls, 1);
        target.reset();
        EXPECT_TRUE(connection.connected());
        signal.emit(1);
        EXPECT_FALSE(connection.connected());
        EXPECT_FALSE(chain.connected());
        EXPECT_TRUE(signal.empty());
    }
    expect_all_freed();
}

} // namespace

namespace {

// A callable whose destructor clears the signal it is connected to, or
// breaks another connection.
struct ClearsOnDestroy {
    Zarn::Signal<void(int)>* signal = nullptr;
    Zarn::Connection* breaks = nullptr;
    bool armed = true;
    Probe probe;

    ClearsOnDestroy(Zarn::Signal<void(int)>* signal, Zarn::Connection* breaks)
        : signal(signal), breaks(breaks)
    {}
    ClearsOnDestroy(const ClearsOnDestroy&) = default;
    ClearsOnDestroy(ClearsOnDestroy&& other) noexcept
        : signal(other.signal), breaks(other.breaks), armed(std::exchange(other.armed, false))
    {}
    ClearsOnDestroy& operator=(const ClearsOnDestroy&) = delete;
    ~ClearsOnDestroy()
    {
        if (!armed)
            return;
        if (signal)
            signal->clear();
        if (breaks)
            breaks->disconnect();
    }
    void operator()(int) const {}
};

} // namespace

// Each slot's destructor clears the signal again while the enclosing clear
// (or the signal's end) breaks the list: a nested clear must not walk again
// over what an enclosing one has broken, or this takes minutes.
TEST_F(StressTest, HundredThousandNestedClears)
{
    constexpr int count = 100000;
    enum class End { Clear, ClearDuringEmission, Destroy };
    for (End end : {End::Clear, End::ClearDuringEmission, End::Destroy}) {
        std::vector<Zarn::Connection> connections;
        connections.reserve(count);
        {
            Zarn::Signal<void(int)> signal;
            int calls_after_clear = 0;
            bool cleared = false;
            if (end == End::ClearDuringEmission) {
                signal.connect([&signal, &cleared](int) {
                    signal.clear();
                    cleared = true;
                });
            }
            for (int i = 0; i < count; ++i)
                connections.push_back(signal.connect(ClearsOnDestroy(&signal, nullptr)));
            signal.connect([&](int) { calls_after_clear += cleared ? 1 : 0; });
            EXPECT_EQ(Probe::live - probes_before, count);
            if (end == End::Clear)
                signal.clear();
            else if (end == End::ClearDuringEmission)
                signal(0);
            if (end != End::Destroy) {
                EXPECT_TRUE(signal.empty());
                EXPECT_EQ(Probe::live, probes_before);
                EXPECT_EQ(calls_after_clear, 0);
            }
        }
        EXPECT_TRUE(std::none_of(connections.begin(), connections.end(),
                                 [](const Zarn::Connection& c) { return c.connected(); }))
            << static_cast<int>(end);
    }
    expect_all_freed();
}

// Each slot's destructor breaks the next connection: one clear starts a
// chain of destructors, each disconnecting the next, that stays linear.
TEST_F(StressTest, ChainOfDestructorsThatDisconnectTheNext)
{
    constexpr int count = 10000;
    {
        Zarn::Signal<void(int)> signal;
        std::vector<Zarn::Connection> connections(count);
        for (int i = count - 1; i >= 0; --i) {
            Zarn::Connection* next =
                i + 1 < count ? &connections[static_cast<std::size_t>(i) + 1] : nullptr;
            connections[static_cast<std::size_t>(i)] =
                signal.connect_front(ClearsOnDestroy(nullptr, next));
        }
        connections[0].disconnect();
        EXPECT_EQ(Probe::live, probes_before);
        EXPECT_TRUE(signal.empty());
        EXPECT_TRUE(std::none_of(connections.begin(), connections.end(),
                                 [](const Zarn::Connection& c) { return c.connected(); }));
    }
    expect_all_freed();
}
