// Connection management: counting, blocking a whole signal and blocking for
// a scope, bags of connections, one-shot and extended connections,
// disconnecting by object, tracking any shared_ptr, groups, and collectors
// that take exceptions. Each feature has a table of cases run from outside
// and from inside an emission of the same signal; every test counts the live
// callables, so that nothing leaks and nothing is freed in use (ASan).
#include "counting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using zarn_test::Counted;
using zarn_test::Tally;

// Blockers and bags of connections are move-only, and move without throwing.
static_assert(!std::is_copy_constructible_v<Zarn::Blocker>);
static_assert(!std::is_copy_assignable_v<Zarn::Blocker>);
static_assert(std::is_nothrow_move_constructible_v<Zarn::Blocker>);
static_assert(std::is_nothrow_move_assignable_v<Zarn::Blocker>);
static_assert(!std::is_copy_constructible_v<Zarn::ScopedConnections>);
static_assert(!std::is_copy_assignable_v<Zarn::ScopedConnections>);
static_assert(std::is_nothrow_move_constructible_v<Zarn::ScopedConnections>);
static_assert(std::is_nothrow_move_assignable_v<Zarn::ScopedConnections>);

namespace {

// Each table below is run with both values, as a change made while the signal is being emitted can
// take a different path from one made between emissions. Where the outcome differs, a test holds
// two expectations, as during_inside does for blocking.
enum class Where { Outside, Inside };

const char* name_of(Where where)
{
    return where == Where::Outside ? "from outside" : "from inside an emission";
}

// A signal with recording slots, and a way to run an action either before an
// emission or from the first slot of that emission.
class Harness {
public:
    // Breaks the recorded connections while tally and calls still exist. The callables refer to
    // both, through their Counted marker and through this, so they must be gone before those
    // members end.
    ~Harness() { signal.clear(); }

    // Connects a slot at the back of the signal that logs id when called, whatever the argument.
    // The callable captures this, so a Harness must stay where it is while connected. Each call
    // also adds one live marker to tally, which is why tests that record a single id later expect
    // tally.live to be 1.
    Zarn::Connection record(int id)
    {
        return signal.connect([this, id, marker = Counted(tally)](int) { calls.push_back(id); });
    }

    // Runs the action (outside, or from a first slot of an emission), then
    // returns what that emission called; `during` sees the state right after
    // the action, with the helper slot not counted.
    std::vector<int> run(Where where, const std::function<void()>& action,
                         const std::function<void(std::size_t)>& during = {})
    {
        calls.clear();
        if (where == Where::Outside) {
            action();
            if (during)
                during(signal.size());
            signal(1);
        } else {
            // Guards against the action emitting the same signal: that nested emission reaches the
            // helper slot again. The flag is set before the action runs, so the helper then
            // returns at once instead of recursing.
            bool fired = false;
            // The slot reads trigger by reference. That works because connect_front has returned
            // and filled it before signal(1) below calls the slot. The front here means the front
            // of group 0, so slots in negative groups still run ahead of the helper.
            Zarn::Connection trigger = signal.connect_front([&](int) {
                if (fired)
                    return;
                fired = true;
                action();
                // Takes the helper off the count only while it is connected. With three recorded
                // slots the size is 4 and 3 is reported. After an action that clears the signal
                // the size is 0 and the helper is broken too, so 0 is reported; subtracting 1
                // there would wrap around, as the size is unsigned.
                if (during)
                    during(signal.size() - (trigger.connected() ? 1 : 0));
            });
            signal(1);
            // The helper must go before run() returns: it refers to fired, action and during,
            // which end here, and it would add one to the sizes that tests check afterwards. It
            // may already be broken by the action.
            trigger.disconnect();
        }
        // Hands over the log and leaves calls empty. The log also holds what nested emissions
        // called, in the order the calls happened.
        return std::exchange(calls, {});
    }

    // Emits with 2 where run() emits with 1, so that slots which look at their argument can tell
    // the two emissions apart. One connect_extended test relies on this to break its slot in the
    // second emission.
    std::vector<int> emit_again()
    {
        calls.clear();
        signal(2);
        return std::exchange(calls, {});
    }

    // The signal is declared last and so destroyed first, while the tally and the log its
    // callables refer to are still there.
    Tally tally;
    std::vector<int> calls;
    Zarn::Signal<void(int)> signal;
};

// Methods that log a fixed number whichever value is emitted, so a log shows which method ran: 10
// for first, 20 for second. with_extra logs its second argument, which the tests supply with bind.
// The log belongs to the caller and must outlive the calls.
struct Widget : Zarn::Object {
    explicit Widget(std::vector<int>& log) : log(&log) {}
    void first(int) { log->push_back(10); }
    void second(int) { log->push_back(20); }
    void with_extra(int, int extra) { log->push_back(extra); }
    std::vector<int>* log;
};

} // namespace

// size() and empty() -------------------------------------------------------

struct CountCase {
    const char* name;
    std::function<void(Harness&, std::vector<Zarn::Connection>&)> action;
    // Measured right after the action, without the helper slot. It equals size_after_emission in
    // each case listed: a disconnection made inside an emission counts at once, not when the
    // emission ends.
    std::size_t size_after_action;
    std::size_t size_after_emission;
};

TEST(Size, CountsTheConnectionsThatAreConnectedNowFromOutsideAndInside)
{
    // Blocking leaves the count at 3, as it silences a slot without breaking its connection. In
    // the cleared case run from inside, the helper slot breaks itself along with the others and
    // still goes on to report the size.
    const std::vector<CountCase> cases = {
        {"nothing changes", [](Harness&, auto&) {}, 3, 3},
        {"one blocked", [](Harness&, auto& made) { made[1].block(); }, 3, 3},
        {"one disconnected", [](Harness&, auto& made) { made[1].disconnect(); }, 2, 2},
        {"two disconnected", [](Harness&, auto& made) { made[0].disconnect(), made[2].disconnect(); }, 1, 1},
        {"cleared", [](Harness& h, auto&) { h.signal.clear(); }, 0, 0},
        {"one more connected", [](Harness& h, auto&) { h.record(4); }, 4, 4},
        {"one more at the front", [](Harness& h, auto&) { h.signal.connect_front([](int) {}); }, 4, 4},
        {"blocked as a whole", [](Harness& h, auto&) { h.signal.block(); }, 3, 3},
    };
    for (Where where : {Where::Outside, Where::Inside}) {
        for (const CountCase& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", " + name_of(where));
            Harness h;
            std::vector<Zarn::Connection> made = {h.record(1), h.record(2), h.record(3)};
            EXPECT_EQ(h.signal.size(), 3u);
            // Empty until the callback has run, so a callback that is never reached fails the
            // comparison below, also in the case that expects 0.
            std::optional<std::size_t> during;
            h.run(where, [&] { test.action(h, made); }, [&](std::size_t size) {
                during = size;
                EXPECT_EQ(h.signal.empty(), h.signal.size() == 0);
            });
            EXPECT_EQ(during, test.size_after_action);
            EXPECT_EQ(h.signal.size(), test.size_after_emission);
            EXPECT_EQ(h.signal.empty(), test.size_after_emission == 0);
        }
    }
}

// The first slot destroys the object behind the second one. The count drops from 2 to 1 within
// that same slot, and the empty log shows that the running emission then skips the dead slot
// instead of calling a method on a destroyed widget.
TEST(Size, ASlotThatDiesDuringAnEmissionNoLongerCounts)
{
    std::vector<int> log;
    Zarn::Signal<void(int)> signal;
    auto widget = std::make_unique<Widget>(log);
    signal.connect([&](int) {
        EXPECT_EQ(signal.size(), 2u);
        widget.reset();
        EXPECT_EQ(signal.size(), 1u);
        EXPECT_FALSE(signal.empty());
    });
    signal.connect(*widget, &Widget::first);
    signal(1);
    EXPECT_EQ(signal.size(), 1u);
    EXPECT_TRUE(log.empty());
    signal.clear();
    EXPECT_TRUE(signal.empty());
    EXPECT_EQ(signal.size(), 0u);
}

TEST(Size, ASignalWithoutNodeIsEmptyAndGetsNone)
{
    Zarn::Signal<void()> signal;
    EXPECT_EQ(signal.size(), 0u);
    EXPECT_TRUE(signal.empty());
    EXPECT_FALSE(signal.blocked());
    // unblock() returns the previous state, as block() does, so false here means that the signal
    // was not blocked.
    EXPECT_FALSE(signal.unblock());
    EXPECT_EQ(Zarn::core(signal).impl() != nullptr, true); // impl() creates it; the above did not need to
}

// Blocking a signal, and Blocker ------------------------------------------

struct BlockCase {
    const char* name;
    // Returns what the action keeps alive until after the emission.
    std::function<std::optional<Zarn::Blocker>(Harness&, std::vector<Zarn::Connection>&)> action;
    std::vector<int> during;      // calls of the emission the action ran before or in
    // The same from inside, where it differs: an emission that is running when
    // its signal is blocked goes on.
    std::optional<std::vector<int>> during_inside;
    std::vector<int> after;       // calls of the next emission, the blocker still alive
    std::vector<int> once_ended;  // calls once the blocker has ended
};

TEST(Block, BlockingTheSignalOrAConnectionFromOutsideAndInside)
{
    using Kept = std::optional<Zarn::Blocker>;
    // How a row reads, with the Blocker on the signal: from outside the first emission calls
    // nothing, from inside it still calls 1, 2 and 3 because it is already running. The next
    // emission calls nothing while the blocker is kept, and the last one calls 1, 2 and 3 again
    // once it has ended.
    const std::vector<BlockCase> cases = {
        {"block() the signal",
         [](Harness& h, auto&) -> Kept {
             EXPECT_FALSE(h.signal.block());
             EXPECT_TRUE(h.signal.blocked());
             EXPECT_TRUE(h.signal.block()) << "block() returns the previous state";
             return std::nullopt;
         },
         {}, std::vector<int>{1, 2, 3}, {}, {}},
        {"block() then unblock()",
         [](Harness& h, auto&) -> Kept {
             h.signal.block();
             EXPECT_TRUE(h.signal.unblock());
             EXPECT_FALSE(h.signal.blocked());
             return std::nullopt;
         },
         {1, 2, 3}, std::nullopt, {1, 2, 3}, {1, 2, 3}},
        {"a Blocker on the signal",
         [](Harness& h, auto&) -> Kept { return Kept(std::in_place, h.signal); },
         {}, std::vector<int>{1, 2, 3}, {}, {1, 2, 3}},
        {"a Blocker on a signal that was blocked",
         [](Harness& h, auto&) -> Kept {
             // A Blocker puts back the state it found instead of simply unblocking. Here it found
             // the signal blocked, so the last emission, after the blocker has ended, still calls
             // nothing.
             h.signal.block();
             return Kept(std::in_place, h.signal);
         },
         {}, std::vector<int>{1, 2, 3}, {}, {}},
        {"a Blocker on a connection",
         [](Harness&, auto& made) -> Kept { return Kept(std::in_place, made[1]); },
         {1, 3}, std::nullopt, {1, 3}, {1, 2, 3}},
        {"a Blocker on a blocked connection",
         [](Harness&, auto& made) -> Kept {
             // The same rule for one connection: the blocker found made[1] blocked and leaves it
             // so. Id 2 stays silent in the last emission too, although the connection is still
             // there and counts.
             made[1].block();
             return Kept(std::in_place, made[1]);
         },
         {1, 3}, std::nullopt, {1, 3}, {1, 3}},
        {"a Blocker that ends at once",
         [](Harness& h, auto& made) -> Kept {
             { Zarn::Blocker quiet(made[0]); Zarn::Blocker all(h.signal); }
             return std::nullopt;
         },
         {1, 2, 3}, std::nullopt, {1, 2, 3}, {1, 2, 3}},
        {"nested Blockers on one connection",
         [](Harness&, auto& made) -> Kept {
             // The outer blocker found the connection free, the inner one found it blocked. When
             // the inner one ends it therefore keeps the block, and id 3 comes back only when the
             // outer one, moved into the result, ends after the second emission.
             Zarn::Blocker outer(made[2]);
             { Zarn::Blocker inner(made[2]); }
             EXPECT_TRUE(made[2].blocked()) << "the inner one found it blocked";
             return Kept(std::move(outer));
         },
         {1, 2}, std::nullopt, {1, 2}, {1, 2, 3}},
        {"a Blocker whose connection breaks",
         [](Harness&, auto& made) -> Kept {
             // Once its connection is broken a blocker has no target left: active() turns false,
             // and its end brings nothing back. Ids 1 and 3 remain for the rest of the case.
             Kept kept(std::in_place, made[1]);
             made[1].disconnect();
             EXPECT_FALSE(kept->active());
             return kept;
         },
         {1, 3}, std::nullopt, {1, 3}, {1, 3}},
        {"a Blocker assigned another",
         [](Harness& h, auto& made) -> Kept {
             // The assignment frees made[0] and takes over made[1], so id 2 is the silent one
             // while kept lives. When kept ends made[1] is freed as well, and the last emission
             // calls 1, 2 and 3.
             Kept kept(std::in_place, made[0]);
             Zarn::Blocker other(made[1]);
             *kept = std::move(other);
             EXPECT_FALSE(made[0].blocked()) << "its own target is restored first";
             EXPECT_FALSE(other.active()); // NOLINT(bugprone-use-after-move): left empty
             // A move onto itself through a reference. An assignment that gave up its own target
             // first and then took the other's would end up empty here and free made[1] too early.
             Zarn::Blocker& same = *kept;
             *kept = std::move(same);
             EXPECT_TRUE(kept->active()) << "assigned itself, it keeps its target";
             // Blocks the whole signal for a moment. If assigning an empty blocker did not restore
             // at once, the emissions of this case would find the signal blocked instead of
             // calling 1 and 3.
             Zarn::Blocker all(h.signal);
             Zarn::Blocker none;
             all = std::move(none);
             EXPECT_FALSE(h.signal.blocked()) << "assigned an empty one, it restores";
             return kept;
         },
         {1, 3}, std::nullopt, {1, 3}, {1, 2, 3}},
        {"a Blocker assigned one of a blocked connection",
         [](Harness&, auto& made) -> Kept {
             // The state a blocker found moves along with its target. The assignment frees
             // made[2], so id 3 is called, and kept now remembers that made[1] was blocked before.
             // Its end leaves id 2 silent, hence 1 and 3 in all the emissions.
             made[1].block();
             Zarn::Blocker other(made[1]);
             Kept kept(std::in_place, made[2]);
             *kept = std::move(other);
             return kept;
         },
         {1, 3}, std::nullopt, {1, 3}, {1, 3}},
        {"a Blocker on the signal after a disconnection",
         [](Harness& h, auto& made) -> Kept {
             // Inside, the broken connection waits for the emission's end.
             made[1].disconnect();
             { Zarn::Blocker all(h.signal); }
             EXPECT_FALSE(h.signal.blocked());
             return std::nullopt;
         },
         {1, 3}, std::nullopt, {1, 3}, {1, 3}},
    };
    for (Where where : {Where::Outside, Where::Inside}) {
        for (const BlockCase& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", " + name_of(where));
            Harness h;
            std::vector<Zarn::Connection> made = {h.record(1), h.record(2), h.record(3)};
            // Lives outside the action, so that the blocker the action returns lasts through the
            // first two emissions and ends at the reset() below, not at the end of the slot.
            Kept kept;
            // An empty during_inside means that both places give the same result. It differs from
            // a list without entries, which would say that the running emission calls nothing
            // more.
            const std::vector<int>& during =
                where == Where::Inside && test.during_inside ? *test.during_inside : test.during;
            EXPECT_EQ(h.run(where, [&] { kept = test.action(h, made); }), during);
            EXPECT_EQ(h.emit_again(), test.after);
            kept.reset();
            EXPECT_EQ(h.emit_again(), test.once_ended);
            // A blocked slot and a broken one both leave the calls 1 and 3, so the handle has to
            // tell them apart. After a Blocker on a blocked connection made[1] is still connected
            // and the size is 3; after a disconnection it is 2. A signal that stays blocked calls
            // nothing and still counts 3.
            EXPECT_EQ(h.signal.size(), test.once_ended.size() == 2 && !made[1].connected() ? 2u
                                                                                            : 3u);
        }
    }
}

TEST(Block, ABlockerThatEndsDuringAnEmissionRestoresAtOnce)
{
    Harness h;
    h.record(1);
    Zarn::Connection second = h.record(2);
    std::optional<Zarn::Blocker> quiet(std::in_place, second);
    // The helper slot ends the blocker before the emission reaches the second slot, so that same
    // emission calls it: whether a connection is blocked is looked up when its turn comes, not
    // when the emission starts.
    EXPECT_EQ(h.run(Where::Inside, [&] { quiet.reset(); }), (std::vector<int>{1, 2}));
    // Blocked in a slot: a nested emission calls nothing while the Blocker
    // lives, and everything once it has ended; the running one goes on.
    EXPECT_EQ(h.run(Where::Inside, [&] {
        {
            Zarn::Blocker all(h.signal);
            h.signal(3);
            EXPECT_TRUE(h.calls.empty());
        }
        EXPECT_FALSE(h.signal.blocked());
        // This nested emission logs 1 and 2, and the outer one then goes on to log 1 and 2 itself,
        // which gives the four entries. The helper slot is called again here but does not repeat
        // the action.
        h.signal(4);
    }), (std::vector<int>{1, 2, 1, 2}));
}

TEST(Block, ABlockedSignalGivesNoResultAlsoAsTheSlotOfAnother)
{
    Zarn::Signal<int(), Zarn::CollectAll<int>> signal;
    signal.connect([] { return 1; });
    signal.connect([&] {
        // Blocks the signal from its second slot. The running emission still collects the 3 of the
        // third slot, and the next one collects nothing.
        signal.block();
        return 2;
    });
    signal.connect([] { return 3; });
    EXPECT_EQ(signal(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(signal().empty());
    // Connected to another signal, a blocked signal gives no result.
    Zarn::Signal<int()> outer;
    outer.connect([] { return 7; });
    Zarn::Signal<int()> inner;
    inner.connect([] { return 9; });
    outer.connect(inner);
    inner.block();
    // The result is that of the last slot that gave one. While inner is blocked it gives none, so
    // the 7 of the slot before it stands; a blocked signal that returned a default value would
    // turn this into 0.
    EXPECT_EQ(outer(), 7);
    inner.unblock();
    EXPECT_EQ(outer(), 9);
    // Through an adaptor too, and only while blocked.
    Zarn::Signal<long()> retyped;
    retyped.connect(Zarn::retype<long()>(inner.slot()));
    retyped.connect([] { return 5L; });
    inner.block();
    EXPECT_EQ(retyped(), 5L);
    inner.unblock();
    retyped.connect_front([] { return 6L; });
    retyped.clear();
    // After the clear the adapted inner signal is the sole slot, so the 9 below can come only from
    // it, converted to long.
    retyped.connect(Zarn::retype<long()>(inner.slot()));
    EXPECT_EQ(retyped(), 9L);
}

TEST(Block, ABlockerThatOutlivesItsSignalDoesNothing)
{
    std::optional<Zarn::Blocker> quiet;
    std::optional<Zarn::Blocker> all;
    {
        Zarn::Signal<void()> signal;
        Zarn::Connection connection = signal.connect([] {});
        quiet.emplace(connection);
        all.emplace(signal);
        EXPECT_TRUE(signal.blocked());
        EXPECT_TRUE(connection.blocked());
    }
    // Both blockers have lost their targets with the signal. The resets that follow run their
    // destructors and must not reach for a signal or connection that has ended.
    EXPECT_FALSE(quiet->active());
    EXPECT_FALSE(all->active());
    quiet.reset();
    all.reset();
    // Moved: only the new owner restores.
    Zarn::Signal<void()> signal;
    Zarn::Blocker first(signal);
    Zarn::Blocker second(std::move(first));
    EXPECT_FALSE(first.active()); // NOLINT(bugprone-use-after-move): a moved-from blocker is empty
    // Called on a moved-from blocker this changes nothing: the signal stays blocked until second,
    // which took over the target, restores it.
    first.restore();
    EXPECT_TRUE(signal.blocked());
    second.restore();
    EXPECT_FALSE(signal.blocked());
}

// ScopedConnections --------------------------------------------------------

struct BagCase {
    const char* name;
    std::function<void(Harness&, std::optional<Zarn::ScopedConnections>&)> action;
    // Size of the bag right after the action, before the rest of the emission. A bag that was
    // destroyed counts as 0.
    std::size_t bag_size;
    std::vector<int> during;
    std::vector<int> after;
};

TEST(ScopedConnections, BreaksWhatItHoldsFromOutsideAndInside)
{
    const std::vector<BagCase> cases = {
        {"kept", [](Harness&, auto&) {}, 2, {1, 2, 3}, {1, 2, 3}},
        {"cleared", [](Harness&, auto& bag) { bag->clear(); }, 0, {1}, {1}},
        {"destroyed", [](Harness&, auto& bag) { bag.reset(); }, 0, {1}, {1}},
        {"one broke by itself",
         [](Harness& h, auto&) {
             // From inside this breaks the helper slot as well, since a slot connected without a
             // group belongs to group 0. The bag still exists but reports 0, as it does not count
             // connections that were broken elsewhere.
             h.signal.disconnect(Zarn::group(0)); // every connection: all are in group 0
         },
         0, {}, {}},
        {"one more added",
         [](Harness& h, auto& bag) { *bag += h.record(4); }, 3, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"moved", [](Harness&, auto& bag) {
             // The move must carry the two connections over without breaking them: the bag is
             // empty in between, holds 2 again after the move back, and ids 2 and 3 are still
             // called.
             Zarn::ScopedConnections other = std::move(*bag);
             EXPECT_EQ(bag->size(), 0u);
             *bag = std::move(other);
         },
         2, {1, 2, 3}, {1, 2, 3}},
    };
    for (Where where : {Where::Outside, Where::Inside}) {
        for (const BagCase& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", " + name_of(where));
            Harness h;
            h.record(1);
            // An optional, so that a case can destroy the bag in the middle of an emission. Id 1
            // is kept out of the bag and shows that slots it does not hold are left alone.
            std::optional<Zarn::ScopedConnections> bag(std::in_place);
            *bag += h.record(2);
            *bag += h.record(3);
            *bag += Zarn::Connection(); // an empty one is not kept
            EXPECT_EQ(bag->size(), 2u);
            std::optional<std::size_t> size;
            EXPECT_EQ(h.run(where, [&] {
                test.action(h, bag);
                size = bag ? bag->size() : 0;
            }), test.during);
            EXPECT_EQ(size, test.bag_size);
            EXPECT_EQ(h.emit_again(), test.after);
        }
    }
}

// connect_once -------------------------------------------------------------

TEST(ConnectOnce, BreaksJustBeforeItsFirstCallFromOutsideAndInside)
{
    for (Where where : {Where::Outside, Where::Inside}) {
        SCOPED_TRACE(name_of(where));
        Harness h;
        h.record(1);
        // Declared ahead of the slot that reads it by reference. It is assigned when connect_once
        // returns, which is before the emission gets to the slot.
        Zarn::Connection once;
        int nested_calls = 0;
        // The log traced: id 1 logs 1, the one-shot slot logs 100 + 1, and its nested emission
        // calls id 1 alone, which logs the last 1. A slot still connected would add 105. From
        // inside, the one-shot slot is appended during the emission and is still reached by it.
        EXPECT_EQ(h.run(where, [&] {
            once = h.signal.connect_once([&, marker = Counted(h.tally)](int value) {
                EXPECT_FALSE(once.connected()) << "broken before the call";
                h.calls.push_back(100 + value);
                if (value == 1) {
                    h.signal(5); // nested: the slot is not called again
                    ++nested_calls;
                }
            });
            EXPECT_TRUE(once.connected());
        }), (std::vector<int>{1, 101, 1}));
        EXPECT_EQ(nested_calls, 1);
        EXPECT_FALSE(once.connected());
        EXPECT_EQ(h.tally.live, 1) << "the one-shot callable is gone";
        EXPECT_EQ(h.emit_again(), (std::vector<int>{1}));
        EXPECT_EQ(h.signal.size(), 1u);
    }
}

TEST(ConnectOnce, TakesWhatConnectTakes)
{
    std::vector<int> log;
    Zarn::Signal<void(int)> signal;
    Widget widget(log);
    Zarn::Slot<void(int)> shared = Zarn::slot([&](int value) { log.push_back(value); });
    Zarn::Signal<void(int)> forwarded;
    forwarded.connect([&](int value) { log.push_back(1000 + value); });
    signal.connect_once(widget, &Widget::first);
    signal.connect_once(&widget, &Widget::second);
    signal.connect_once(shared);
    signal.connect_once(forwarded);
    // The emission supplies the first argument and bind appends the 7, so with_extra(3, 7) logs 7.
    signal.connect_once(Zarn::bind(Zarn::slot(widget, &Widget::with_extra), 7));
    auto owned = std::make_shared<Widget>(log);
    signal.connect_once(owned, &Widget::second);
    EXPECT_EQ(signal.size(), 6u);
    signal(3);
    // One entry for each connection in the order made: 10 and 20 from the two methods, 3 from the
    // shared slot, 1000 + 3 through the forwarded signal, the bound 7, and 20 from the object held
    // by shared_ptr.
    EXPECT_EQ(log, (std::vector<int>{10, 20, 3, 1003, 7, 20}));
    EXPECT_TRUE(signal.empty());
    signal(4);
    EXPECT_EQ(log.size(), 6u);
    EXPECT_TRUE(shared.connected()) << "a shared slot lives on";
    EXPECT_EQ(forwarded.size(), 1u);
}

TEST(ConnectOnce, DiesWithItsObjectBeforeItIsCalled)
{
    std::vector<int> log;
    Zarn::Signal<void(int)> signal;
    Zarn::Connection once;
    {
        Widget widget(log);
        once = signal.connect_once(widget, &Widget::first);
        EXPECT_EQ(signal.disconnect(widget, &Widget::first), 1u) << "found as a method of it";
        // Connected once more after being found and broken by its method. This time the end of the
        // block destroys the widget, and the connection must go with it before anything is
        // emitted.
        once = signal.connect_once(widget, &Widget::first);
    }
    EXPECT_FALSE(once.connected());
    signal(1);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(signal.empty());
}

// connect_extended ---------------------------------------------------------

TEST(ConnectExtended, TheSlotReachesItsOwnConnectionFromOutsideAndInside)
{
    for (Where where : {Where::Outside, Where::Inside}) {
        SCOPED_TRACE(name_of(where));
        Harness h;
        h.record(1);
        Zarn::Connection made;
        std::vector<int> seen;
        h.run(where, [&] {
            // The slot stays after the emission with 1 and breaks itself in the one with 2, so the
            // third emission adds nothing to seen. When its connection is broken the callable goes
            // too, which leaves the marker of id 1 as the one live callable.
            made = h.signal.connect_extended(
                [&, marker = Counted(h.tally)](const Zarn::Connection& self, int value) {
                    EXPECT_TRUE(self.connected());
                    EXPECT_EQ(self.impl(), made.impl());
                    seen.push_back(value);
                    if (value > 1)
                        self.disconnect();
                });
        });
        EXPECT_EQ(seen, (std::vector<int>{1}));
        EXPECT_TRUE(made.connected());
        h.emit_again();
        EXPECT_EQ(seen, (std::vector<int>{1, 2}));
        EXPECT_FALSE(made.connected());
        EXPECT_EQ(h.tally.live, 1);
        h.emit_again();
        EXPECT_EQ(seen.size(), 2u);
    }
}

TEST(ConnectExtended, ASlotMayBlockItselfAndKeepItsConnection)
{
    Zarn::Signal<int(int)> signal;
    Zarn::Connection kept;
    signal.connect_extended([&](const Zarn::Connection& self, int value) {
        // self comes as a const reference, so a copy does the blocking. The copy stands for the
        // same connection: kept, another copy, reports it as blocked.
        Zarn::Connection(self).block();
        kept = self;
        return value * 2;
    });
    EXPECT_EQ(signal(4), 8);
    EXPECT_TRUE(kept.blocked());
    // The slot is still connected but blocked, and an int signal that gets no result returns 0.
    EXPECT_EQ(signal(4), 0);
    kept.unblock();
    EXPECT_EQ(signal(5), 10);
    // A generic lambda works too.
    Zarn::Signal<void(int)> generic;
    int total = 0;
    generic.connect_extended([&](const auto& self, auto value) {
        total += value;
        self.disconnect();
    });
    generic(3);
    generic(4);
    EXPECT_EQ(total, 3);
}

// Disconnecting by object --------------------------------------------------

TEST(DisconnectObject, BreaksEverySlotTiedToTheObjectFromOutsideAndInside)
{
    struct Kind {
        const char* name;
        // Gets both objects, and each row ties its slot to one of them: to the plain Widget or to
        // the one held by the shared_ptr.
        std::function<Zarn::Connection(Zarn::Signal<void(int)>&, Widget&, std::shared_ptr<Widget>&)> connect;
    };
    const std::vector<Kind> kinds = {
        {"connect(view, &V::m)", [](auto& s, Widget& w, auto&) { return s.connect(w, &Widget::first); }},
        {"slot(&view, &V::m)", [](auto& s, Widget& w, auto&) { return s.connect(Zarn::slot(&w, &Widget::second)); }},
        {"track(view, f)", [](auto& s, Widget& w, auto&) { return s.connect(Zarn::track(w, [&w](int) { w.log->push_back(30); })); }},
        {"slot(shared_ptr, &V::m)", [](auto& s, Widget&, auto& owned) { return s.connect(owned, &Widget::first); }},
        {"slot(weak_ptr, &V::m)", [](auto& s, Widget&, auto& owned) { return s.connect(std::weak_ptr<Widget>(owned), &Widget::first); }},
        {"bind over it", [](auto& s, Widget& w, auto&) { return s.connect(Zarn::bind(Zarn::slot(w, &Widget::with_extra), 40)); }},
        {"retype over it", [](auto& s, Widget& w, auto&) { return s.connect(Zarn::retype<void(int)>(Zarn::slot(w, &Widget::first))); }},
        {"bind over hide over it", [](auto& s, Widget& w, auto&) { return s.connect(Zarn::bind(Zarn::hide<int>(Zarn::slot(w, &Widget::first)), 50)); }},
        {"connect_once", [](auto& s, Widget& w, auto&) { return s.connect_once(w, &Widget::first); }},
        {"connect<&V::m>(view)", [](auto& s, Widget& w, auto&) { return s.template connect<&Widget::first>(w); }},
    };
    for (Where where : {Where::Outside, Where::Inside}) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + ", " + name_of(where));
            Harness h;
            Widget view(h.calls);
            auto owned = std::make_shared<Widget>(h.calls);
            // The target is chosen by the text of the row's name: names that contain "ptr" tie to
            // owned, the others to view. A new row must keep to this, or the test disconnects the
            // wrong object and finds 0 slots.
            Widget& target = std::string(kind.name).find("ptr") != std::string::npos ? *owned : view;
            h.record(1);
            Zarn::Connection tied = kind.connect(h.signal, view, owned);
            auto gone = std::make_shared<Widget>(h.calls);
            h.signal.connect(gone, &Widget::first);
            gone.reset();
            Widget bystander(h.calls);
            h.signal.connect(bystander, &Widget::second);
            h.record(2);
            ASSERT_TRUE(tied.connected());
            // A value that no correct run gives, so that an action which never ran does not pass
            // for a count.
            std::size_t broken = 99;
            std::vector<int> during = h.run(where, [&] {
                // Object and method must both match. The bystander is connected with second, so
                // asking for first breaks nothing and it still logs its 20.
                EXPECT_EQ(h.signal.disconnect(bystander, &Widget::first), 0u);
                broken = h.signal.disconnect(target);
            });
            EXPECT_EQ(broken, 1u);
            EXPECT_FALSE(tied.connected());
            EXPECT_EQ(during, (std::vector<int>{1, 20, 2})) << "the expired weak slot declines";
            EXPECT_EQ(h.signal.disconnect(target), 0u);
            // Left are id 1, the bystander and id 2. The slot of the expired object no longer
            // counts.
            EXPECT_EQ(h.signal.size(), 3u);
            // The object lives on and connects again.
            h.signal.connect(target, &Widget::second);
            EXPECT_EQ(h.emit_again(), (std::vector<int>{1, 20, 2, 20}));
        }
    }
}

TEST(DisconnectObject, OneMethodOnlyAndNothingWhenNothingIsTied)
{
    std::vector<int> log;
    Zarn::Signal<void(int)> signal;
    Widget view(log);
    Widget untouched(log);
    EXPECT_EQ(signal.disconnect(view), 0u) << "no node yet";
    signal.connect([](int) {});
    EXPECT_EQ(signal.disconnect(view), 0u) << "no slot tied to it";
    signal.connect(view, &Widget::first);
    signal.connect(view, &Widget::second);
    auto gone = std::make_shared<Widget>(log);
    signal.connect(gone, &Widget::first);
    gone.reset();
    signal.connect(view, &Widget::first);
    signal.connect(untouched, &Widget::first);
    signal.connect(Zarn::track(view, [](int) {}));
    signal.connect<&Widget::first>(view);
    signal.connect(Zarn::slot<&Widget::second>(&view));
    // The three are the two connections made with &Widget::first at run time and the one that
    // names the method as a template argument. Slots tied to view by second or by track stay, as
    // does the same method on another object.
    EXPECT_EQ(signal.disconnect(view, &Widget::first), 3u);
    EXPECT_EQ(signal.disconnect(view, &Widget::first), 0u);
    signal(1);
    // In order of connection: second on view logs 20, first on untouched logs 10, the tracked
    // lambda logs nothing, and the last second logs 20.
    EXPECT_EQ(log, (std::vector<int>{20, 10, 20}));
    EXPECT_EQ(signal.disconnect(&view), 3u) << "by pointer too";
    EXPECT_EQ(signal.disconnect(static_cast<Widget*>(nullptr)), 0u);
    // The three just broken were the two second slots and the tracked lambda. What remains is the
    // free lambda and the slot of untouched.
    EXPECT_EQ(signal.size(), 2u);
}

TEST(DisconnectAll, BreaksTheObjectsSlotsInEverySignalFromOutsideAndInside)
{
    for (Where where : {Where::Outside, Where::Inside}) {
        SCOPED_TRACE(name_of(where));
        Harness h;
        Widget view(h.calls);
        Widget other(h.calls);
        Zarn::Signal<void(int)> second_signal;
        h.record(1);
        h.signal.connect(view, &Widget::first);
        h.signal.connect(Zarn::bind(Zarn::slot(view, &Widget::with_extra), 5));
        h.signal.connect(other, &Widget::second);
        Zarn::Connection elsewhere = second_signal.connect(Zarn::track(view, [&](int) { h.calls.push_back(7); }));
        Zarn::Slot<void(int)> kept = Zarn::slot(view, &Widget::first);
        // The two slots of view on this signal are broken before their turn comes, so 10 and 5 are
        // missing from both runs. What is left is id 1 and the 20 of the other widget.
        EXPECT_EQ(h.run(where, [&] { Zarn::disconnect_all(view); }), (std::vector<int>{1, 20}));
        EXPECT_FALSE(elsewhere.connected());
        EXPECT_FALSE(kept.connected()) << "the slots tied to it die as with the object";
        EXPECT_EQ(h.signal.size(), 2u);
        EXPECT_TRUE(second_signal.empty());
        // disconnect_all breaks what is tied to the object at that moment and does not close the
        // object: it can be connected again and logs its 10.
        h.signal.connect(view, &Widget::first);
        EXPECT_EQ(h.emit_again(), (std::vector<int>{1, 20, 10}));
        Widget never_connected(h.calls);
        Zarn::disconnect_all(never_connected);
    }
}

TEST(DisconnectAll, ASlotOfTheObjectMayBreakThemAll)
{
    Tally tally;
    std::vector<int> log;
    Zarn::Signal<void(int)> signal;
    Widget view(log);
    signal.connect(Zarn::track(view, [&, marker = Counted(tally, 3)](int) {
        // Breaks the connection of the very slot that is running, along with the one to first
        // below, which this emission then no longer calls. The callable reads its captured marker
        // afterwards and is destroyed by the end of the emission.
        Zarn::disconnect_all(view);
        log.push_back(marker.value()); // still alive: the emission holds it
    }));
    signal.connect(view, &Widget::first);
    signal(1);
    signal(2);
    EXPECT_EQ(log, (std::vector<int>{3}));
    EXPECT_EQ(tally.live, 0);
    EXPECT_TRUE(signal.empty());
}

static_assert(sizeof(Zarn::Connection) == sizeof(void*));
static_assert(sizeof(Zarn::Slot<void(int)>) == sizeof(void*));
// The collector is a type of the signal and takes no room in it: a signal with one is still a
// single pointer.
static_assert(sizeof(Zarn::Signal<void(int), Zarn::CollectExceptions>) == sizeof(void*));

TEST(DisconnectAll, AsTheFirstLineOfADestructor)
{
    // The slot would otherwise run while the derived part is half destroyed.
    struct Panel : Zarn::Object {
        explicit Panel(Zarn::Signal<void()>& closing) : closing(&closing)
        {
            closing.connect(*this, &Panel::on_closing);
        }
        ~Panel() override
        {
            // Must come before the emission below. Otherwise that emission would call on_closing
            // on the panel being destroyed, and seen would end at 2 instead of 1.
            Zarn::disconnect_all(*this);
            (*closing)();
            name.clear();
        }
        void on_closing() { ++*seen; }
        Zarn::Signal<void()>* closing;
        std::string name = "panel";
        // on_closing dereferences this, so it has to be set before the first emission after
        // construction, as the test does.
        int* seen = nullptr;
    };
    Zarn::Signal<void()> closing;
    int seen = 0;
    {
        Panel panel(closing);
        panel.seen = &seen;
        closing();
    }
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(closing.empty());
}

// track(weak_ptr, f), track(shared_ptr, f) -------------------------------

struct Plain {
    int value = 0;
};

TEST(TrackShared, HoldsTheObjectWeaklyFromOutsideAndInside)
{
    for (Where where : {Where::Outside, Where::Inside}) {
        SCOPED_TRACE(name_of(where));
        Harness h;
        auto model = std::make_shared<Plain>();
        std::weak_ptr<Plain> watch = model;
        Zarn::Connection by_shared;
        Zarn::Connection by_weak;
        h.record(1);
        h.run(where, [&] {
            // Captures model by reference. A copy of the shared_ptr in the callable would itself
            // keep the object alive, and neither the use count of 1 nor the expiry below would
            // hold.
            by_shared = h.signal.connect(Zarn::track(model, [&, marker = Counted(h.tally)](int v) { model->value += v; }));
            by_weak = h.signal.connect(Zarn::track(watch, [&h](int) { h.calls.push_back(5); }));
        });
        EXPECT_EQ(model.use_count(), 1) << "held weakly";
        EXPECT_EQ(model->value, 1);
        // Plain has no Zarn::Object base, so its end runs no code that could break the
        // connections. The test therefore emits first and looks at connected() afterwards: the
        // emission finds both objects expired, calls neither callable and leaves id 1 alone.
        model.reset();
        EXPECT_EQ(h.emit_again(), (std::vector<int>{1})) << "expired: nothing is called";
        EXPECT_FALSE(by_shared.connected());
        EXPECT_FALSE(by_weak.connected());
        EXPECT_EQ(h.tally.live, 1);
        EXPECT_EQ(h.signal.size(), 1u);
    }
}

TEST(TrackShared, ATrackedCallableMayBreakItsOwnConnection)
{
    Tally tally;
    std::vector<int> seen;
    Zarn::Signal<void(int)> signal;
    auto model = std::make_shared<Plain>();
    Zarn::Connection self;
    // Both slots read their marker after their connection is broken, one by its own call and the
    // other by connect_once. The 7 and 8 show that the callables live through their call, and the
    // second emission adds nothing.
    self = signal.connect(Zarn::track(model, [&, marker = Counted(tally, 7)](int) {
        self.disconnect();
        seen.push_back(marker.value()); // the callable is still alive here
    }));
    Zarn::Connection once = signal.connect_once(Zarn::slot([&, marker = Counted(tally, 8)](int) {
        seen.push_back(marker.value());
    }));
    signal(1);
    signal(2);
    EXPECT_EQ(seen, (std::vector<int>{7, 8}));
    EXPECT_EQ(tally.live, 0);
}

TEST(TrackShared, ATrackableObjectTakesItsSlotsAlongAndIsFoundByDisconnect)
{
    std::vector<int> log;
    Zarn::Signal<void(int)> signal;
    auto widget = std::make_shared<Widget>(log);
    Zarn::Connection connection = signal.connect(Zarn::track(widget, [&](int) { log.push_back(1); }));
    // Widget is a Zarn::Object, so a callable tracked through a shared_ptr to it is also found by
    // the object itself.
    EXPECT_EQ(signal.disconnect(*widget), 1u);
    connection = signal.connect(Zarn::track<void(int)>(std::weak_ptr<Widget>(widget), [&](int) { log.push_back(2); }));
    signal(0);
    widget.reset();
    EXPECT_FALSE(connection.connected()) << "broken as the object died, not at the next emission";
    EXPECT_EQ(log, (std::vector<int>{2}));
    std::shared_ptr<Plain> none;
    // A null shared_ptr has no object to track, so connecting such a slot gives a connection that
    // is not connected.
    EXPECT_FALSE(signal.connect(Zarn::track(none, [](int) {})).connected());
}

// Groups -------------------------------------------------------------------

TEST(Groups, RunInAscendingOrderFromOutsideAndInside)
{
    for (Where where : {Where::Outside, Where::Inside}) {
        SCOPED_TRACE(name_of(where));
        Harness h;
        auto add = [&](std::optional<int> group, int id, bool front) {
            auto record = [&h, id](int) { h.calls.push_back(id); };
            if (!group)
                return front ? h.signal.connect_front(record) : h.signal.connect(record);
            return front ? h.signal.connect_front(Zarn::group(*group), record)
                         : h.signal.connect(Zarn::group(*group), record);
        };
        add(std::nullopt, 1, false);
        add(5, 51, false);
        add(std::nullopt, 2, false); // group 0: ahead of group 5
        add(-10, -101, false);
        std::vector<int> during = h.run(where, [&] {
            add(5, 52, false);
            add(5, 50, true);
            add(-10, -100, true);
            add(std::nullopt, 0, true);
            add(0, 3, false);
            add(7, 70, false);
        });
        // Slots without a group share group 0 with those that name it: 0 goes to its front, and 3
        // lands behind 1 and 2. The front of a group is not the front of the signal, so 50 goes
        // just ahead of 51.
        const std::vector<int> order = {-100, -101, 0, 1, 2, 3, 50, 51, 52, 70};
        if (where == Where::Outside) {
            EXPECT_EQ(during, order);
        } else {
            // The helper slot runs first in group 0, after group -10; what
            // lands ahead of it is not reached by that emission.
            EXPECT_EQ(during, (std::vector<int>{-101, 1, 2, 3, 50, 51, 52, 70}));
        }
        EXPECT_EQ(h.emit_again(), order);
        std::size_t broken = 0;
        h.run(where, [&] { broken = h.signal.disconnect(Zarn::group(5)); });
        EXPECT_EQ(broken, 3u);
        EXPECT_EQ(h.emit_again(), (std::vector<int>{-100, -101, 0, 1, 2, 3, 70}));
        EXPECT_EQ(h.signal.disconnect(Zarn::group(6)), 0u);
        // The four are ids 0, 1, 2 and 3, three of them connected without naming a group. The
        // groups -10 and 7 keep the remaining three slots.
        EXPECT_EQ(h.signal.disconnect(Zarn::group(0)), 4u);
        EXPECT_EQ(h.signal.size(), 3u);
    }
}

TEST(Groups, ASignalConnectedWithAGroupOrdersLikeAnyOtherSlot)
{
    std::vector<int> log;
    Zarn::Signal<void()> outer;
    Zarn::Signal<void()> inner;
    inner.connect(Zarn::group(1), [&] { log.push_back(2); });
    inner.connect([&] { log.push_back(1); });
    outer.connect([&] { log.push_back(10); });
    // The group given here places the inner signal as one slot among those of outer. Its own slots
    // keep their own order within that place, so 1 and 2 both come before 10, although one of them
    // is in group 1 of inner.
    outer.connect(Zarn::group(-1), inner);
    outer.connect_once(Zarn::group(-2), [&] { log.push_back(-1); });
    outer.connect_extended(Zarn::group(3), [&](const Zarn::Connection&) { log.push_back(30); });
    std::vector<int> methods;
    Widget widget(methods);
    outer.connect(Zarn::group(2), Zarn::hide<>(Zarn::slot([&] { log.push_back(20); })));
    outer();
    EXPECT_EQ(log, (std::vector<int>{-1, 1, 2, 10, 20, 30}));
    Zarn::Signal<void(int)> with_methods;
    with_methods.connect(Zarn::group(1), widget, &Widget::first);
    with_methods.connect_front(Zarn::group(1), widget, &Widget::second);
    with_methods(0);
    EXPECT_EQ(methods, (std::vector<int>{20, 10}));
}

TEST(Groups, ManyRandomConnectionsKeepTheOrderOfASimpleModel)
{
    // The model: a list of (group, id), kept in order by the same rules.
    struct Entry {
        int group;
        int id;
    };
    std::vector<Entry> model;
    std::vector<int> calls;
    std::vector<Zarn::Connection> made;
    Zarn::Signal<void()> signal;
    unsigned state = 12345;
    // A small generator with a fixed start, so each run draws the same numbers and a failure can
    // be repeated. The arithmetic wraps, as unsigned values do, and the shift drops the low bits,
    // which vary least in such a generator. bound must not be 0.
    auto next = [&state](unsigned bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    for (int id = 0; id < 400; ++id) {
        const unsigned action = next(10);
        // Gives groups from -3 to 3, so that negative groups, group 0 and positive groups all take
        // part.
        const int group = static_cast<int>(next(7)) - 3;
        const bool front = next(2) == 0;
        auto record = [&calls, id] { calls.push_back(id); };
        // Of ten draws, 0 to 6 connect, 7 and 8 break one connection, and 9 breaks a group. While
        // nothing has been made yet, 7 and 8 fall through to the group branch, which then finds
        // nothing.
        if (action < 7) {
            const bool ungrouped = action == 0;
            made.push_back(ungrouped ? (front ? signal.connect_front(record) : signal.connect(record))
                           : front   ? signal.connect_front(Zarn::group(group), record)
                                     : signal.connect(Zarn::group(group), record));
            const int g = ungrouped ? 0 : group;
            // The front goes before the first entry whose group is not lower, the back before the
            // first whose group is higher. With groups 0, 0, 2 and g = 0 that is index 0 for the
            // front and 2 for the back. Without such an entry it is the end of the list.
            auto at = front ? std::find_if(model.begin(), model.end(),
                                           [g](const Entry& e) { return e.group >= g; })
                            : std::find_if(model.begin(), model.end(),
                                           [g](const Entry& e) { return e.group > g; });
            model.insert(at, Entry{g, id});
        } else if (action < 9 && !made.empty()) {
            // The victim may be an empty handle or one broken earlier. Disconnecting it again
            // changes nothing, and its id is no longer in the model, so the two still agree.
            const std::size_t victim = next(static_cast<unsigned>(made.size()));
            made[victim].disconnect();
            const int victim_id = static_cast<int>(victim);
            model.erase(std::remove_if(model.begin(), model.end(),
                                       [&](const Entry& e) { return e.id == victim_id; }),
                        model.end());
            made.push_back({}); // keeps ids and handles in step
        } else {
            const std::size_t broken = signal.disconnect(Zarn::group(group));
            const auto before = model.size();
            model.erase(std::remove_if(model.begin(), model.end(),
                                       [&](const Entry& e) { return e.group == group; }),
                        model.end());
            ASSERT_EQ(broken, before - model.size());
            made.push_back({});
        }
        ASSERT_EQ(signal.size(), model.size());
    }
    calls.clear();
    signal();
    std::vector<int> expected;
    for (const Entry& e : model)
        expected.push_back(e.id);
    EXPECT_EQ(calls, expected);
}

// Collectors that take exceptions -------------------------------------------

TEST(CollectExceptions, EverySlotRunsFromOutsideAndInside)
{
    for (Where where : {Where::Outside, Where::Inside}) {
        SCOPED_TRACE(name_of(where));
        Zarn::Signal<void(int), Zarn::CollectExceptions> notify;
        std::vector<int> calls;
        notify.connect([&](int v) { calls.push_back(v); });
        notify.connect([](int) { throw std::runtime_error("first"); });
        notify.connect([&](int v) { calls.push_back(10 + v); });
        notify.connect([](int) { throw 7; });
        std::vector<std::exception_ptr> nested;
        if (where == Where::Inside) {
            // Has to be a one-shot slot: a plain one would be called by the nested emission as
            // well and would emit again without end. It comes after the four others, so their
            // calls for 1 are logged before those for 2.
            notify.connect_once([&](int) { nested = notify(2); });
        }
        std::vector<std::exception_ptr> errors = notify(1);
        // Two slots throw in each emission. The errors of the nested one are returned to the slot
        // that started it and do not turn up in the list of the outer one.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_THROW(std::rethrow_exception(errors[0]), std::runtime_error);
        EXPECT_THROW(std::rethrow_exception(errors[1]), int);
        if (where == Where::Inside) {
            EXPECT_EQ(nested.size(), 2u);
            EXPECT_EQ(calls, (std::vector<int>{1, 11, 2, 12}));
        } else {
            EXPECT_EQ(calls, (std::vector<int>{1, 11}));
        }
        EXPECT_EQ(notify.size(), 4u);
    }
}

namespace {
// The return values steer the emission: true goes on to the next slot, false stops it. Values are
// summed, errors counted, and the result packs both into one number.
struct StopAtFirstError {
    using result_type = int;
    int total = 0;
    int errors = 0;
    bool collect(int value)
    {
        total += value;
        return true;
    }
    bool exception(std::exception_ptr)
    {
        ++errors;
        return false;
    }
    int result() const { return total * 100 + errors; }
};
} // namespace

TEST(CollectExceptions, ACollectorMayStopAtAnErrorAndOneWithoutLetsItThrough)
{
    Zarn::Signal<int(), StopAtFirstError> signal;
    signal.connect([] { return 1; });
    signal.connect([]() -> int { throw std::runtime_error("stop"); });
    signal.connect([] { return 5; });
    // The first slot gives 1 and the second throws, which ends the emission: 1 * 100 + 1 is 101.
    // Had the third slot run, its 5 would have made it 601.
    EXPECT_EQ(signal(), 101);
    Zarn::Signal<int(), Zarn::CollectAll<int>> plain;
    plain.connect([]() -> int { throw std::runtime_error("out"); });
    EXPECT_THROW(plain(), std::runtime_error);
    // An exception that leaves the emission does not break the connection of the slot that threw
    // it.
    EXPECT_EQ(plain.size(), 1u);
    Zarn::Signal<void(), Zarn::CollectExceptions> blocked;
    blocked.connect([] { throw 1; });
    blocked.block();
    EXPECT_TRUE(blocked().empty());
}

// Overloaded methods -------------------------------------------------------

namespace {
// Each overload leaves its own mark, so a wrong choice shows in the log: update(int) logs the
// value and show(int) logs 100 more, while the overloads for other arguments log negative numbers.
struct Overloaded : Zarn::Object {
    explicit Overloaded(std::vector<int>& log) : log(&log) {}
    void update(int value) { log->push_back(value); }
    void update(const std::string&) { log->push_back(-1); }
    void update(int, int) { log->push_back(-2); }
    void show(int value) const { log->push_back(100 + value); }
    void show(double) const { log->push_back(-3); }
    std::vector<int>* log;
};
} // namespace

TEST(OverloadedMethods, TheOverloadThatFitsTheSignalIsPickedFromOutsideAndInside)
{
    for (Where where : {Where::Outside, Where::Inside}) {
        SCOPED_TRACE(name_of(where));
        Harness h;
        Overloaded view(h.calls);
        const Overloaded& const_view = view;
        auto owned = std::make_shared<Overloaded>(h.calls);
        EXPECT_EQ(h.run(where, [&] {
            h.signal.connect(view, &Overloaded::update);
            h.signal.connect(&view, &Overloaded::update);
            h.signal.connect(const_view, &Overloaded::show);
            h.signal.connect(owned, &Overloaded::update);
            // The front of group 1 is still behind the whole of group 0, so this 101 is the last
            // entry, even after the one-shot slot connected below.
            h.signal.connect_front(Zarn::group(1), view, &Overloaded::show);
            h.signal.connect_once(view, &Overloaded::update);
        }), (std::vector<int>{1, 1, 101, 1, 1, 101}));
        EXPECT_EQ(h.signal.size(), 5u);
        // Finds the two slots of view. The one-shot slot is already gone, and the update connected
        // through owned belongs to another object, so it stays and logs the 2 in the next
        // emission.
        EXPECT_EQ(h.signal.disconnect(view, &Overloaded::update), 2u);
        EXPECT_EQ(h.emit_again(), (std::vector<int>{102, 2, 102}));
    }
    // A signal whose arguments travel by const reference finds the method
    // that takes them so.
    std::vector<int> log;
    Overloaded view(log);
    Zarn::Signal<void(std::string)> text;
    text.connect(view, &Overloaded::update);
    text("x");
    EXPECT_EQ(log, (std::vector<int>{-1}));
}

// All of it at once ---------------------------------------------------------

TEST(Mixed, RandomActionsInsideNestedEmissionsKeepTheCountsRight)
{
    Tally tally;
    Zarn::Signal<void(int)> signal;
    std::vector<Zarn::Connection> made;
    std::vector<std::optional<Zarn::Blocker>> blockers(4);
    Zarn::ScopedConnections bag;
    unsigned state = 777;
    auto next = [&state](unsigned bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    // Counts the connected handles to check the size against. This holds only because each
    // connection made in this test leaves its handle in made; a connect that did not would set the
    // two apart.
    auto connected_handles = [&made] {
        std::size_t count = 0;
        for (const Zarn::Connection& connection : made)
            count += connection.connected() ? 1 : 0;
        return count;
    };
    int calls = 0;
    // A std::function, so that the slots can call it again by reference. Each call takes one
    // random action, from the loop or from within an emission up to three levels deep, then
    // compares the counts.
    std::function<void(int)> act = [&](int depth) {
        ++calls;
        // Slots connect further slots, so the calls could keep growing. Past this limit each call
        // returns without acting, which lets running emissions finish, and the loop below stops.
        if (calls > 5000)
            return;
        switch (next(12)) {
        case 0:
            made.push_back(signal.connect(
                Zarn::group(static_cast<int>(next(5)) - 2),
                [&, marker = Counted(tally)](int d) { act(d); }));
            break;
        case 1:
            made.push_back(
                signal.connect_once([&, marker = Counted(tally)](int d) { act(d); }));
            break;
        case 2:
            made.push_back(signal.connect_extended(
                [&, marker = Counted(tally)](const Zarn::Connection& self, int d) {
                    if (next(3) == 0)
                        self.disconnect();
                    // Runs also after the slot has broken its own connection, so the callable goes
                    // on using its captures while disconnected.
                    act(d);
                }));
            break;
        case 3:
            if (!made.empty())
                made[next(static_cast<unsigned>(made.size()))].disconnect();
            break;
        case 4:
            signal.disconnect(Zarn::group(static_cast<int>(next(5)) - 2));
            break;
        case 5: {
            // Each of the four places switches between no blocker and one. A blocker may thus
            // begin in one emission and end in another, and two of them can overlap on one target.
            auto& blocker = blockers[next(4)];
            if (blocker)
                blocker.reset();
            else if (!made.empty())
                blocker.emplace(made[next(static_cast<unsigned>(made.size()))]);
            break;
        }
        case 6: {
            auto& blocker = blockers[next(4)];
            if (blocker)
                blocker.reset();
            else
                blocker.emplace(signal);
            break;
        }
        case 7:
            // The depth travels as the emitted value. It starts at 0 and stops emitting at 3,
            // which bounds the recursion.
            if (depth < 3)
                signal(depth + 1);
            break;
        case 8:
            made.push_back(signal.connect_front([&, marker = Counted(tally)](int d) { act(d); }));
            // The bag gets the same connection that made refers to, so clearing the bag lowers
            // both counts that are compared.
            bag += made.back();
            break;
        case 9:
            if (next(4) == 0)
                bag.clear();
            break;
        default:
            break;
        }
        // A failed assertion returns from this call of act only, not from the test, so the slots
        // that called it carry on.
        ASSERT_EQ(signal.size(), connected_handles());
        ASSERT_EQ(signal.empty(), connected_handles() == 0);
    };
    for (int round = 0; round < 2000 && calls <= 5000; ++round) {
        if (next(2) == 0)
            signal.unblock(); // blockers that end later restore what they found
        // Called directly, not through the signal, so that something happens even when the signal
        // is empty or blocked. Otherwise a run could get stuck with no slot left to connect new
        // ones.
        act(0);
        signal(0);
        ASSERT_EQ(signal.size(), connected_handles());
    }
    // Blockers that end out of the order they began restore what each found,
    // so the signal may end up blocked.
    for (auto& blocker : blockers)
        blocker.reset();
    signal.unblock();
    // Makes sure that the random run did real work and did not pass because the signal was blocked
    // or empty most of the time.
    EXPECT_GT(calls, 1000);
    bag.clear();
    signal.clear();
    EXPECT_TRUE(signal.empty());
    // made still holds its handles here, so this also shows that a handle alone does not keep a
    // callable alive.
    EXPECT_EQ(tally.live, 0);
}
