// Behaviours that only a mutation run showed untested (tools/mutate.py): each
// test here fails for at least one single-point change of zarn/.
#include "counting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using zarn_test::Recorder;
using zarn_test::Tally;
using zarn_test::Widget;

namespace {

// A slot whose callable counts itself, tracked by a widget: while the widget
// lives the slot is live; once it is gone the slot is dead, but its node (and
// so the callable) stays as long as a handle holds it.
class SlotHandles : public ::testing::Test {
protected:
    Zarn::Slot<void(int)> live_slot(Widget& widget, Tally& counts, int id)
    {
        return Zarn::track(widget, Recorder(counts, calls, id));
    }

    Zarn::Slot<void(int)> dead_slot()
    {
        Widget widget(calls, 0);
        Zarn::Slot<void(int)> slot = live_slot(widget, tally, 7);
        return slot;
    }

    Tally tally;
    Tally other_tally;
    std::vector<int> calls;
};

TEST_F(SlotHandles, CallingADeadHandleCallsNothingAndLetsGoOfTheNode)
{
    Zarn::Slot<void(int)> dead = dead_slot();
    EXPECT_EQ(tally.live, 1);
    dead(1);
    EXPECT_EQ(tally.live, 0);
    EXPECT_TRUE(calls.empty());

    Zarn::Slot<int()> dead_with_result = [this] {
        Widget widget(calls, 0);
        return Zarn::track(widget, [marker = zarn_test::Counted(tally)] { return 5; });
    }();
    EXPECT_EQ(tally.live, 1);
    EXPECT_EQ(dead_with_result(), 0);
    EXPECT_EQ(tally.live, 0);
}

// Every way of copying a handle: from a dead one, the copy is empty and the
// source lets go of the dead node as well; from a live one, both share it;
// and whatever the target held before is let go.
TEST_F(SlotHandles, CopiesOfDeadHandlesAreEmptyAndEmptyTheirSource)
{
    using Copy = std::function<Zarn::Slot<void(int)>(Zarn::Slot<void(int)>&)>;
    Widget keeper(calls, 0);
    const std::vector<std::pair<const char*, Copy>> ways = {
        {"copy construction", [](Zarn::Slot<void(int)>& source) { return source; }},
        {"assignment to an empty handle",
         [](Zarn::Slot<void(int)>& source) {
             Zarn::Slot<void(int)> target;
             target = source;
             return target;
         }},
        {"assignment over a live handle",
         [&](Zarn::Slot<void(int)>& source) {
             Zarn::Slot<void(int)> target = live_slot(keeper, other_tally, 9);
             EXPECT_EQ(other_tally.live, 1);
             target = source;
             EXPECT_EQ(other_tally.live, 0);
             return target;
         }},
    };
    for (const auto& [name, copy] : ways) {
        SCOPED_TRACE(name);
        {
            Zarn::Slot<void(int)> dead = dead_slot();
            ASSERT_EQ(tally.live, 1);
            Zarn::Slot<void(int)> copied = copy(dead);
            EXPECT_EQ(tally.live, 0);
            EXPECT_FALSE(copied.connected());
            Zarn::Signal<void(int)> signal;
            EXPECT_FALSE(signal.connect(copied).connected());
            copied(1);
        }
        {
            Widget widget(calls, 0);
            Zarn::Slot<void(int)> live = live_slot(widget, tally, 3);
            Zarn::Slot<void(int)> copied = copy(live);
            EXPECT_EQ(tally.live, 1);
            live.clear();
            EXPECT_EQ(tally.live, 1);
            copied(1);
            EXPECT_EQ(calls, (std::vector<int>{3}));
            calls.clear();
        }
        EXPECT_EQ(tally.live, 0);
        EXPECT_EQ(other_tally.live, 0);
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(SlotHandles, AssignmentBetweenHandlesOfTheSameDeadNodeEmptiesBoth)
{
    Zarn::Slot<void(int)> first;
    Zarn::Slot<void(int)> second;
    {
        Widget widget(calls, 0);
        first = live_slot(widget, tally, 1);
        second = first;
        first = second; // the same node: nothing changes
        first(0);
        EXPECT_EQ(calls, (std::vector<int>{1}));
    }
    EXPECT_EQ(tally.live, 1);
    first = second;
    EXPECT_EQ(tally.live, 0);
    EXPECT_FALSE(first.connected());
    EXPECT_FALSE(second.connected());
}

// Runs an action when it is destroyed; moving hands the action on.
struct RunsWhenDestroyed {
    explicit RunsWhenDestroyed(std::function<void()> run) : action(std::move(run)) {}
    RunsWhenDestroyed(RunsWhenDestroyed&& other) noexcept
        : action(std::exchange(other.action, nullptr))
    {}
    RunsWhenDestroyed(const RunsWhenDestroyed&) = delete;
    RunsWhenDestroyed& operator=(const RunsWhenDestroyed&) = delete;
    RunsWhenDestroyed& operator=(RunsWhenDestroyed&&) = delete;
    ~RunsWhenDestroyed()
    {
        if (action)
            action();
    }
    std::function<void()> action;
};

// A slot tracked by a widget, with two dependents: an older connection from
// `direct`, and a newer bind adaptor around the slot, connected to `bound`,
// whose bound value runs an action when destroyed. A dying slot tells its
// dependents newest first, so when the widget dies the adaptor hears first
// and is freed by its own notification: the action runs while the slot is
// dead but its older connection has not heard of it yet.
template <class R>
struct DyingSlot {
    void kill_running(std::function<void()> action)
    {
        Widget widget(calls, 0);
        auto target = Zarn::track(widget, [this, marker = zarn_test::Counted(tally)](
                                              int value, const RunsWhenDestroyed&) {
            calls.push_back(value);
            return R();
        });
        older = direct.connect(target);
        Zarn::Connection newer = bound.connect(Zarn::bind(target, RunsWhenDestroyed(action)));
        bound(1);
        EXPECT_EQ(tally.live, 1);
    }

    void expect_all_gone()
    {
        EXPECT_FALSE(older.connected());
        EXPECT_TRUE(direct.empty());
        EXPECT_TRUE(bound.empty());
        EXPECT_EQ(tally.live, 0);
    }

    std::vector<int> calls;
    Tally tally;
    Zarn::Signal<R(int, const RunsWhenDestroyed&)> direct;
    Zarn::Signal<R(int)> bound;
    Zarn::Connection older;
};

// The removal of the older connection must find the list whole, with
// nothing pointing back at the adaptor that is gone.
TEST(DyingSlot, ADependentFreedByItsNotificationBreaksTheNextOne)
{
    DyingSlot<void> world;
    world.kill_running([&world] { world.older.disconnect(); });
    EXPECT_EQ(world.calls, (std::vector<int>{1}));
    world.expect_all_gone();
}

// An emission that reaches the dead slot through the connection that has
// not heard yet calls nothing, and counts no result.
TEST(DyingSlot, AnEmissionDuringItsDeathDoesNotCallIt)
{
    DyingSlot<void> plain;
    plain.kill_running([&plain] { plain.direct(2, RunsWhenDestroyed(nullptr)); });
    EXPECT_EQ(plain.calls, (std::vector<int>{1}));
    plain.expect_all_gone();

    DyingSlot<int> with_result;
    with_result.kill_running(
        [&with_result] { EXPECT_EQ(with_result.direct(2, RunsWhenDestroyed(nullptr)), 0); });
    EXPECT_EQ(with_result.calls, (std::vector<int>{1}));
    with_result.expect_all_gone();
}

// Methods with reference qualifiers, const or not, noexcept or not: each is
// called on an object of the constness it asks for.
struct Qualified {
    int total = 0;
    void add(int value) & { total += value; }
    void add_noexcept(int value) & noexcept { total += value; }
    int peek(int value) const& { return total + value; }
    int peek_noexcept(int value) const& noexcept { return total + value; }
};

TEST(MethodSlot, ReferenceQualifiedMethods)
{
    Qualified object;
    Zarn::Signal<void(int)> signal;
    signal.connect(object, &Qualified::add);
    signal.connect(&object, &Qualified::add_noexcept);
    signal(2);
    EXPECT_EQ(object.total, 4);

    const Qualified& view = object;
    EXPECT_EQ(Zarn::slot(view, &Qualified::peek)(1), 5);
    EXPECT_EQ(Zarn::slot(&view, &Qualified::peek_noexcept)(2), 6);
    EXPECT_EQ(Zarn::slot(object, &Qualified::peek)(3), 7);
}

// Moving a signal onto itself keeps it whole, connections and all.
TEST(SignalMoves, MovingASignalOntoItselfKeepsItsConnections)
{
    int calls = 0;
    Zarn::Signal<void()> signal;
    Zarn::Connection connection = signal.connect([&calls] { ++calls; });
    Zarn::Signal<void()>& same = signal;
    signal = std::move(same);
    signal();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(connection.connected());
}

} // namespace
