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

// Breaks a connection when it is destroyed; moving hands the duty on.
struct DisconnectsWhenDestroyed {
    explicit DisconnectsWhenDestroyed(Zarn::Connection* connection) : target(connection) {}
    DisconnectsWhenDestroyed(DisconnectsWhenDestroyed&& other) noexcept
        : target(std::exchange(other.target, nullptr))
    {}
    DisconnectsWhenDestroyed(const DisconnectsWhenDestroyed&) = delete;
    DisconnectsWhenDestroyed& operator=(const DisconnectsWhenDestroyed&) = delete;
    DisconnectsWhenDestroyed& operator=(DisconnectsWhenDestroyed&&) = delete;
    ~DisconnectsWhenDestroyed()
    {
        if (target)
            target->disconnect();
    }
    Zarn::Connection* target;
};

// A dying slot tells its dependents newest first. The first one here, a bind
// adaptor, is freed by its own notification, and the destructor of its bound
// value breaks the next dependent, an older connection to the same slot:
// that removal must find the list as a whole list, with nothing pointing
// back at the adaptor that is gone.
TEST(DependencyList, ADependentFreedByItsNotificationBreaksTheNextOne)
{
    std::vector<int> calls;
    Tally tally;
    Zarn::Signal<void(int, const DisconnectsWhenDestroyed&)> direct;
    Zarn::Signal<void(int)> bound;
    Zarn::Connection older;
    {
        Widget widget(calls, 0);
        auto target = Zarn::track(
            widget, [&calls, marker = zarn_test::Counted(tally)](
                        int value, const DisconnectsWhenDestroyed&) { calls.push_back(value); });
        older = direct.connect(target);
        Zarn::Connection newer = bound.connect(Zarn::bind(target, DisconnectsWhenDestroyed(&older)));
        bound(1);
        EXPECT_EQ(calls, (std::vector<int>{1}));
        EXPECT_EQ(tally.live, 1);
    }
    EXPECT_FALSE(older.connected());
    EXPECT_TRUE(direct.empty());
    EXPECT_TRUE(bound.empty());
    EXPECT_EQ(tally.live, 0);
}

} // namespace
