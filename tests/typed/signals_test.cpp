// Signals: the order of an emission, blocked and throwing slots, the end of
// a signal, signals connected to signals, moving, and scoped connections.
#include "counting.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using zarn_test::Recorder;
using zarn_test::Tally;

namespace {

// Follows a typed signal from its first connection to its destruction: the order of calls,
// blocking, exceptions leaving a slot, signals feeding other signals, moves, and connections bound
// to a scope. Compile-time checks on copying, moving and size come first. Tests built on
// SignalTest connect recorders that append their number to a shared log when called, so the log
// shows which slots ran and in what order. The count in tally.live shows when the stored callables
// are destroyed, and connection handles kept aside show when a link is broken.
static_assert(!std::is_copy_constructible_v<Zarn::Signal<void(int)>>);
static_assert(!std::is_copy_assignable_v<Zarn::Signal<void(int)>>);
static_assert(std::is_nothrow_move_constructible_v<Zarn::Signal<void(int)>>);
static_assert(std::is_nothrow_move_assignable_v<Zarn::Signal<void(int)>>);
// A signal is held to the size of one pointer, so the list of slots has to live outside the
// handle. The next check demands the same with a collector, which therefore may not add a data
// member.
static_assert(sizeof(Zarn::Signal<void(int)>) == sizeof(void*));
static_assert(
    sizeof(Zarn::Signal<std::string(const std::string&, int), Zarn::CollectAll<std::string>>) ==
    sizeof(void*));
static_assert(std::is_copy_constructible_v<Zarn::Slot<void(int)>>);
static_assert(std::is_copy_constructible_v<Zarn::Connection>);

// Copying is ruled out because two scoped handles on one connection would each break it at the end
// of their scope, the first one cutting off the other.
static_assert(!std::is_copy_constructible_v<Zarn::ScopedConnection>);
static_assert(!std::is_copy_assignable_v<Zarn::ScopedConnection>);
static_assert(std::is_nothrow_move_constructible_v<Zarn::ScopedConnection>);
static_assert(std::is_nothrow_move_assignable_v<Zarn::ScopedConnection>);
static_assert(std::is_constructible_v<Zarn::ScopedConnection, Zarn::Connection>);
// An implicit conversion would give a plain handle that looks lasting while the scoped one still
// breaks the connection when it goes. Through release() the scoped handle gives up its hold first.
static_assert(!std::is_convertible_v<Zarn::ScopedConnection, Zarn::Connection>,
              "giving up a scoped connection goes through release()");

// A signal with a log of the slots called, each known by a number.
class SignalTest : public ::testing::Test {
protected:
    auto recorder(int id) { return Recorder(tally, calls, id); }

    // Members are destroyed in reverse order, so the signal declared last lets go of its recorders
    // while the tally and the log they write to still exist. Moving the signal above them would
    // break that.
    Tally tally;
    std::vector<int> calls;
    Zarn::Signal<void(int)> signal;
};

TEST_F(SignalTest, ANewSignalIsEmptyAndEmitsNothing)
{
    EXPECT_TRUE(signal.empty());
    // Calling the signal and calling emit() are both tried with no slot connected, and clear()
    // must cope with having nothing to remove.
    signal(1);
    signal.emit(1);
    signal.clear();
    EXPECT_TRUE(signal.empty());
}

// The list grows as 2, then 2 3, then 1 2 3, then 1 2 3 4, then 0 1 2 3 4. A later connect_front
// goes ahead of an earlier one, so front connections run in reverse order of connecting.
TEST_F(SignalTest, SlotsRunInListOrderAndConnectFrontGoesFirst)
{
    signal.connect(recorder(2));
    signal.connect(recorder(3));
    signal.connect_front(recorder(1));
    signal.connect(recorder(4));
    signal.connect_front(recorder(0));
    EXPECT_FALSE(signal.empty());
    signal.emit(0);
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(SignalTest, ArgumentsReachEverySlot)
{
    Zarn::Signal<void(int, const std::string&, double)> three;
    std::vector<std::string> seen;
    three.connect([&](int number, const std::string& text, double real) {
        seen.push_back(std::to_string(number) + text + std::to_string(static_cast<int>(real)));
    });
    // The parameters need only be convertible from the signature: int widens to long, the string
    // is copied and the double narrows to float. With 7, "x" and 2.5 the first slot builds "7x2",
    // the cast dropping the fraction, and this one builds "x7".
    three.connect([&](long number, std::string text, float) {
        seen.push_back(text + std::to_string(number));
    });
    three(7, "x", 2.5);
    EXPECT_EQ(seen, (std::vector<std::string>{"7x2", "x7"}));
}

TEST_F(SignalTest, AnRvalueArgumentReachesEverySlotWhole)
{
    // This local signal hides the fixture's member of the same name. Its slots take the text by
    // value and move from their own parameter, so each must be given a copy; if the first slot
    // could empty the argument itself, the later ones would record less than the 64 characters.
    Zarn::Signal<void(std::string &&)> signal;
    std::vector<std::string> seen;
    signal.connect([&seen](std::string text) { seen.push_back(std::move(text)); });
    signal.connect([&seen](std::string text) { seen.push_back(std::move(text)); });
    signal.connect([&seen](const std::string& text) { seen.push_back(text); });
    const std::string long_text(64, 'x'); // beyond the short-string buffer
    signal(std::string(long_text));
    EXPECT_EQ(seen, (std::vector<std::string>{long_text, long_text, long_text}));
}

// A move-only argument goes by && (the first slot that takes it by value
// moves it away) or by const& (each slot sees it); by value does not compile.
TEST_F(SignalTest, AMoveOnlyArgumentGoesByRvalueOrConstReference)
{
    Zarn::Signal<void(std::unique_ptr<int>&&)> handed_over;
    std::vector<int> seen;
    // The order of these three slots matters. The first only looks and records 10, the second
    // takes ownership and records 10 + 1 = 11, and the third then finds a null pointer and records
    // 0, which is why it tests the pointer and does not dereference it.
    handed_over.connect([&seen](const std::unique_ptr<int>& value) { seen.push_back(*value); });
    handed_over.connect([&seen](std::unique_ptr<int> value) { seen.push_back(*value + 1); });
    handed_over.connect([&seen](const std::unique_ptr<int>& value) { seen.push_back(value ? 1 : 0); });
    handed_over(std::make_unique<int>(10));
    EXPECT_EQ(seen, (std::vector<int>{10, 11, 0}));

    Zarn::Signal<void(const std::unique_ptr<int>&)> shown;
    shown.connect([&seen](const std::unique_ptr<int>& value) { seen.push_back(*value * 2); });
    shown.connect([&seen](const std::unique_ptr<int>& value) { seen.push_back(*value * 3); });
    auto value = std::make_unique<int>(5);
    shown(value);
    EXPECT_EQ(seen, (std::vector<int>{10, 11, 0, 10, 15}));
    // Slots that take a const reference leave the caller's pointer in place, so it still holds 5
    // after both have read it.
    EXPECT_EQ(*value, 5);
}

TEST_F(SignalTest, AVoidSignalDropsTheResultsOfItsSlots)
{
    Zarn::Signal<void(int)> dropping;
    int total = 0;
    // One slot returns an int and the next a string, yet both connect to a signal that returns
    // nothing. The total of 0 + 2 = 2 shows that the first one ran even though its result is
    // discarded.
    dropping.connect([&total](int value) { return total += value; });
    dropping.connect(Zarn::slot([](int value) { return std::to_string(value); }));
    dropping(2);
    EXPECT_EQ(total, 2);
}

TEST_F(SignalTest, BlockedConnectionsArePassedOver)
{
    Zarn::Connection first = signal.connect(recorder(1));
    Zarn::Connection second = signal.connect(recorder(2));
    Zarn::Connection third = signal.connect(recorder(3));

    EXPECT_FALSE(second.block());    // returns the previous state
    // Blocking is a flag and not a count: second is blocked twice here, and the single unblock()
    // further down is enough to let it run again.
    EXPECT_TRUE(second.block(true)); // already blocked
    EXPECT_TRUE(second.blocked());
    first.block();
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{3}));

    // Like block(), unblock() returns the state before the call. The three slots then run as 1, 2,
    // 3, so a blocked connection keeps its place in the list.
    EXPECT_TRUE(second.unblock());
    first.block(false);
    EXPECT_FALSE(second.blocked());
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{3, 1, 2, 3}));
    EXPECT_TRUE(second.connected()); // blocking does not break
}

TEST_F(SignalTest, DisconnectRemovesAtOnceAndReleasesTheCallable)
{
    Zarn::Connection first = signal.connect(recorder(1));
    Zarn::Connection copy = first;
    signal.connect(recorder(2));
    EXPECT_EQ(tally.live, 2);

    // No emission is running, so the recorder is destroyed within this call and the live count
    // drops from 2 to 1 before anything else happens.
    first.disconnect();
    EXPECT_EQ(tally.live, 1);
    EXPECT_FALSE(first.connected());
    EXPECT_FALSE(copy.connected()); // copies share the connection
    EXPECT_FALSE(copy.blocked());
    EXPECT_FALSE(copy.block()); // nothing to block
    copy.disconnect();          // nothing left to break
    first.disconnect();

    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{2}));
}

TEST_F(SignalTest, AThrowingSlotStopsTheEmissionAndTheSignalStaysUsable)
{
    bool should_throw = true;
    signal.connect(recorder(1));
    signal.connect([&should_throw](int) {
        if (should_throw)
            throw std::runtime_error("slot failed");
    });
    signal.connect(recorder(3));

    // Slot 1 has already logged its call when the second slot throws; the exception reaches the
    // caller and slot 3 is never reached, which leaves just 1 in the log.
    EXPECT_THROW(signal(0), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<int>{1}));

    // The emission is over: a removal now takes effect at once.
    Zarn::Connection extra = signal.connect(recorder(4));
    extra.disconnect();
    // Recorders 1 and 3 remain, since the throwing lambda is not counted. A count of 3 would mean
    // that the signal still believed an emission was running and had put the removal off.
    EXPECT_EQ(tally.live, 2);

    should_throw = false;
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 3}));
}

TEST_F(SignalTest, RemovalsMarkedBeforeAThrowAreCarriedOut)
{
    Zarn::Connection self;
    Zarn::Connection later = signal.connect_front(recorder(9));
    // The lambda captures self by reference because the connection it refers to exists only once
    // connect() has returned. The marker makes this lambda count in the tally, so the live count
    // before the emission is 3: recorder 9, the marker and recorder 3.
    self = signal.connect([&self, &later, marker = zarn_test::Counted(tally)](int) {
        later.disconnect();
        self.disconnect();
        throw std::logic_error("after disconnecting");
    });
    signal.connect(recorder(3));
    EXPECT_EQ(tally.live, 3);

    // Slot 9 sits at the front and has run before it is disconnected. The second slot removes both
    // 9 and itself while the signal is walking its list, then throws, so these removals have to be
    // completed on the way out of a failed emission.
    EXPECT_THROW(signal(0), std::logic_error);
    EXPECT_EQ(calls, (std::vector<int>{9}));
    EXPECT_FALSE(self.connected());
    EXPECT_EQ(tally.live, 1); // the throwing slot and 9 are gone

    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{9, 3}));
    signal.clear();
    EXPECT_TRUE(signal.empty());
}

TEST_F(SignalTest, AThrowingSlotOfASignalWithAResult)
{
    Zarn::Signal<int(int)> numbers;
    numbers.connect([](int value) { return value; });
    numbers.connect([](int value) -> int {
        if (value < 0)
            throw std::invalid_argument("negative");
        return value * 2;
    });
    // With -1 the first slot returns -1 and the second throws, so the caller gets the exception
    // and no partial result. With 4 the slots return 4 and 8, and the last value is the one handed
    // back.
    EXPECT_THROW(numbers(-1), std::invalid_argument);
    EXPECT_EQ(numbers(4), 8);
}

// The end of a signal.
TEST_F(SignalTest, ClearBreaksEveryConnectionAndReleasesEachSlotAtOnce)
{
    std::vector<Zarn::Connection> connections;
    for (int id = 0; id < 4; ++id)
        connections.push_back(signal.connect(recorder(id)));
    // One connection is blocked on purpose: clear() must break it and free its recorder like the
    // rest.
    connections[2].block();
    EXPECT_EQ(tally.live, 4);

    signal.clear();
    EXPECT_EQ(tally.live, 0);
    EXPECT_TRUE(signal.empty());
    for (const Zarn::Connection& connection : connections)
        EXPECT_FALSE(connection.connected());
    signal(0);
    EXPECT_TRUE(calls.empty());

    // The signal is usable afterwards.
    signal.connect(recorder(5));
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{5}));
}

TEST_F(SignalTest, ClearKeepsAHeldSlotAlive)
{
    Zarn::Slot<void(int)> held = Zarn::slot(recorder(1));
    // The signal shares the slot with the handle held by the test. Clearing drops the signal's
    // share and breaks the connection, but the recorder lives on and can still be called through
    // the handle.
    Zarn::Connection connection = signal.connect(held);
    signal.clear();
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(tally.live, 1);
    held(0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST_F(SignalTest, DestructionBreaksItsConnectionsAndReleasesTheSlots)
{
    // The handles are declared outside the block so that they outlive the signal; asking them
    // whether they are connected must stay valid after it is gone.
    std::vector<Zarn::Connection> connections;
    {
        Zarn::Signal<void(int)> local;
        for (int id = 0; id < 3; ++id)
            connections.push_back(local.connect(recorder(id)));
        EXPECT_EQ(tally.live, 3);
    }
    EXPECT_EQ(tally.live, 0);
    for (const Zarn::Connection& connection : connections)
        EXPECT_FALSE(connection.connected());
}

TEST_F(SignalTest, DestructionBreaksTheConnectionsOtherSignalsMadeToIt)
{
    Zarn::Signal<void(int)> first_listener;
    Zarn::Signal<void(int)> second_listener;
    Zarn::Slot<void(int)> as_slot;
    Zarn::Connection via_slot;
    Zarn::Connection via_signal;
    {
        auto source = std::make_unique<Zarn::Signal<void(int)>>();
        source->connect(recorder(1));
        // One listener connects through slot() and the other straight to the signal, as both ways
        // have to end with the source. While it lives, each listener reaches recorder 1 once,
        // which gives the two entries in the log.
        via_slot = first_listener.connect(source->slot());
        via_signal = second_listener.connect(*source);
        as_slot = source->slot();
        first_listener(0);
        second_listener(0);
        EXPECT_EQ(calls, (std::vector<int>{1, 1}));
    }
    EXPECT_FALSE(via_slot.connected());
    EXPECT_FALSE(via_signal.connected());
    EXPECT_TRUE(first_listener.empty());
    EXPECT_TRUE(second_listener.empty());
    EXPECT_FALSE(as_slot.connected());
    // Calling the slot of a destroyed signal does nothing, and neither does the emission of the
    // listener, so the log stays at two entries.
    as_slot(0);
    first_listener(0);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(tally.live, 0);
}

TEST_F(SignalTest, ClearDoesNotBreakTheConnectionsOtherSignalsMadeToIt)
{
    Zarn::Signal<void(int)> listener;
    Zarn::Connection forwarding = listener.connect(signal);
    signal.connect(recorder(1));
    // clear() removes what this signal calls, not what calls it. The forwarding entry in the
    // listener survives and reaches recorder 2, connected afterwards, while recorder 1 is gone.
    signal.clear();
    signal.connect(recorder(2));
    EXPECT_TRUE(forwarding.connected());
    listener(0);
    EXPECT_EQ(calls, (std::vector<int>{2}));
}

TEST_F(SignalTest, ASignalIsNeverConnectedToItself)
{
    // A signal that called itself would recurse without end. Both ways of asking for it, directly
    // and through slot(), are turned down with an empty connection and leave the list empty.
    Zarn::Connection to_itself = signal.connect(signal);
    Zarn::Connection to_its_slot = signal.connect_front(signal.slot());
    EXPECT_FALSE(to_itself.connected());
    EXPECT_FALSE(to_its_slot.connected());
    EXPECT_TRUE(signal.empty());
}

TEST(ConnectedSignals, ForwardArgumentsAndResults)
{
    Zarn::Signal<int(int)> source;
    source.connect([](int value) { return value + 1; });
    source.connect([](int value) { return value * 10; }); // the last result wins

    Zarn::Signal<int(int)> via_slot;
    via_slot.connect(source.slot());
    Zarn::Signal<int(int)> via_signal;
    via_signal.connect(source);
    // An argument of 4 gives 5 from the first slot and 40 from the second, and the outer signal
    // passes on the 40 that the inner one settled on.
    EXPECT_EQ(via_slot(4), 40);
    EXPECT_EQ(via_signal(5), 50);

    // A signal is also a slot one may call directly.
    Zarn::Slot<int(int)> as_slot = source.slot();
    EXPECT_EQ(as_slot(6), 60);

    // Chains and a collector on the outer signal.
    Zarn::Signal<int(int), Zarn::CollectAll<int>> collecting;
    collecting.connect(via_signal);
    collecting.connect([](int value) { return -value; });
    // The call travels from collecting through via_signal to source, which yields 2 * 10 = 20; the
    // second slot yields -2. Only the outermost signal gathers results, so the 3 from the first
    // slot of source does not appear.
    EXPECT_EQ(collecting(2), (std::vector<int>{20, -2}));
}

TEST(ConnectedSignals, ASignalOfAConvertibleSignatureIsRetyped)
{
    std::vector<long> seen;
    Zarn::Signal<void(long)> wide;
    wide.connect([&seen](long value) { seen.push_back(value); });
    Zarn::Signal<void(int)> narrow;
    Zarn::Connection connection = narrow.connect(wide);
    narrow(3);
    EXPECT_EQ(seen, (std::vector<long>{3}));

    // The adaptor dies with the signal it wraps.
    wide = Zarn::Signal<void(long)>();
    // Assigning an empty signal ends the one that wide held, and that alone must break the
    // connection in narrow, which was not touched itself.
    EXPECT_FALSE(connection.connected());
    EXPECT_TRUE(narrow.empty());
}

// Moving.
struct Button {
    // The signal can be moved but not copied, so the same holds for the struct, whose implicit
    // move operations carry the connections along with the label.
    Zarn::Signal<void(int)> clicked;
    std::string label;
};

TEST_F(SignalTest, MovingASignalKeepsItsConnections)
{
    Button first{};
    Zarn::Connection connection = first.clicked.connect(recorder(1));
    Zarn::Signal<void(int)> listener;
    Zarn::Connection forwarding = listener.connect(first.clicked);

    // Both directions have to follow the move: the recorder that the signal calls and the listener
    // that calls the signal. Emitting on second and on the listener then logs 1 twice, while the
    // moved-from signal logs nothing.
    Button second = std::move(first);
    EXPECT_TRUE(connection.connected());
    EXPECT_TRUE(forwarding.connected());
    EXPECT_TRUE(
        first.clicked.empty()); // NOLINT(bugprone-use-after-move): a moved-from signal is empty
    first.clicked(0);
    EXPECT_TRUE(calls.empty());
    second.clicked(0);
    listener(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 1}));

    // Move assignment, and growth of a container of them.
    Button third;
    third = std::move(second);
    std::vector<Button> buttons;
    buttons.push_back(std::move(third));
    // Adding eight more buttons makes the vector reallocate on common implementations and so moves
    // the first one again, which must still have its connection.
    for (int id = 0; id < 8; ++id)
        buttons.emplace_back();
    buttons.front().clicked(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(tally.live, 1);

    buttons.clear();
    EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(forwarding.connected());
    EXPECT_EQ(tally.live, 0);
}

TEST_F(SignalTest, MoveAssigningOverASignalBreaksItsOldConnections)
{
    Zarn::Connection old_connection = signal.connect(recorder(1));
    Zarn::Signal<void(int)> listener;
    Zarn::Connection old_forwarding = listener.connect(signal);

    Zarn::Signal<void(int)> replacement;
    Zarn::Connection new_connection = replacement.connect(recorder(2));
    // The target's former life ends as if it had been destroyed: recorder 1 goes and the listener
    // loses its forwarding entry. The connection made on replacement moves in, leaving one live
    // recorder.
    signal = std::move(replacement);

    EXPECT_FALSE(old_connection.connected());
    EXPECT_FALSE(old_forwarding.connected());
    EXPECT_TRUE(listener.empty());
    EXPECT_TRUE(new_connection.connected());
    EXPECT_EQ(tally.live, 1);
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{2}));

    // Moving an empty signal over a connected one ends it as well.
    signal = Zarn::Signal<void(int)>();
    EXPECT_FALSE(new_connection.connected());
    EXPECT_EQ(tally.live, 0);
    EXPECT_TRUE(signal.empty());
}

// Scoped connections.
TEST_F(SignalTest, AScopedConnectionDisconnectsWhenItGoes)
{
    Zarn::Connection plain;
    {
        Zarn::ScopedConnection scoped = signal.connect(recorder(1));
        // This connection is stored in a plain handle, so it outlasts the block. The first
        // emission logs 1 and 2, and the one after the block only 2.
        plain = Zarn::Connection(signal.connect(recorder(2)));
        EXPECT_TRUE(scoped.connected());
        EXPECT_TRUE(static_cast<bool>(scoped));
        signal(0);
    }
    EXPECT_EQ(tally.live, 1);
    EXPECT_TRUE(plain.connected());
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
}

TEST_F(SignalTest, AScopedConnectionMovesAndBlocks)
{
    Zarn::ScopedConnection outer;
    EXPECT_FALSE(outer.connected());
    {
        Zarn::ScopedConnection inner = signal.connect(recorder(1));
        inner.block();
        EXPECT_TRUE(inner.blocked());
        signal(0);
        inner.unblock();
        // After the move, inner holds nothing, so its destruction at the closing brace must not
        // break the connection that outer now owns.
        outer = std::move(inner);
        EXPECT_FALSE(inner.connected()); // NOLINT(bugprone-use-after-move): moved-from is empty
    }
    EXPECT_TRUE(outer.connected());
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1}));

    Zarn::ScopedConnection constructed(std::move(outer));
    EXPECT_TRUE(constructed.connected());

    // Moving another one in breaks the connection held before.
    Zarn::ScopedConnection other = signal.connect(recorder(2));
    // The handle held recorder 1 until now. Taking over the other connection breaks that one, so a
    // single recorder is left alive and the next emission adds just 2.
    constructed = std::move(other);
    EXPECT_EQ(tally.live, 1);
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    // So does assigning a plain connection.
    constructed = signal.connect(recorder(3));
    EXPECT_EQ(tally.live, 1);
    constructed.disconnect();
    EXPECT_FALSE(constructed.connected());
    EXPECT_TRUE(signal.empty());
}

TEST_F(SignalTest, AssigningAScopedConnectionTheOneItHoldsKeepsIt)
{
    Zarn::Connection plain = signal.connect(recorder(1));
    Zarn::ScopedConnection scoped = plain;
    // Breaking the old connection before looking at the new one would destroy the very connection
    // being assigned. The handle has to notice that both are the same and leave it alone.
    scoped = plain;
    EXPECT_TRUE(scoped.connected());
    EXPECT_TRUE(plain.connected());
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST_F(SignalTest, ReleaseKeepsTheConnection)
{
    Zarn::Connection kept;
    {
        Zarn::ScopedConnection scoped = signal.connect(recorder(1));
        // release() hands the connection to a plain handle and empties the scoped one, so the end
        // of the block has nothing left to break.
        kept = scoped.release();
        EXPECT_FALSE(scoped.connected());
    }
    EXPECT_TRUE(kept.connected());
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

} // namespace
