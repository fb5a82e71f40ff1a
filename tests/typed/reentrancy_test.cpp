// What a slot may do while an emission runs: connect, disconnect, block,
// clear, emit again, destroy or move the signal, destroy its own object.
// Each test counts the live callables and objects, so that nothing leaks
// and nothing is freed while still in use (ASan reports the latter).
#include "counting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

using zarn_test::Counted;
using zarn_test::Recorder;
using zarn_test::Tally;

namespace {

// How many connections the signal's list holds, marked ones included.
template <class Signal>
std::size_t list_length(const Signal& signal)
{
    std::size_t length = 0;
    for (auto* connection = Zarn::core(signal).impl()->first; connection;
         connection = connection->next)
        ++length;
    return length;
}

class ReentrancyTest : public ::testing::Test {
protected:
    // Makes a slot that appends id to calls when it runs and counts as one live callable in tally
    // until it is destroyed.
    auto recorder(int id) { return Recorder(tally, calls, id); }

    // Runs after the locals of the test body are gone, its signals included, so a callable still
    // counted here has outlived the signal that held it.
    void TearDown() override { EXPECT_EQ(tally.live, kept_alive) << "callables leaked or lost"; }

    Tally tally;
    int kept_alive = 0; // callables that a test keeps on purpose
    std::vector<int> calls;
};

// A slot connects another while the signal runs: one at the end is called
// in the same emission, one at the front only from the next.
TEST_F(ReentrancyTest, AConnectionMadeDuringAnEmission)
{
    using Signal = Zarn::Signal<void(int)>;
    struct Case {
        const char* where;
        Zarn::Connection (*connect)(Signal&, Recorder);
        std::vector<int> after_one, after_two;
    };
    const Case cases[] = {
        {"at the end",
         [](Signal& signal, Recorder slot) { return signal.connect(std::move(slot)); },
         {0, 2, 1},
         {0, 2, 1, 0, 2, 1}},
        {"at the front",
         [](Signal& signal, Recorder slot) { return signal.connect_front(std::move(slot)); },
         {0, 2},
         {0, 2, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        calls.clear();
        Signal signal;
        bool connected = false;
        signal.connect([&, marker = Counted(tally)](int) {
            calls.push_back(0);
            if (!connected) {
                connected = true;
                c.connect(signal, recorder(1));
            }
        });
        signal.connect(recorder(2));
        signal(0);
        EXPECT_EQ(calls, c.after_one);
        signal(0);
        EXPECT_EQ(calls, c.after_two);
        signal.clear();
        EXPECT_EQ(tally.live, 0);
    }
}

TEST_F(ReentrancyTest, ASlotDisconnectsItself)
{
    Zarn::Signal<void(int)> signal;
    // Declared ahead of the connect so that the lambda can refer to its own connection, which is
    // assigned only afterwards.
    Zarn::Connection self;
    self = signal.connect([&, marker = Counted(tally, 7)](int) {
        // Ends the connection at once, but the callable must last until it returns, as marker is
        // read below. The two live ones are this slot and recorder(8).
        self.disconnect();
        EXPECT_FALSE(self.connected());
        // Still running, so still alive.
        EXPECT_EQ(tally.live, 2);
        calls.push_back(marker.value());
    });
    signal.connect(recorder(8));
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{7, 8}));
    EXPECT_EQ(tally.live, 1);
    EXPECT_EQ(list_length(signal), 1u);
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{7, 8, 8}));
    signal.clear();
}

TEST_F(ReentrancyTest, ASlotDisconnectsALaterOne)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection later;
    // Unlike a running slot, one that is not running has no need to be kept: its callable goes
    // immediately, leaving only recorder(2) counted, while its node stays so that the emission can
    // step past it.
    signal.connect([&](int) {
        later.disconnect();
        EXPECT_EQ(tally.live, 1) << "the disconnected slot is released at once";
        EXPECT_EQ(list_length(signal), 3u) << "but stays linked until the emission ends";
    });
    later = signal.connect(recorder(1));
    signal.connect(recorder(2));
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{2}));
    EXPECT_FALSE(later.connected());
    EXPECT_EQ(list_length(signal), 2u);
    signal.clear();
}

TEST_F(ReentrancyTest, ASlotBlocksALaterOne)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection later;
    signal.connect([&](int round) {
        // Blocks in round 0 only, so the unblock before round 1 is not undone by this slot.
        if (round == 0)
            later.block();
    });
    later = signal.connect(recorder(1));
    signal.connect(recorder(2));
    signal(0);
    // The block takes effect within the running emission, and unlike a disconnect it leaves the
    // connection in place.
    EXPECT_EQ(calls, (std::vector<int>{2}));
    EXPECT_TRUE(later.connected());
    EXPECT_TRUE(later.blocked());
    later.unblock();
    signal(1);
    EXPECT_EQ(calls, (std::vector<int>{2, 1, 2}));
    signal.clear();
}

TEST_F(ReentrancyTest, ASlotClearsTheSignal)
{
    Zarn::Signal<void(int)> signal;
    std::vector<Zarn::Connection> connections;
    connections.push_back(signal.connect(recorder(1)));
    connections.push_back(signal.connect([&, marker = Counted(tally, 2)](int) {
        // Live falls from 3 to 1 here: recorder(1), which has already run, and recorder(3), which
        // never will, are both released, and this slot stays until it returns.
        signal.clear();
        for (const Zarn::Connection& connection : connections)
            EXPECT_FALSE(connection.connected());
        EXPECT_EQ(tally.live, 1) << "only the running slot is left";
        EXPECT_TRUE(signal.empty()) << "a cleared connection no longer counts";
        EXPECT_EQ(signal.size(), 0u);
        EXPECT_EQ(list_length(signal), 3u) << "the list empties when the emission ends";
        calls.push_back(marker.value());
    }));
    connections.push_back(signal.connect(recorder(3)));
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_TRUE(signal.empty());
    EXPECT_EQ(list_length(signal), 0u);
}

TEST_F(ReentrancyTest, ASlotEmitsAgainAndRemovalsWaitForTheOutermostEmission)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection removed;
    std::vector<std::size_t> lengths;
    signal.connect([&](int depth) {
        calls.push_back(10 + depth);
        if (depth < 2) {
            signal(depth + 1);
            // Taken once the inner emission has returned, so depth 1 writes first and depth 0
            // second. Both see 3, because the node removed at depth 2 stays linked while an outer
            // emission runs.
            lengths.push_back(list_length(signal));
        }
    });
    removed = signal.connect([&, marker = Counted(tally)](int depth) {
        calls.push_back(20 + depth);
        if (depth == 2)
            removed.disconnect();
    });
    signal.connect(recorder(3));

    signal(0);
    // Depth 2 runs in full; the removal it makes keeps the slot from the
    // remainder of depths 1 and 0.
    EXPECT_EQ(calls, (std::vector<int>{10, 11, 12, 22, 3, 3, 3}));
    EXPECT_EQ(lengths, (std::vector<std::size_t>{3, 3}));
    EXPECT_EQ(list_length(signal), 2u);
    EXPECT_FALSE(removed.connected());
    EXPECT_EQ(tally.live, 1);
    signal.clear();
}

TEST_F(ReentrancyTest, AClearInANestedEmissionWaitsForTheOutermost)
{
    Zarn::Signal<void(int)> signal;
    std::vector<bool> empty_after_inner;
    std::vector<std::size_t> length_after_inner;
    signal.connect([&](int depth) {
        if (depth == 0) {
            // The inner emission clears the signal and returns into this one. The signal then
            // counts as empty, yet both nodes are still linked because depth 0 is walking the
            // list. recorder(1) is reached at neither depth.
            signal(1);
            empty_after_inner.push_back(signal.empty());
            length_after_inner.push_back(list_length(signal));
        } else {
            signal.clear();
        }
    });
    signal.connect(recorder(1));
    signal(0);
    EXPECT_EQ(empty_after_inner, (std::vector<bool>{true}));
    EXPECT_EQ(length_after_inner, (std::vector<std::size_t>{2}));
    EXPECT_TRUE(signal.empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(ReentrancyTest, AThrowFromANestedEmissionEndsBothGuards)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection self;
    self = signal.connect([&](int depth) {
        if (depth == 0) {
            signal(1);
        } else {
            // Disconnects before the throw, so a removal is outstanding when the exception passes
            // through both emissions. Its node must still be unlinked as the outer one unwinds,
            // which leaves a list of 1.
            self.disconnect();
            throw std::runtime_error("inner");
        }
    });
    signal.connect(recorder(1));
    EXPECT_THROW(signal(0), std::runtime_error);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(list_length(signal), 1u);
    // The signal stays usable after the throw: this emission calls the one slot that is left.
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    signal.clear();
}

TEST_F(ReentrancyTest, ASlotDestroysTheLastHandleHeldInAnOptional)
{
    std::optional<Zarn::Signal<void(int)>> signal(std::in_place);
    std::vector<Zarn::Connection> connections;
    connections.push_back(signal->connect(recorder(1)));
    connections.push_back(signal->connect([&, marker = Counted(tally, 2)](int) {
        // Destroys the signal whose emission is calling this lambda. The other two callables go
        // with it, so live is 1, and the emission must end without reaching recorder(3).
        signal.reset();
        // The running slot outlives its signal until it returns.
        calls.push_back(marker.value());
        EXPECT_EQ(tally.live, 1);
    }));
    connections.push_back(signal->connect(recorder(3)));
    (*signal)(0);
    EXPECT_FALSE(signal.has_value());
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    for (const Zarn::Connection& connection : connections)
        EXPECT_FALSE(connection.connected());
}

TEST_F(ReentrancyTest, ASlotDestroysTheLastHandleHeldInAUniquePtr)
{
    auto signal = std::make_unique<Zarn::Signal<int(int)>>();
    // After the reset this slot touches only its parameter. It returns 1 + 1 = 2; had the emission
    // gone on, the next slot would have made the result 100.
    signal->connect([&](int value) {
        signal.reset();
        return value + 1;
    });
    signal->connect([marker = Counted(tally)](int value) { return value * 100; });
    EXPECT_EQ((*signal)(1), 2) << "the last slot that ran gives the result";
    EXPECT_EQ(signal, nullptr);
}

TEST_F(ReentrancyTest, DestroyingASignalConnectedToAnotherDuringItsEmission)
{
    Zarn::Signal<void(int)> outer;
    auto inner = std::make_unique<Zarn::Signal<void(int)>>();
    // Destroys inner while outer's emission is inside it. The marker is still readable afterwards
    // because the running callable is kept until it returns.
    inner->connect([&, marker = Counted(tally, 1)](int) {
        inner.reset();
        calls.push_back(marker.value());
    });
    Zarn::Connection to_inner = outer.connect(*inner);
    // A second connection to the same inner signal by way of its slot. Inner dies during the first
    // one, so this one is skipped and 1 is logged only once.
    Zarn::Connection to_inner_again = outer.connect(inner->slot());
    std::vector<std::size_t> lengths;
    outer.connect([&](int) { lengths.push_back(list_length(outer)); });
    outer.connect(recorder(2));

    outer(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(lengths, (std::vector<std::size_t>{4}))
        << "broken, but linked until the emission ends";
    EXPECT_FALSE(to_inner.connected());
    EXPECT_FALSE(to_inner_again.connected());
    // Both connections to inner are unlinked by now; the length-taking lambda and recorder(2) are
    // left.
    EXPECT_EQ(list_length(outer), 2u);
    outer(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
    outer.clear();
}

// An object that deletes itself from one of its slots.
struct SelfDestroying : Zarn::Object {
    SelfDestroying(Tally& tally, std::vector<int>& calls) : marker(tally, 5), log(&calls) {}
    void finish(int)
    {
        // Logs before the delete, as marker and log are members and gone after it.
        log->push_back(marker.value());
        delete this;
    }
    // Logs -1 so that a call on the destroyed object would show up in calls.
    void after(int) { log->push_back(-1); }

    Counted marker;
    std::vector<int>* log;
};

TEST_F(ReentrancyTest, ASlotDestroysTheObjectItRunsOn)
{
    Zarn::Signal<void(int)> signal;
    auto* object = new SelfDestroying(tally, calls);
    // Three ways of tying a slot to the object: a method by pointer, a method by reference and a
    // tracked callable. The delete in finish must break them all, the running one included.
    Zarn::Connection finish = signal.connect(Zarn::slot(object, &SelfDestroying::finish));
    Zarn::Connection after = signal.connect(Zarn::slot(*object, &SelfDestroying::after));
    Zarn::Connection tracked = signal.connect(Zarn::track(object, recorder(6)));
    signal.connect(recorder(7));
    // The object's own marker, recorder(6) and recorder(7). Only the last is left after the
    // emission.
    EXPECT_EQ(tally.live, 3);

    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{5, 7}));
    EXPECT_FALSE(finish.connected());
    EXPECT_FALSE(after.connected());
    EXPECT_FALSE(tracked.connected());
    EXPECT_EQ(tally.live, 1);
    EXPECT_EQ(list_length(signal), 1u);
    signal.clear();
}

TEST_F(ReentrancyTest, ASlotDeletesAManagedObjectByItsLastReference)
{
    Zarn::Signal<void(int)> signal;
    auto* object = new SelfDestroying(tally, calls);
    object->set_manage();
    object->reference();
    // This lambda holds a plain pointer and is not tied to the object, so its connection stays
    // after the delete. The test emits only once, since a second run would use the destroyed
    // object.
    signal.connect([object](int) { object->unreference(); });
    Zarn::Connection after = signal.connect(Zarn::slot(object, &SelfDestroying::after));
    signal(0);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(after.connected());
    EXPECT_EQ(tally.live, 0);
    EXPECT_EQ(list_length(signal), 1u);
}

TEST_F(ReentrancyTest, AWeakObjectExpiresDuringTheEmission)
{
    struct Model {
        std::vector<int>* log;
        void update(int) { log->push_back(-1); }
    };
    auto model = std::make_shared<Model>(Model{&calls});
    Zarn::Signal<void(int)> signal;
    // Drops the only shared reference. The connection below holds a weak one, so the model dies
    // here and its slot is skipped in this same emission, then unlinked.
    signal.connect([&](int) { model.reset(); });
    Zarn::Connection weak = signal.connect(Zarn::slot(std::weak_ptr<Model>(model), &Model::update));
    signal.connect(recorder(1));
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    EXPECT_FALSE(weak.connected());
    EXPECT_EQ(list_length(signal), 2u);
    signal.clear();
}

TEST_F(ReentrancyTest, ASlotMovesTheSignal)
{
    auto signal = std::make_unique<Zarn::Signal<void(int)>>();
    std::optional<Zarn::Signal<void(int)>> moved_to;
    Zarn::Connection mover = signal->connect([&, marker = Counted(tally, 1)](int) {
        calls.push_back(marker.value());
        // Moves only in the first emission. In the second, signal is already null, and
        // dereferencing it here would be undefined.
        if (!moved_to)
            moved_to.emplace(std::move(*signal));
    });
    Zarn::Connection later = signal->connect(recorder(2));

    (*signal)(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2})) << "the emission goes on over the moved list";
    EXPECT_TRUE(signal->empty());
    EXPECT_TRUE(mover.connected());
    EXPECT_TRUE(later.connected());

    signal.reset(); // the moved-from husk ends nothing
    EXPECT_TRUE(later.connected());
    (*moved_to)(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
    moved_to.reset();
    EXPECT_FALSE(mover.connected());
}

TEST_F(ReentrancyTest, ASlotMoveAssignsOverItsSignal)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection first = signal.connect([&, marker = Counted(tally, 1)](int) {
        calls.push_back(marker.value());
        // The assignment ends the old list, recorder(2) with it, while this slot is running from
        // that list. Only 1 is logged, and the signal goes on with the empty list it was given.
        signal = Zarn::Signal<void(int)>();
    });
    signal.connect(recorder(2));
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    EXPECT_FALSE(first.connected());
    EXPECT_TRUE(signal.empty());
}

// A callable whose destructor reaches back into the signal.
struct Reacher {
    Reacher(Tally& tally, std::function<void()> on_destroy)
        : marker(tally), action(std::move(on_destroy))
    {}
    Reacher(Reacher&& other) noexcept
        : marker(std::move(other.marker)), action(std::exchange(other.action, {}))
    {}
    ~Reacher()
    {
        if (action)
            action();
    }
    void operator()(int) const {}

    Counted marker;
    std::function<void()> action;
};

TEST_F(ReentrancyTest, SlotDestructorsMayDisconnectAndConnectWhileTheSignalEnds)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection self;
    Zarn::Connection other;
    Zarn::Connection added;
    self = signal.connect(Reacher(tally, [&] {
        self.disconnect();
        other.disconnect();
    }));
    other = signal.connect(recorder(1));
    // Destroying this callable connects a new slot to the signal that is being cleared. The clear
    // must end only what was connected when it began, or recorder(2) would be lost with the rest.
    signal.connect(Reacher(tally, [&] { added = signal.connect(recorder(2)); }));
    Zarn::Connection last = signal.connect(recorder(4));
    EXPECT_EQ(tally.live, 4);

    // The actions use connections declared after signal, which are destroyed before it. Clearing
    // here runs those actions while the connections still exist.
    signal.clear();
    EXPECT_FALSE(self.connected());
    EXPECT_FALSE(other.connected());
    EXPECT_FALSE(last.connected());
    // A connection made while the list ends belongs to the signal afterwards.
    EXPECT_TRUE(added.connected());
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{2}));
    signal.clear();
}

TEST_F(ReentrancyTest, ASlotDestructorDestroysTheSignalWhileItClears)
{
    std::optional<Zarn::Signal<void(int)>> signal(std::in_place);
    Zarn::Connection first = signal->connect(recorder(1));
    // The action destroys the signal while its own clear() is still running, so clear() must
    // finish without relying on the signal object. Connections on both sides of this slot end as
    // well.
    signal->connect(Reacher(tally, [&] { signal.reset(); }));
    Zarn::Connection last = signal->connect(recorder(3));
    signal->clear();
    EXPECT_FALSE(signal.has_value());
    EXPECT_FALSE(first.connected());
    EXPECT_FALSE(last.connected());
}

// What a destructor connects while a slot clears the signal keeps the places
// it would have without the clear: at the end the running emission calls it,
// at the head it waits for the next emission.
TEST_F(ReentrancyTest, ConnectionsMadeWhileASlotClearsKeepTheirPlaces)
{
    Zarn::Signal<void(int)> signal;
    signal.connect([&, marker = Counted(tally)](int) {
        // Destroys the Reacher, whose action puts 1 at the front and 2 at the end while this slot
        // still runs. The emission goes on to 2, giving 0, 2. The next one finds only the new
        // slots and adds 1, 2.
        signal.clear();
        calls.push_back(0);
    });
    signal.connect(Reacher(tally, [&] {
        signal.connect_front(recorder(1));
        signal.connect(recorder(2));
    }));
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{0, 2}));
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{0, 2, 1, 2}));
    signal.clear();
}

// An emission walks a copy of the list's order: whatever changes the list,
// idle or during an emission, the calls follow the list.
TEST_F(ReentrancyTest, EmissionsFollowTheListThroughEveryKindOfChange)
{
    Zarn::Signal<void(int)> signal;
    std::vector<Zarn::Connection> made;
    for (int id = 0; id < 5; ++id)
        made.push_back(signal.connect(recorder(id)));
    auto emitted = [&] {
        calls.clear();
        signal(0);
        return calls;
    };
    EXPECT_EQ(emitted(), (std::vector<int>{0, 1, 2, 3, 4}));
    made[2].disconnect(); // from the middle, no emission running
    made[4].disconnect(); // the last
    EXPECT_EQ(emitted(), (std::vector<int>{0, 1, 3}));
    signal.connect_front(recorder(5));
    signal.connect(recorder(6));
    EXPECT_EQ(emitted(), (std::vector<int>{5, 0, 1, 3, 6}));
    // During an emission: a connect_front halfway makes the rest of it
    // follow the list; what it adds at the end is still reached.
    bool once = true;
    signal.connect_front([&, marker = Counted(tally)](int) {
        calls.push_back(7);
        if (!std::exchange(once, false)) {
            return;
        }
        made[1].disconnect();
        signal.connect_front(recorder(8));
        signal.connect(recorder(9));
    });
    EXPECT_EQ(emitted(), (std::vector<int>{7, 5, 0, 3, 6, 9}));
    EXPECT_EQ(emitted(), (std::vector<int>{8, 7, 5, 0, 3, 6, 9}));
    EXPECT_EQ(list_length(signal), 7u);
    signal.clear();
    EXPECT_EQ(emitted(), std::vector<int>{});
}

// The core's own clear and guard, used on a typed signal, take connections
// out behind the emission order's back: no later emission may reach them.
TEST_F(ReentrancyTest, TheCoresClearAndGuardLeaveNothingForLaterEmissions)
{
    {
        Zarn::Signal<void(int)> signal;
        Zarn::Connection kept = signal.connect(recorder(1));
        signal.connect([&](int) {
            Zarn::core(signal).clear();
            calls.push_back(2);
        });
        signal(0);
        EXPECT_TRUE(kept.connected()); // a clear of the core breaks nothing
        EXPECT_TRUE(kept.unblock());
        signal.connect(recorder(3));
        calls.clear();
        signal(0);
        EXPECT_EQ(calls, (std::vector<int>{3}));
    }
    {
        Zarn::Signal<void(int)> signal;
        signal.connect(recorder(1));
        Zarn::Connection leaving = signal.connect(recorder(2));
        signal.connect(recorder(3));
        {
            Zarn::SignalExec_ guard(Zarn::core(signal).impl());
            leaving.disconnect();
        }
        calls.clear();
        {
            // An emission inside another guard, as the first after the end.
            Zarn::SignalExec_ guard(Zarn::core(signal).impl());
            signal(0);
        }
        signal(0);
        EXPECT_EQ(calls, (std::vector<int>{1, 3, 1, 3}));
        signal.connect(recorder(4));
        calls.clear();
        signal(0);
        EXPECT_EQ(calls, (std::vector<int>{1, 3, 4}));
    }
}

// The core's clear under a guard placed by hand marks connections that no
// typed removal noted; the guard's end frees them. What connects in between,
// at the end or into a group, must not be placed by what was freed.
TEST_F(ReentrancyTest, ConnectsAfterTheCoresClearUnderAGuardPlacedByHand)
{
    {
        Zarn::Signal<void(int)> signal;
        signal.connect(recorder(1));
        signal.connect(recorder(2));
        signal(0);
        {
            Zarn::SignalExec_ guard(Zarn::core(signal).impl());
            Zarn::core(signal).clear();
            signal.connect(recorder(3));
        }
        calls.clear();
        signal(0);
        EXPECT_EQ(calls, (std::vector<int>{3}));
    }
    {
        Zarn::Signal<void(int)> signal;
        signal.connect(Zarn::group(1), recorder(1));
        {
            Zarn::SignalExec_ guard(Zarn::core(signal).impl());
            Zarn::core(signal).clear();
            signal.connect(Zarn::group(1), recorder(2));
        }
        signal.connect_front(Zarn::group(1), recorder(3));
        calls.clear();
        signal(0);
        EXPECT_EQ(calls, (std::vector<int>{3, 2}));
    }
}

// Slots that leave during an emission are taken out at its end, and the
// order stays right for the rest of the list and for what comes after.
TEST_F(ReentrancyTest, EverySecondSlotLeavesDuringOneEmission)
{
    Zarn::Signal<void(int)> signal;
    std::vector<Zarn::Connection> made(40);
    for (int id = 0; id < 40; ++id)
        made[id] = signal.connect([&, id, marker = Counted(tally)](int) {
            calls.push_back(id);
            if (id % 2)
                made[id].disconnect();
        });
    signal(0);
    signal.connect(recorder(40));
    calls.clear();
    signal(0);
    std::vector<int> expected;
    for (int id = 0; id < 40; id += 2)
        expected.push_back(id);
    expected.push_back(40);
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(list_length(signal), 21u);
    signal.clear();
}

// Grouped connects find their place through an index of the groups; the
// order an emission walks is rebuilt after each insert inside the list.
// Checked against a model after every step, with removals made while an
// emission runs (the connect_front that follows meets dead connections).
TEST_F(ReentrancyTest, GroupedConnectsAndRemovalsKeepTheOrderOfAModel)
{
    struct Entry {
        int group;
        int id;
    };
    std::vector<Entry> model;
    std::map<int, Zarn::Connection> made;
    Zarn::Signal<void(int)> signal;
    unsigned state = 777;
    auto next = [&state](unsigned bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    auto insert = [&](int group, bool front, int id) {
        auto at = std::find_if(model.begin(), model.end(), [&](const Entry& e) {
            return front ? e.group >= group : e.group > group;
        });
        model.insert(at, Entry{group, id});
    };
    auto erase = [&](int id) {
        model.erase(
            std::remove_if(model.begin(), model.end(), [&](const Entry& e) { return e.id == id; }),
            model.end());
    };
    for (int id = 0; id < 300; ++id) {
        const unsigned action = next(10);
        const int group = static_cast<int>(next(5)) - 2;
        const bool front = next(2) == 0;
        if (action < 6) {
            made[id] = front ? signal.connect_front(Zarn::group(group), recorder(id))
                             : signal.connect(Zarn::group(group), recorder(id));
            insert(group, front, id);
        } else if (action < 8 && !model.empty()) {
            const int victim = model[next(static_cast<unsigned>(model.size()))].id;
            made[victim].disconnect();
            erase(victim);
        } else {
            // During an emission: break a group, then connect into another
            // group at its front, which the running emission does not reach.
            bool done = false;
            made[id] = signal.connect_front(Zarn::group(-3), [&, id, group](int) {
                if (std::exchange(done, true))
                    return;
                signal.disconnect(Zarn::group(group));
                made[id].disconnect();
                made[1000 + id] = signal.connect_front(Zarn::group(group + 1), recorder(1000 + id));
            });
            signal(0);
            model.erase(std::remove_if(model.begin(), model.end(),
                                       [&](const Entry& e) { return e.group == group; }),
                        model.end());
            insert(group + 1, true, 1000 + id);
        }
        calls.clear();
        signal(0);
        std::vector<int> expected;
        for (const Entry& e : model)
            expected.push_back(e.id);
        ASSERT_EQ(calls, expected) << "after step " << id;
    }
    signal.clear();
}

// A clear during an emission leaves the connections it broke linked until
// the emission ends; grouped connects made meanwhile, by the clear's
// destructors or after it, keep the order of their groups for good.
TEST_F(ReentrancyTest, GroupedConnectsAfterAClearDuringAnEmissionKeepTheirGroupsOrder)
{
    Zarn::Signal<void(int)> signal;
    bool once = true;
    signal.connect(Zarn::group(5), [&, marker = Counted(tally)](int) {
        if (!std::exchange(once, false))
            return;
        signal.clear();
        signal.connect(Zarn::group(1), recorder(1));
        signal.connect_front(Zarn::group(3), recorder(3));
        signal.connect(Zarn::group(2), recorder(2));
        // Groups that only the broken connections had.
        signal.connect_front(Zarn::group(5), recorder(5));
        signal.connect(Zarn::group(6), recorder(6));
    });
    signal.connect(Zarn::group(6),
                   Reacher(tally, [&] { signal.connect(Zarn::group(4), recorder(4)); }));
    signal(0);
    calls.clear();
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    signal.connect_front(Zarn::group(2), recorder(20));
    calls.clear();
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 20, 2, 3, 4, 5, 6}));
    signal.clear();
}

} // namespace

// Random connects at either end, removals and nested emissions, from outside
// and from inside the slots, against a model of the list: each call must be
// the next live connection of the innermost running walk, and removals wait
// for the outermost emission's end. Enough connections that the walk and the
// end of an emission cross the order's blocks.
TEST_F(ReentrancyTest, RandomChangesDuringNestedEmissionsKeepTheOrderOfAModel)
{
    struct Entry {
        int id;
        bool removed;
    };
    std::vector<Entry> model;
    std::vector<std::size_t> walkers; // for each running emission: the next place
    std::map<int, Zarn::Connection> made;
    Zarn::Signal<void(int)> signal;
    unsigned state = 4242;
    auto next = [&state](unsigned bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    int next_id = 0;
    std::function<void(int)> act;
    auto live_ids = [&] {
        std::vector<int> ids;
        for (const Entry& e : model)
            if (!e.removed)
                ids.push_back(e.id);
        return ids;
    };
    auto remove_from_model = [&](int id) {
        for (Entry& e : model)
            if (e.id == id)
                e.removed = true;
        if (walkers.empty())
            model.erase(std::remove_if(model.begin(), model.end(),
                                       [](const Entry& e) { return e.removed; }),
                        model.end());
    };
    auto connect = [&](bool front) {
        const int id = next_id++;
        auto slot = [&, id, marker = Counted(tally)](int) {
            std::size_t& place = walkers.back();
            while (place < model.size() && model[place].removed)
                ++place;
            ASSERT_LT(place, model.size()) << "a call the model does not expect: " << id;
            ASSERT_EQ(model[place].id, id);
            ++place;
            act(id);
        };
        made[id] = front ? signal.connect_front(slot) : signal.connect(slot);
        if (front) {
            model.insert(model.begin(), Entry{id, false});
            for (std::size_t& place : walkers)
                ++place;
        } else {
            model.push_back(Entry{id, false});
        }
    };
    auto emit = [&] {
        walkers.push_back(0);
        signal(0);
        std::size_t place = walkers.back();
        while (place < model.size() && model[place].removed)
            ++place;
        EXPECT_EQ(place, model.size()) << "the emission left live connections out";
        walkers.pop_back();
        if (walkers.empty())
            model.erase(std::remove_if(model.begin(), model.end(),
                                       [](const Entry& e) { return e.removed; }),
                        model.end());
    };
    act = [&](int id) {
        const unsigned action = next(40);
        if (action < 3) {
            made[id].disconnect();
            remove_from_model(id);
        } else if (action < 5) {
            const std::vector<int> ids = live_ids();
            if (!ids.empty()) {
                const int victim = ids[next(static_cast<unsigned>(ids.size()))];
                made[victim].disconnect();
                remove_from_model(victim);
            }
        } else if (action < 9 && model.size() < 90) {
            connect(false);
        } else if (action < 10 && model.size() < 90 && next(8) == 0) {
            connect(true);
        } else if (action < 12 && walkers.size() < 3) {
            emit();
        }
    };
    connect(false); // the typed signal makes its node (list_length would make a bare one)
    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE(step);
        const unsigned action = next(20);
        if (action < 10 && model.size() < 60) {
            connect(next(16) == 0);
        } else if (action < 12 && !model.empty()) {
            // the last one (the order drops its last entry) or any other
            const int victim = action < 10 ? model.back().id
                                           : model[next(static_cast<unsigned>(model.size()))].id;
            made[victim].disconnect();
            remove_from_model(victim);
        } else {
            emit();
        }
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(list_length(signal), model.size());
    }
    act = [](int) {};
    signal.clear();
}
