// What signals cost: allocations counted by replacing the global operator
// new of this executable, and copies counted by a type that tallies them.
#include "counting.h"

#include "../support/replaced_new.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

using zarn_test::Counted;
using zarn_test::Tally;

namespace {

// Measures what the library's operations cost in heap allocations, bytes and copies, and checks
// that a failed allocation leaves signals usable. The replaced allocate and deallocate keep the
// running totals below; an AllocationCount remembers them at its construction, and tests compare
// the growth since then with a known number. fail_each_allocation goes through the same hook to
// make one chosen allocation fail per attempt. Copies and moves are tallied apart from this,
// through Counted. The totals cover the whole executable, so tests build or reserve their own
// helpers before the stretch they measure.
long allocations = 0;
long deallocations = 0;
long bytes_allocated = 0;
// When not negative, the number of allocations that succeed before one fails.
long allocations_before_failure = -1;

// Counts what a piece of code allocates and frees.
class AllocationCount {
public:
    // Counting starts where the object is declared. Nothing is reset, so several counts can
    // overlap without disturbing each other.
    AllocationCount()
        : allocations_at_start_(allocations), deallocations_at_start_(deallocations),
          bytes_at_start_(bytes_allocated)
    {}
    // Compares with the totals at the moment of the call, not at the end of a scope. A figure
    // needed after further allocations has to be saved first.
    long allocated() const { return allocations - allocations_at_start_; }
    long bytes() const { return bytes_allocated - bytes_at_start_; }
    long freed() const { return deallocations - deallocations_at_start_; }

private:
    long allocations_at_start_;
    long deallocations_at_start_;
    long bytes_at_start_;
};

} // namespace

// Serves every allocation that reaches the replaced operator new. A null return stands for
// exhausted memory, which the failure tests expect to see as std::bad_alloc.
void* replaced_new::allocate(std::size_t size, std::size_t alignment)
{
    // The first test keeps a negative value from being decremented, so failing stays off. Armed
    // with 2, two allocations pass (2 to 1, 1 to 0); the third sees 0, fails and leaves -1. One
    // arming therefore fails exactly one allocation, and the code that handles the failure can
    // allocate again.
    if (allocations_before_failure >= 0 && allocations_before_failure-- == 0)
        return nullptr;
    // Reached only by requests that were not made to fail, so a failed one needs no matching free
    // in the totals.
    ++allocations;
    bytes_allocated += static_cast<long>(size);
    return from_heap(size, alignment);
}

void replaced_new::deallocate(void* memory) noexcept
{
    // Deleting a null pointer is legal and frees nothing; counting it would put the frees ahead of
    // the allocations.
    if (!memory)
        return;
    ++deallocations;
    std::free(memory);
}

namespace {

void free_slot(int) {}

// Deriving from Zarn::Object makes a slot on this type tracked, which costs a control block per
// object. Plain has the same methods without that base, so the two can be compared. hit_long
// differs from a void(int) signal in its parameter and so needs a conversion.
struct Tracked : Zarn::Object {
    int hits = 0;
    void hit(int) { ++hits; }
    void hit_long(long) { ++hits; }
};

struct Plain {
    int hits = 0;
    void hit(int) { ++hits; }
    void hit_long(long) { ++hits; }
};

// Guards the other tests: if the library's allocations bypassed the replaced operator new, every
// expectation of zero would hold without proving anything.
TEST(Allocations, TheCounterSeesTheLibrarysAllocations)
{
    AllocationCount count;
    {
        Zarn::Signal<void()> signal;
        (void)signal.slot(); // the library creates the signal's node
        EXPECT_EQ(count.allocated(), 1);
    }
    // Read after the inner scope has closed, so that the signal's destruction is included.
    EXPECT_EQ(count.freed(), 1);
}

TEST(Allocations, AnUnconnectedSignalAllocatesNothing)
{
    // The count encloses the scope, so construction, moving and destruction of the signals are all
    // covered.
    AllocationCount count;
    {
        Zarn::Signal<void(int)> signal;
        signal(1);
        signal.emit(2);
        EXPECT_TRUE(signal.empty());
        signal.clear();
        Zarn::Signal<void(int)> moved = std::move(signal);
        moved(3);
        Zarn::Signal<int(const std::string&)> with_result;
        // With no slot to ask, the result is a default: 0 here, false for UntilTrue and an empty
        // collection for CollectAll. The short text fits in the string's internal buffer in the
        // common standard libraries, so the temporary does not disturb the count.
        EXPECT_EQ(with_result("text"), 0);
        Zarn::Signal<bool(), Zarn::UntilTrue> until_true;
        EXPECT_FALSE(until_true());
        Zarn::Signal<int(), Zarn::CollectAll<int>> collect_all;
        EXPECT_TRUE(collect_all().empty());
    }
    EXPECT_EQ(count.allocated(), 0);
}

TEST(Allocations, ConnectingAnEmptySlotAllocatesNothing)
{
    Zarn::Slot<void(int)> empty;
    void (*no_function)(int) = nullptr;
    AllocationCount count;
    {
        Zarn::Signal<void(int)> signal;
        // A refused connection yields a handle that is not connected. The total of zero also shows
        // that the signal's own node is not created for it.
        EXPECT_FALSE(signal.connect(empty).connected());
        EXPECT_FALSE(signal.connect_front(empty).connected());
        EXPECT_FALSE(signal.connect(no_function).connected());
        EXPECT_TRUE(signal.empty());
    }
    EXPECT_EQ(count.allocated(), 0);
}

// An adaptor over an empty or dead slot is an empty slot, not a dead node.
TEST(Allocations, AdaptorsOverAnEmptyOrDeadSlotAllocateNothing)
{
    // The object dies when the lambda returns, so the slot handed back has already lost its
    // target.
    auto dead_slot = [] {
        Tracked tracked;
        return Zarn::slot(tracked, &Tracked::hit);
    };
    Zarn::Slot<void(int)> empty;
    // One dead slot for each kind of adaptor: retype, implicit conversion, hide and bind. Their
    // nodes are allocated here, before the count starts.
    Zarn::Slot<void(int)> dead[4] = {dead_slot(), dead_slot(), dead_slot(), dead_slot()};
    AllocationCount count;
    Zarn::Slot<void(long)> retyped[] = {Zarn::retype<void(long)>(empty),
                                        Zarn::retype<void(long)>(dead[0])};
    // No adaptor is named here; the change of signature from int to short happens by implicit
    // conversion and must be just as free.
    Zarn::Slot<void(short)> converted[] = {empty, dead[1]};
    Zarn::Slot<void(int, int)> hidden[] = {Zarn::hide<int>(empty), Zarn::hide<int>(dead[2])};
    Zarn::Slot<void()> bound[] = {Zarn::bind(empty, 1), Zarn::bind(dead[3], 1)};
    EXPECT_EQ(count.allocated(), 0);
}

TEST(Allocations, ConnectingOnceAnEmptyOrDeadSlotAllocatesNothing)
{
    Zarn::Slot<void(int)> dead;
    {
        Tracked tracked;
        // The slot is assigned inside the scope and outlives the object, which leaves it dead but
        // not empty.
        dead = Zarn::slot(tracked, &Tracked::hit);
    }
    Zarn::Signal<void(int)> signal;
    signal.connect([](int) {}); // the signal's own node exists before counting
    AllocationCount count;
    EXPECT_FALSE(signal.connect_once(Zarn::Slot<void(int)>()).connected());
    EXPECT_FALSE(signal.connect_once(dead).connected());
    // The cast gives the null pointer a function pointer type, so this checks a null function
    // rather than a bare nullptr.
    EXPECT_FALSE(signal.connect_once(static_cast<void (*)(int)>(nullptr)).connected());
    EXPECT_FALSE(signal.connect_once(std::function<void(int)>()).connected());
    signal(1);
    EXPECT_EQ(count.allocated(), 0);
    // Only the lambda connected before the count remains; none of the four refused connections
    // left an entry behind.
    EXPECT_EQ(signal.size(), 1u);
}

// Makes the signal's node with room in its order for 39 connections and
// one connected, so that the connects a test counts allocate only their own
// nodes (the order grows in blocks; see TheEmissionOrderGrowsInSmallBlocks).
template <class Signal>
void make_node_with_room(Signal& signal)
{
    std::vector<Zarn::Connection> made;
    for (int i = 0; i < 32; ++i)
        made.push_back(signal.connect(&free_slot));
    for (std::size_t i = 1; i < made.size(); ++i)
        made[i].disconnect();
}

TEST(Allocations, ConnectingALambdaAllocatesItsSlotNodeAndItsConnectionNode)
{
    Zarn::Signal<void(int)> signal;
    long first_connection = 0;
    {
        AllocationCount count;
        signal.connect([](int) {});
        first_connection = count.allocated();
    }
    // The first connection also creates the signal's own node and the first
    // block of its emission order.
    EXPECT_EQ(first_connection, 4);

    std::vector<long> costs;
    int captured[8] = {};
    for (int round = 0; round < 3; ++round) {
        AllocationCount count;
        if (round == 0)
            signal.connect([](int) {});
        else if (round == 1)
            signal.connect([captured](int value) { (void)captured[value % 8]; });
        else
            signal.connect_front([](int) {});
        costs.push_back(count.allocated());
    }
    EXPECT_EQ(costs, (std::vector<long>{2, 2, 2}));
}

TEST(Allocations, TheEmissionOrderGrowsInSmallBlocks)
{
    Zarn::Signal<void(int)> signal;
    std::vector<long> costs;
    for (int made = 0; made < 200; ++made) {
        AllocationCount count;
        signal.connect(&free_slot);
        costs.push_back(count.allocated());
    }
    for (int made = 0; made < 200; ++made) {
        SCOPED_TRACE(made);
        // A function slot and its connection, the signal's node with the
        // first, and a block of 13 entries at each 13th.
        const long expected = 2 + (made == 0) + (made % 13 == 0);
        EXPECT_EQ(costs[made], expected);
    }
    AllocationCount count;
    signal(1);
    EXPECT_EQ(count.allocated(), 0);
}

TEST(Allocations, EveryKindOfSlotCostsItsNodeAndAConnection)
{
    Zarn::Signal<void(int)> signal;
    make_node_with_room(signal);
    Plain plain;
    auto shared = std::make_shared<Plain>();
    const Zarn::Slot<void(int)> kept = Zarn::slot(&free_slot);
    Zarn::Signal<void(int)> other;
    other.connect(&free_slot);

    struct Case {
        const char* name;
        std::function<void()> connect;
        long expected;
    };
    const std::vector<Case> cases = {
        {"function", [&] { signal.connect(&free_slot); }, 2},
        {"plain method", [&] { signal.connect(Zarn::slot(plain, &Plain::hit)); }, 2},
        {"compile-time method", [&] { signal.connect<&Plain::hit>(plain); }, 2},
        {"compile-time method of another signature",
         [&] { signal.connect<&Plain::hit_long>(plain); }, 2},
        {"compile-time weak method", [&] { signal.connect<&Plain::hit>(shared); }, 2},
        {"weak method", [&] { signal.connect(Zarn::slot(shared, &Plain::hit)); }, 2},
        {"a slot already made", [&] { signal.connect(kept); }, 1},
        {"another signal", [&] { signal.connect(other); }, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::function<void()> connect = test.connect; // its own allocation, if any, comes first
        AllocationCount count;
        connect();
        EXPECT_EQ(count.allocated(), test.expected);
    }
}

TEST(Allocations, ACompileTimeMethodSlotStoresNoMethodPointer)
{
    Zarn::Signal<void(int)> signal;
    // Creates the signal's node first, so that it is not charged to the first of the two slots
    // compared.
    signal.connect(&free_slot);
    Plain plain;
    AllocationCount stored;
    signal.connect(Zarn::slot(plain, &Plain::hit));
    // Saved now because the count keeps running and would include the next connect.
    const long stored_bytes = stored.bytes();
    AllocationCount known;
    signal.connect<&Plain::hit>(plain);
    // The two connects differ by exactly one method pointer. Where that pointer takes 16 bytes, as
    // is usual on 64-bit Linux, the compile-time form allocates 16 bytes less.
    EXPECT_EQ(known.bytes() + static_cast<long>(sizeof(&Plain::hit)), stored_bytes);
}

// On a trackable object it keeps a function pointer that gives the method
// back, for disconnect(object, method), in place of the method pointer.
TEST(Allocations, ACompileTimeMethodSlotOfATrackedObjectKeepsAFunctionForItsMethod)
{
    Zarn::Signal<void(int)> signal;
    Tracked tracked;
    signal.connect(Zarn::slot(tracked, &Tracked::hit)); // the signal's node and the block
    AllocationCount stored;
    signal.connect(Zarn::slot(tracked, &Tracked::hit));
    const long stored_blocks = stored.allocated();
    const long stored_bytes = stored.bytes();
    AllocationCount known;
    signal.connect<&Tracked::hit>(tracked);
    EXPECT_EQ(stored_blocks, 2) << "the slot node and the connection";
    EXPECT_EQ(known.allocated(), 2);
    // What replacing the method pointer by a function pointer saves: with sizes of 16 and 8 bytes,
    // 8 bytes per slot.
    const long saved = static_cast<long>(sizeof(&Tracked::hit) - sizeof(void (*)()));
    EXPECT_EQ(known.bytes() + saved, stored_bytes);
}

TEST(Allocations, ATrackedSlotAddsTheObjectsControlBlockOnFirstUseOnly)
{
    Zarn::Signal<void(int)> signal;
    make_node_with_room(signal);
    Tracked tracked;
    std::vector<long> costs;
    for (int round = 0; round < 3; ++round) {
        AllocationCount count;
        if (round < 2)
            signal.connect(Zarn::slot(tracked, &Tracked::hit));
        else
            signal.connect(Zarn::track(tracked, [](int) {}));
        costs.push_back(count.allocated());
    }
    EXPECT_EQ(costs, (std::vector<long>{3, 2, 2}));

    Tracked other;
    AllocationCount count;
    signal.connect(Zarn::track(other, [](int) {}));
    EXPECT_EQ(count.allocated(), 3);
}

TEST(Allocations, EmittingAllocatesNothing)
{
    Tally tally;
    Tracked tracked;
    Plain plain;
    auto shared = std::make_shared<Plain>();
    Zarn::Signal<void(int)> forwarded;
    forwarded.connect([](int) {});

    Zarn::Signal<void(int)> signal;
    signal.connect(&free_slot);
    signal.connect([marker = Counted(tally)](int) {});
    signal.connect(Zarn::slot(tracked, &Tracked::hit));
    signal.connect(Zarn::slot(plain, &Plain::hit));
    signal.connect<&Plain::hit>(plain);
    signal.connect<&Tracked::hit>(tracked);
    signal.connect(Zarn::slot(shared, &Plain::hit));
    signal.connect(Zarn::track(tracked, [](int) {}));
    signal.connect(Zarn::bind(Zarn::slot<void(int, const Counted&)>([](int, const Counted&) {}),
                              Counted(tally)));
    signal.connect(Zarn::hide<>(Zarn::slot([](int) {})));
    signal.connect(Zarn::Slot<void(long)>([](long) {}));
    signal.connect(forwarded);
    // A blocked connection stays in the list, so the emissions below also cover the path that
    // skips a slot.
    Zarn::Connection blocked = signal.connect([](int) {});
    blocked.block();

    Zarn::Signal<int(int)> with_result;
    with_result.connect([](int value) { return value; });
    with_result.connect([](int value) { return value + 1; });
    Zarn::Signal<bool(int), Zarn::UntilTrue> until_true;
    until_true.connect([](int value) { return value > 0; });

    AllocationCount count;
    for (int round = 0; round < 3; ++round) {
        signal(round);
        // Both slots run and the last result wins: round 2 gives 2, then 3, and the emission
        // returns 3.
        EXPECT_EQ(with_result(round), round + 1);
        EXPECT_EQ(until_true(round), round > 0);
    }
    blocked.unblock();
    blocked.block();
    EXPECT_EQ(count.allocated(), 0);
    // Tracked and plain are each connected twice and called in three rounds, which makes 6; shared
    // is connected once and gets 3.
    EXPECT_EQ(tracked.hits, 6);
    EXPECT_EQ(plain.hits, 6);
    EXPECT_EQ(shared->hits, 3);
    // Covers the setup as well: the markers are moved into their slots, and the bound one reaches
    // its slot by reference.
    EXPECT_EQ(tally.copies, 0);
}

TEST(Allocations, DisconnectingAndClearingAllocateNothingAndFreeTheNodes)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection first = signal.connect([](int) {});
    signal.connect([](int) {});
    AllocationCount count;
    first.disconnect();
    // The slot node and the connection go at once, although the handle still refers to the broken
    // connection.
    EXPECT_EQ(count.freed(), 2);
    signal.clear();
    // Two more nodes for the second connection. The signal's own node is not among the four, since
    // clear() keeps it.
    EXPECT_EQ(count.freed(), 4);
    EXPECT_EQ(count.allocated(), 0);
}

// Runs `attempt` with the first, second, ... allocation after it calls
// arm() failing, then with none failing. Each attempt builds and destroys
// everything it uses, so it must give back all that it allocated whether it
// failed or not. Returns the number of allocations the attempt makes.
template <class Attempt>
long fail_each_allocation(Attempt attempt)
{
    // An attempt with three allocations fails with 0, 1 and 2 of them succeeding and completes
    // with 3, so the loop returns 3.
    for (long succeeding = 0;; ++succeeding) {
        SCOPED_TRACE(succeeding);
        AllocationCount count;
        bool failed = false;
        try {
            // The attempt calls this itself, after its preparations, so that allocations made
            // while setting up cannot fail and are not part of the returned number.
            attempt([succeeding] { allocations_before_failure = succeeding; });
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        // Failing must be switched off after a success too. An attempt of three allocations armed
        // with 3 leaves 0 behind, and the next unrelated allocation would fail.
        allocations_before_failure = -1;
        EXPECT_EQ(count.allocated(), count.freed());
        if (!failed)
            return succeeding;
        // Keeps the loop from running forever if an attempt never completes.
        if (succeeding == 10) {
            ADD_FAILURE() << "still failing after 10 allocations";
            return -1;
        }
    }
}

TEST(AllocationFailure, ConnectingLeavesTheSignalAsItWas)
{
    Tally tally;
    std::vector<int> calls;
    calls.reserve(8); // so that its growth is not counted in an attempt
    auto connect_and_emit = [&](auto make_slot) {
        return fail_each_allocation([&](auto arm) {
            Tracked tracked;
            Zarn::Signal<void(int)> signal;
            arm();
            try {
                signal.connect(make_slot(tracked));
            } catch (const std::bad_alloc&) {
                EXPECT_TRUE(signal.empty());
                EXPECT_EQ(tally.live, 0);
                signal(1); // usable after the failure
                throw;
            }
            EXPECT_FALSE(signal.empty());
            signal(2);
        });
    };
    // Each count: the slot's nodes, the control block of a tracked object,
    // the signal's node, the first block of its order, the connection.
    EXPECT_EQ(connect_and_emit([&](Tracked&) {
                  return [&calls, marker = Counted(tally)](int) { calls.push_back(1); };
              }),
              4);
    EXPECT_EQ(connect_and_emit([](Tracked& tracked) { return Zarn::slot(tracked, &Tracked::hit); }),
              5);
    EXPECT_EQ(connect_and_emit([&](Tracked& tracked) {
                  return Zarn::track(tracked, [marker = Counted(tally)](int) {});
              }),
              5);
    EXPECT_EQ(connect_and_emit([&](Tracked& tracked) {
                  return Zarn::bind(Zarn::track(tracked, [](int, const Counted&) {}),
                                    Counted(tally));
              }),
              6);
    EXPECT_EQ(connect_and_emit([](Tracked& tracked) {
                  return Zarn::slot(tracked, &Tracked::hit_long); // retyped on connecting
              }),
              6);
    EXPECT_EQ(tally.live, 0);
    EXPECT_EQ(calls.size(), 1u); // only the attempt that succeeded emitted to a slot
}

TEST(AllocationFailure, ASecondConnectionLeavesTheFirstInPlace)
{
    Tally tally;
    const long needed = fail_each_allocation([&](auto arm) {
        std::vector<int> calls;
        calls.reserve(4);
        Zarn::Signal<void(int)> signal;
        // Connected before arming, so the signal's node already exists and only the second
        // connection's two allocations can fail.
        Zarn::Connection first = signal.connect([&calls](int) { calls.push_back(1); });
        // Both expected lists are built before arming, because a vector allocates its elements and
        // would otherwise take the failure meant for the connect.
        const std::vector<int> only_first{1};
        // connect_front puts the new slot ahead of the first, hence 2 before 1.
        const std::vector<int> both{2, 1};
        arm();
        try {
            signal.connect_front([&calls, marker = Counted(tally)](int) { calls.push_back(2); });
        } catch (const std::bad_alloc&) {
            signal(0);
            EXPECT_EQ(calls, only_first);
            EXPECT_TRUE(first.connected());
            EXPECT_EQ(tally.live, 0);
            throw;
        }
        signal(0);
        EXPECT_EQ(calls, both);
    });
    EXPECT_EQ(needed, 2);
}

// Copies made by an emission.
class CopyTest : public ::testing::Test {
protected:
    // Must be declared before the value: members are destroyed in reverse order, and the
    // destructor of Counted still writes to its tally.
    Tally tally;
    Counted value{tally, 1};
};

TEST_F(CopyTest, AConstReferenceSignalCopiesNothing)
{
    Zarn::Signal<void(const Counted&)> signal;
    int seen = 0;
    signal.connect([&seen](const Counted& received) { seen += received.value(); });
    signal.connect([&seen](const Counted& received) { seen += received.value(); });
    signal.connect(
        Zarn::hide<>(Zarn::slot([&seen](const Counted& received) { seen += received.value(); })));
    signal(value);
    signal(Counted(tally, 2));
    // Three slots see the value 1 and then the temporary's 2, which adds up to 3 and then 6.
    EXPECT_EQ(seen, 3 + 6);
    EXPECT_EQ(tally.copies, 0);
    EXPECT_EQ(tally.moves, 0);
}

TEST_F(CopyTest, AByValueSignalCopiesOnlyForSlotsTakingAValue)
{
    Zarn::Signal<void(Counted)> signal;
    signal.connect([](const Counted&) {});
    signal.connect([](const Counted&) {});
    signal(value);
    signal(Counted(tally, 2));
    // Slots that take a reference share the signal's argument, even though the signal's own
    // signature takes it by value.
    EXPECT_EQ(tally.copies, 0) << "slots taking a const reference";
    EXPECT_EQ(tally.moves, 0);

    signal.connect([](Counted) {});
    signal.connect([](Counted) {});
    signal.connect([](Counted) {});
    signal(value);
    EXPECT_EQ(tally.copies, 3) << "one per slot that takes a value";
    signal(Counted(tally, 3));
    // A temporary is copied for each slot as well, never moved into one, so three further copies
    // bring the total to 6.
    EXPECT_EQ(tally.copies, 6);
    EXPECT_EQ(tally.moves, 0);
}

TEST_F(CopyTest, ForwardingThroughAdaptorsAndSignalsCopiesNothing)
{
    Zarn::Signal<void(const Counted&)> inner;
    inner.connect([](const Counted&) {});
    Zarn::Signal<void(const Counted&)> signal;
    signal.connect(inner);
    signal.connect(Zarn::retype<void(const Counted&)>([](const Counted&) {}));
    signal.connect(Zarn::hide<>(Zarn::slot([](const Counted&) {})));
    signal.connect(Zarn::bind(Zarn::slot([](const Counted&, int) {}), 5));
    signal(value);

    Zarn::Signal<void(Counted)> by_value;
    // The outer signal takes a value and the inner one a reference; passing between the two
    // signatures must not cost a copy either.
    by_value.connect(inner);
    by_value(value);
    EXPECT_EQ(tally.copies, 0);
    EXPECT_EQ(tally.moves, 0);
}

TEST(Results, AreMovedNotCopied)
{
    // A result type that cannot be copied at all.
    Zarn::Signal<std::unique_ptr<int>(int)> signal;
    signal.connect([](int value) { return std::make_unique<int>(value); });
    signal.connect([](int value) { return std::make_unique<int>(value + 1); });
    std::unique_ptr<int> result = signal(5);
    ASSERT_NE(result, nullptr);
    // The last slot's result is returned, 5 + 1; the pointer from the first slot is dropped.
    EXPECT_EQ(*result, 6);

    Zarn::Signal<std::unique_ptr<int>(), Zarn::CollectAll<std::unique_ptr<int>>> collecting;
    collecting.connect([] { return std::make_unique<int>(1); });
    EXPECT_EQ(collecting().size(), 1u);
}

} // namespace

// The connection-management tools cost what a plain connect costs: the
// slot node (which carries what the tool needs) and the connection node.
TEST(Allocations, OnceExtendedAndGroupedConnectionsCostAPlainConnectsTwoNodes)
{
    Zarn::Signal<void(int)> signal;
    make_node_with_room(signal);
    Tracked tracked;
    tracked.control(); // its control block, which its first slot creates either way
    Plain plain;
    // A connection into a group that has none yet also makes that group's
    // entry in the signal's index of groups; the first grouped connect makes
    // the index and enters the connections already there, in group 0.
    const std::vector<std::pair<std::function<Zarn::Connection()>, long>> connects = {
        {[&] { return signal.connect_once([](int) {}); }, 2},
        {[&] { return signal.connect_once(&free_slot); }, 2},
        {[&] { return signal.connect_once(tracked, &Tracked::hit); }, 2},
        {[&] { return signal.connect_once(plain, &Plain::hit); }, 2},
        {[&] { return signal.connect_extended([](const Zarn::Connection&, int) {}); }, 2},
        {[&] { return signal.connect(Zarn::group(-3), [](int) {}); }, 5},
        {[&] { return signal.connect_front(Zarn::group(4), &free_slot); }, 3},
        {[&] { return signal.connect([](int) {}); }, 2}, // ungrouped, on a signal with groups
        {[&] { return signal.connect_once(Zarn::group(2), [](int) {}); }, 3},
        {[&] { return signal.connect_once(Zarn::group(2), [](int) {}); }, 2},
    };
    for (std::size_t index = 0; index < connects.size(); ++index) {
        SCOPED_TRACE(index);
        AllocationCount count;
        Zarn::Connection connection = connects[index].first();
        EXPECT_TRUE(connection.connected());
        EXPECT_EQ(count.allocated(), connects[index].second);
    }
    // A slot given as a handle may be shared, so a one-shot connection to it
    // gets a node of its own around it: one allocation more.
    const Zarn::Slot<void(int)> kept = Zarn::slot(&free_slot);
    AllocationCount count;
    signal.connect_once(kept);
    EXPECT_EQ(count.allocated(), 2);
    // So does a signal, or a weakly held object's method: one more than
    // their plain connection.
    Zarn::Signal<void(int)> other;
    other.connect(&free_slot);
    auto shared = std::make_shared<Plain>();
    const std::vector<std::pair<std::function<void()>, std::function<void()>>> wrapped = {
        {[&] { signal.connect(other); }, [&] { signal.connect_once(other); }},
        {[&] { signal.connect(shared, &Plain::hit); },
         [&] { signal.connect_once(shared, &Plain::hit); }},
    };
    for (const auto& [plain_connect, once_connect] : wrapped) {
        AllocationCount plain_count;
        plain_connect();
        const long plain_cost = plain_count.allocated();
        AllocationCount once_count;
        once_connect();
        EXPECT_EQ(once_count.allocated(), plain_cost + 1);
    }
    signal.clear();
}

// Handing a signal out as a slot (to connect it to another) keeps it as it
// was: a signal without groups still makes plain connections, and one with
// groups still places its ungrouped ones in group 0.
TEST(Allocations, ASignalHandedOutAsASlotKeepsTheConnectionsItMakes)
{
    const Zarn::Slot<void(int)> kept = Zarn::slot(&free_slot);
    Zarn::Signal<void(int)> plain;
    plain.connect(kept); // creates the signal's node
    Zarn::Signal<void(int)> grouped;
    grouped.connect(Zarn::group(1), kept);
    for (Zarn::Signal<void(int)>* signal : {&plain, &grouped}) {
        SCOPED_TRACE(signal == &plain ? "without groups" : "with groups");
        // The first connect into group 0 also files that group.
        signal->connect(kept);
        long before = 0;
        {
            AllocationCount count;
            signal->connect(kept);
            before = count.bytes();
        }
        Zarn::Signal<void(int)> outer;
        outer.connect(*signal);
        AllocationCount count;
        signal->connect(kept);
        EXPECT_EQ(count.bytes(), before);
    }
}

// A bag whose connections broke by themselves makes room of them rather
// than growing: with one live connection at a time it never allocates again.
TEST(Allocations, ABagReusesTheRoomOfConnectionsThatBroke)
{
    Zarn::Signal<void(int)> signal;
    std::vector<Zarn::Connection> made;
    for (int i = 0; i < 64; ++i)
        made.push_back(signal.connect([](int) {}));
    Zarn::ScopedConnections bag;
    // The first entry gives the bag its storage before the count starts. Breaking it leaves an
    // entry whose room the next addition can take.
    bag += made[0];
    made[0].disconnect();
    AllocationCount count;
    for (std::size_t i = 1; i < made.size(); ++i) {
        bag += made[i];
        made[i].disconnect();
    }
    EXPECT_EQ(count.allocated(), 0);
    // Broken connections do not count towards the size, whether or not the bag still holds their
    // entries.
    EXPECT_EQ(bag.size(), 0u);
}

// A warm queue takes the blocks of small calls from segments that earlier
// dispatches emptied.
TEST(Allocations, AWarmQueueRecyclesItsCallBlocks)
{
    Zarn::Queue queue;
    int ran = 0;
    auto round = [&] {
        for (int i = 0; i < 100; ++i)
            queue.post([&ran] { ++ran; });
        queue.dispatch();
    };
    // Warm-up: these rounds allocate the segments that the measured rounds then reuse.
    for (int i = 0; i < 10; ++i)
        round();
    AllocationCount count;
    for (int i = 0; i < 100; ++i)
        round();
    EXPECT_EQ(count.allocated(), 0);
    // Warm-up rounds included: 10 + 100 rounds of 100 calls make 11000.
    EXPECT_EQ(ran, 110 * 100);
}

// Typed updates leave entries behind in the delivery order while another
// type's event stays queued; the order is compacted, so it does not grow.
TEST(Allocations, ADispatchersOrderDoesNotGrowWithEventsATypedUpdateDelivered)
{
    struct Waiting {
        int value;
    };
    struct Passing {
        int value;
    };
    Zarn::Dispatcher bus;
    int delivered = 0;
    bus.on<Passing>([&](const Passing&) { ++delivered; });
    // Queued ahead of all Passing events and never updated, so it stays at the head of the
    // delivery order throughout.
    bus.enqueue(Waiting{0});
    auto round = [&] {
        for (int i = 0; i < 100; ++i)
            bus.enqueue(Passing{i});
        // Delivers the queued Passing events only; a full update would deliver the waiting event
        // too and remove the condition under test.
        bus.update<Passing>();
    };
    for (int i = 0; i < 10; ++i)
        round();
    AllocationCount count;
    for (int i = 0; i < 200; ++i)
        round();
    // Compares the blocks still held, because compacting may allocate and free along the way. The
    // small margin allows for storage that has not settled yet.
    EXPECT_LE(count.allocated() - count.freed(), 8);
    EXPECT_EQ(delivered, 210 * 100);
    // The Waiting event is still there after 210 typed updates of the other type.
    EXPECT_EQ(bus.pending(), 1u);
}

TEST(Allocations, BlockingCountingAndBlockersAllocateNothing)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection connection = signal.connect([](int) {});
    AllocationCount count;
    {
        EXPECT_EQ(signal.size(), 1u);
        EXPECT_FALSE(signal.empty());
        signal.block();
        signal(1);
        signal.unblock();
        Zarn::Blocker quiet(connection);
        Zarn::Blocker all(signal);
        // The moved blocker takes over the block of the whole signal, and the transfer must not
        // allocate.
        Zarn::Blocker moved(std::move(all));
        signal(2);
    }
    EXPECT_EQ(count.allocated(), 0);
    Zarn::Signal<void()> unconnected;
    // With no node there is nothing to unblock or query, so both calls report false, and the
    // second check of the count shows that neither creates the node.
    EXPECT_FALSE(unconnected.unblock());
    EXPECT_FALSE(unconnected.blocked());
    EXPECT_EQ(count.allocated(), 0);
}
