// Every kind of slot: what it calls, on which object, and when it dies.
#include "counting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using zarn_test::Counted;
using zarn_test::Recorder;
using zarn_test::Tally;
using zarn_test::Widget;

namespace {

// A plain function has no state of its own, so record_free logs here. The vector outlives each
// test, so a test that counts calls has to clear it before it makes them.
std::vector<int> free_calls;

void record_free(int value)
{
    free_calls.push_back(value);
}

int square(int value)
{
    return value * value;
}

// Since C++17 noexcept is part of a function's type, so a pointer to this one is a different type
// from a pointer to square. Slot creation has to accept it and still give a Slot<int(int)>.
int negate(int value) noexcept
{
    return -value;
}

TEST(FreeFunctionSlot, IsCalledByPointerOrByName)
{
    free_calls.clear();
    Zarn::Signal<void(int)> signal;
    Zarn::Connection by_pointer = signal.connect(&record_free);
    // Without the ampersand the argument is a function rather than a pointer to one, which
    // template deduction sees as a different type. Connecting the same function twice makes two
    // connections, so one emission logs 4 twice.
    Zarn::Connection by_name = signal.connect(record_free);
    EXPECT_TRUE(by_pointer.connected());
    EXPECT_TRUE(by_name.connected());
    signal(4);
    EXPECT_EQ(free_calls, (std::vector<int>{4, 4}));
}

TEST(FreeFunctionSlot, ReturnsItsResultAndKeepsNoexceptFunctions)
{
    Zarn::Slot<int(int)> squared = Zarn::slot(&square);
    Zarn::Slot<int(int)> negated = Zarn::slot(&negate);
    EXPECT_EQ(squared(5), 25);
    EXPECT_EQ(negated(5), -5);

    Zarn::Signal<int(int)> signal;
    // The connected slot's result becomes the result of the emission: 6 * 6 = 36.
    signal.connect(squared);
    EXPECT_EQ(signal(6), 36);
}

// Plain classes, which the caller keeps alive, with the subobject each
// method must run on.
struct Counter {
    int hits = 0;
    int total = 0;
    void add(int value)
    {
        ++hits;
        total += value;
    }
    int peek(int value) const { return total + value; }
    // Forwards to add, so a call through the noexcept form counts in hits and total just like a
    // direct one.
    void add_noexcept(int value) noexcept { add(value); }
    int peek_noexcept(int value) const noexcept { return peek(value); }
};

// Stores the `this` it was called on, so a test can compare it with the address of the Left
// subobject. Right has a member named `seen` too, so in Both the name must be qualified.
struct Left {
    int left_value = 1;
    const void* seen = nullptr;
    void from_left(int) { seen = this; }
};

struct Right {
    int right_value = 2;
    const void* seen = nullptr;
    void from_right(int) { seen = this; }
    // Reads its own field, so a call on a wrongly adjusted `this` would show up as a wrong sum.
    int right_const(int value) const { return right_value + value; }
};

// Both bases hold data, so they sit at different addresses. Calling a method of Right on a Both
// needs the pointer moved to the Right subobject first.
struct Both : Left, Right {
    int own = 3;
};

// The virtual base of the diamond. plain notes which subobject it ran on, and hook notes which
// override ran, so address adjustment and virtual dispatch can be checked apart.
struct Shared {
    virtual ~Shared() = default;
    const void* seen_plain = nullptr;
    std::string overridden_by;
    void plain(int) { seen_plain = this; }
    virtual void hook(int) { overridden_by = "Shared"; }
};

struct LeftVirtual : virtual Shared {
    const void* seen_left = nullptr;
    void on_left(int) { seen_left = this; }
};

// The second path to Shared. It declares no methods, so hook and plain reached through it are
// those of the shared base.
struct RightVirtual : virtual Shared {
    int padding = 0;
};

// Has a single Shared subobject because both middle classes inherit it virtually. Its hook is the
// final overrider, whichever base the call comes through.
struct Diamond : LeftVirtual, RightVirtual {
    void hook(int) override { overridden_by = "Diamond"; }
};

TEST(MethodSlot, NonConstAndConstMethodsOfAPlainObject)
{
    Counter counter;
    Zarn::Signal<void(int)> signal;
    signal.connect(Zarn::slot(counter, &Counter::add));
    signal.connect(Zarn::slot(&counter, &Counter::add));
    // The same method on the same object is connected a third time, here without a separate slot.
    // Duplicates are kept, so one emission of 5 gives 3 hits and a total of 15.
    signal.connect(counter, &Counter::add);
    signal(5);
    EXPECT_EQ(counter.hits, 3);
    EXPECT_EQ(counter.total, 15);

    // Through a const reference a const method is the one that can be called. peek adds to the
    // total of 15, giving 16 for 1 and 17 for 2.
    const Counter& view = counter;
    Zarn::Slot<int(int)> peek = Zarn::slot(view, &Counter::peek);
    EXPECT_EQ(peek(1), 16);
    Zarn::Slot<int(int)> peek_by_pointer = Zarn::slot(&view, &Counter::peek);
    EXPECT_EQ(peek_by_pointer(2), 17);

    // The slot is a temporary, called before the statement ends. It still acts on the caller's
    // counter, raising the total from 15 to 20, which the next peek of 1 reads as 21.
    Zarn::slot(counter, &Counter::add_noexcept)(5);
    EXPECT_EQ(counter.total, 20);
    EXPECT_EQ(Zarn::slot(view, &Counter::peek_noexcept)(1), 21);
}

TEST(MethodSlot, LandsOnTheRightBaseOfAMultipleInheritance)
{
    Both both;
    Zarn::Signal<void(int)> signal;
    // from_left is declared in Left, so &Both::from_left has the type void (Left::*)(int). The
    // object's type and the method's class differ, and the slot has to bridge the two.
    signal.connect(Zarn::slot(both, &Both::from_left));
    signal.connect(Zarn::slot(&both, &Both::from_right));
    signal(0);
    EXPECT_EQ(both.Left::seen, static_cast<Left*>(&both));
    EXPECT_EQ(both.Right::seen, static_cast<Right*>(&both));
    // Guards the two checks above: if the bases shared an address, they could not tell a right
    // adjustment from a missing one.
    EXPECT_NE(static_cast<const void*>(static_cast<Left*>(&both)),
              static_cast<const void*>(static_cast<Right*>(&both)));

    const Both& view = both;
    // right_value is 2, so 40 gives 42 only if the method ran on the Right subobject.
    EXPECT_EQ(Zarn::slot(view, &Both::right_const)(40), 42);
}

TEST(MethodSlot, LandsOnAVirtualBaseAndDispatchesVirtually)
{
    Diamond diamond;
    Zarn::Signal<void(int)> signal;
    // The method belongs to Shared, and C++ does not convert a pointer to a member of a virtual
    // base into one of the derived class. The object has to be converted to Shared instead.
    signal.connect(Zarn::slot(diamond, &Diamond::plain));
    signal.connect(Zarn::slot(diamond, &Diamond::on_left));
    // A pointer to a virtual method dispatches when it is called, so naming Shared's hook still
    // runs Diamond's override.
    signal.connect(Zarn::slot(diamond, &Shared::hook));
    signal(0);
    EXPECT_EQ(diamond.seen_plain, static_cast<Shared*>(&diamond));
    EXPECT_EQ(diamond.seen_left, static_cast<LeftVirtual*>(&diamond));
    EXPECT_EQ(diamond.overridden_by, "Diamond");

    // Reached through a pointer to one of the middle classes.
    RightVirtual* middle = &diamond;
    // Erases the name left by the emission above, which would otherwise satisfy the next check
    // without a call.
    diamond.overridden_by.clear();
    Zarn::slot(middle, &RightVirtual::hook)(0);
    EXPECT_EQ(diamond.overridden_by, "Diamond");
}

// The pointer is null but typed, so the slot's signature is still deduced from the method. Calling
// the empty slot is allowed and reaches no object.
TEST(MethodSlot, ANullObjectPointerGivesAnEmptySlot)
{
    Counter* none = nullptr;
    Zarn::Slot<void(int)> empty = Zarn::slot(none, &Counter::add);
    EXPECT_FALSE(empty.connected());
    EXPECT_FALSE(empty);
    empty(1); // does nothing
}

// An empty base that lets LabelsOf be built without tracking, next to the same class built on
// Zarn::Object.
struct Untracked {};

// Its own methods on either base: GCC's vptr check misreads a call through
// a base's method converted to a derived class's, even written by hand.
template <class Base>
struct LabelsOf : Base {
    // Each overload leaves a different mark in the log: the value itself here, the text's length
    // for strings, 100 or 200 plus the value for show, and ten times the value for widen. The log
    // alone therefore tells which overload ran.
    void set(int value) { log.push_back(value); }
    void set(const std::string& text) { log.push_back(static_cast<int>(text.size())); }
    void show(int value) { log.push_back(100 + value); }
    void show(int value) const { log.push_back(200 + value); }
    void widen(long value) { log.push_back(static_cast<int>(value) * 10); }
    // Mutable so that the const overload of show can record its call too.
    mutable std::vector<int> log;
};

using Labels = LabelsOf<Untracked>;
using TrackedLabels = LabelsOf<Zarn::Object>;

// slot<Signature>(object, &T::m) and track<Signature>(object, &T::m) pick an
// overloaded method as connect(object, &T::m) does, and convert where the
// method is not overloaded.
TEST(MethodSlot, ANamedSignaturePicksTheOverloadAsConnectDoes)
{
    Labels labels;
    // &Labels::set names two overloads and has no single type, so the explicit signature is what
    // selects one.
    Zarn::slot<void(int)>(labels, &Labels::set)(3);
    // The literal becomes a std::string for the slot's parameter, and the string overload logs its
    // length, 4.
    Zarn::slot<void(std::string)>(&labels, &Labels::set)("four");
    Zarn::slot<void(int)>(std::as_const(labels), &Labels::show)(1); // the const one
    // widen takes a long and has no overloads, so the named signature need not match it. The short
    // 2 is converted on the way in and logged as 20.
    Zarn::slot<void(short)>(labels, &Labels::widen)(2);
    EXPECT_EQ(labels.log, (std::vector<int>{3, 4, 201, 20}));
    EXPECT_FALSE(Zarn::slot<void(int)>(static_cast<Labels*>(nullptr), &Labels::set).connected());
    // The cast chooses an overload's type for the null method pointer. The object is alive here,
    // so the missing method alone makes the slot empty.
    EXPECT_FALSE(Zarn::slot<void(int)>(labels, static_cast<void (Labels::*)(int)>(nullptr)));

    Zarn::Signal<void(int)> signal;
    // Declared outside the block so that it can still be asked about the connection once the
    // tracked object is gone.
    Zarn::Connection tied;
    {
        TrackedLabels tracked;
        tied = signal.connect(Zarn::track<void(int)>(tracked, &TrackedLabels::set));
        // No signature is needed for a method without overloads. The signal sends an int, widen
        // takes a long, and 5 ends up in the log as 50.
        signal.connect(Zarn::track(&tracked, &TrackedLabels::widen));
        signal(5);
        EXPECT_EQ(tracked.log, (std::vector<int>{5, 50}));
    }
    EXPECT_FALSE(tied.connected()) << "dies with the object it tracks";
    // The second connection was not kept in a variable, so the empty signal is what shows that it
    // went with the object too.
    EXPECT_TRUE(signal.empty());

    auto owned = std::make_shared<Labels>();
    Zarn::Slot<void(int)> weak = Zarn::track<void(int)>(owned, &Labels::set);
    weak(6);
    EXPECT_EQ(owned.use_count(), 1) << "held weakly";
    EXPECT_EQ(owned->log, (std::vector<int>{6}));
    owned.reset();
    // Labels built on Untracked cannot announce its death, so this call is what finds the object
    // gone. It logs nothing and leaves the slot dead.
    weak(7);
    EXPECT_FALSE(weak.connected());
}

// disconnect(object) finds the methods of every base, a virtual one too,
// and disconnect(object, &Base::m) the one of that base.
TEST(MethodSlot, DisconnectByObjectFindsTheMethodsOfEveryBase)
{
    Both both;
    Diamond diamond;
    Zarn::Signal<void(int)> signal;
    signal.connect(both, &Both::from_left);
    signal.connect(&both, &Both::from_right);
    signal.connect(diamond, &Diamond::plain);
    signal.connect(Zarn::slot(diamond, &Shared::hook));
    signal.connect<&LeftVirtual::on_left>(diamond);
    // disconnect returns how many connections it removed. Naming the method spares the other
    // connection on the same object, so from_left stays for the later call.
    EXPECT_EQ(signal.disconnect(both, &Right::from_right), 1u);
    EXPECT_EQ(signal.disconnect(diamond, &Shared::hook), 1u);
    // The object is handed over as a RightVirtual although it was connected as a Diamond. Both
    // lead to the same Shared subobject, so the match must not depend on the static type used.
    EXPECT_EQ(signal.disconnect(static_cast<RightVirtual&>(diamond), &Shared::plain), 1u);
    // Without a method, what is left on the object goes: from_left here and on_left in the next
    // line. With the three removed by name, that accounts for all five connections.
    EXPECT_EQ(signal.disconnect(both), 1u);
    EXPECT_EQ(signal.disconnect(&diamond), 1u);
    EXPECT_TRUE(signal.empty());
}

// Methods known at compile time: slot<&T::m>(object) and connect<&T::m>(object)
// land where slot(object, &T::m) does and die when it dies.
TEST(CompileTimeMethodSlot, NonConstAndConstMethodsOfAPlainObject)
{
    Counter counter;
    Zarn::Signal<void(int)> signal;
    signal.connect(Zarn::slot<&Counter::add>(counter));
    signal.connect(Zarn::slot<&Counter::add>(&counter));
    signal.connect<&Counter::add>(counter);
    // add_noexcept calls add, so this connection counts as well: four calls of 5 give 4 hits and a
    // total of 20.
    signal.connect_front<&Counter::add_noexcept>(&counter);
    signal(5);
    EXPECT_EQ(counter.hits, 4);
    EXPECT_EQ(counter.total, 20);

    const Counter& view = counter;
    Zarn::Slot<int(int)> peek = Zarn::slot<&Counter::peek>(view);
    EXPECT_EQ(peek(1), 21);
    EXPECT_EQ(Zarn::slot<&Counter::peek_noexcept>(&view)(2), 22);
    Zarn::Signal<int(int)> with_result;
    with_result.connect<&Counter::peek>(view);
    // The signal returns what peek computes from the total left by the first emission: 20 + 3 =
    // 23.
    EXPECT_EQ(with_result(3), 23);
}

TEST(CompileTimeMethodSlot, ConvertsArgumentsAndResultsWithoutAnAdaptor)
{
    Counter counter;
    Zarn::Signal<void(short)> narrow;
    // The signal sends a short and the method takes an int, so the argument is widened at the
    // call.
    narrow.connect<&Counter::add>(counter); // takes int
    Zarn::Signal<long(char)> wide;
    // Converts both ways: the char argument becomes an int, and peek's int result becomes a long.
    wide.connect<&Counter::peek>(std::as_const(counter)); // int(int)
    narrow(2);
    EXPECT_EQ(counter.total, 2);
    // Depends on the narrow emission having run first: it left a total of 2, and 2 + 1 = 3.
    EXPECT_EQ(wide(1), 3);
}

TEST(CompileTimeMethodSlot, LandsOnTheRightBaseAndDispatchesVirtually)
{
    Both both;
    Diamond diamond;
    Zarn::Signal<void(int)> signal;
    signal.connect<&Both::from_left>(both);
    signal.connect<&Both::from_right>(&both);
    signal.connect<&Diamond::plain>(diamond);
    signal.connect<&Diamond::on_left>(diamond);
    // The method is fixed at compile time but its target is not: hook is virtual, so Diamond's
    // override is what runs.
    signal.connect<&Shared::hook>(diamond);
    signal(0);
    EXPECT_EQ(both.Left::seen, static_cast<Left*>(&both));
    EXPECT_EQ(both.Right::seen, static_cast<Right*>(&both));
    EXPECT_EQ(Zarn::slot<&Both::right_const>(std::as_const(both))(40), 42);
    EXPECT_EQ(diamond.seen_plain, static_cast<Shared*>(&diamond));
    EXPECT_EQ(diamond.seen_left, static_cast<LeftVirtual*>(&diamond));
    EXPECT_EQ(diamond.overridden_by, "Diamond");
}

TEST(CompileTimeMethodSlot, ANullObjectPointerGivesAnEmptySlotAndConnection)
{
    Counter* none = nullptr;
    // The method is a template argument, so the null pointer has to be detected at run time from
    // the object alone.
    Zarn::Slot<void(int)> empty = Zarn::slot<&Counter::add>(none);
    EXPECT_FALSE(empty.connected());
    empty(1);
    Zarn::Signal<void(int)> signal;
    EXPECT_FALSE(signal.connect<&Counter::add>(none).connected());
    EXPECT_TRUE(signal.empty());
}

TEST(CompileTimeMethodSlot, DiesWithATrackedObject)
{
    std::vector<int> calls;
    Zarn::Signal<void(int)> signal;
    std::vector<Zarn::Connection> connections;
    // Outlives the widget and belongs to no signal, so its death has to come from the object and
    // not from being disconnected.
    Zarn::Slot<void(int)> handle;
    {
        Widget widget(calls, 7);
        connections.push_back(signal.connect<&Widget::record>(widget));
        // A pointer to a const widget goes with record_const, which logs to the same vector as
        // record.
        connections.push_back(signal.connect_front<&Widget::record_const>(&std::as_const(widget)));
        connections.push_back(signal.connect(Zarn::slot<&Widget::record>(&widget)));
        handle = Zarn::slot<&Widget::record>(widget);
        signal(0);
        handle(0);
        // Three connections and the separate handle make four calls. Each logs the 7 given to the
        // widget, not the 0 that was sent.
        EXPECT_EQ(calls, (std::vector<int>{7, 7, 7, 7}));
    }
    for (const Zarn::Connection& connection : connections)
        EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(handle.connected());
    EXPECT_TRUE(signal.empty());
    signal(1);
    handle(1);
    // The size is still 4, so neither the emission nor the call through the handle reached the
    // destroyed widget.
    EXPECT_EQ(calls.size(), 4U);
}

TEST(CompileTimeMethodSlot, ConnectFrontGoesAheadAndConnectBehind)
{
    std::vector<int> calls;
    Widget middle(calls, 2);
    Widget front(calls, 1);
    Widget back(calls, 3);
    Zarn::Signal<void(int)> signal;
    signal.connect<&Widget::record>(middle);
    // The list starts as 2 alone. connect_front puts 1 before it and the next connect puts 3 after
    // it, so the emission logs 1, 2, 3.
    signal.connect_front<&Widget::record>(front);
    signal.connect<&Widget::record_const>(&std::as_const(back));
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
}

TEST(CompileTimeMethodSlot, AWeaklyHeldObjectIsNeverKeptAlive)
{
    auto counter = std::make_shared<Counter>();
    Zarn::Signal<void(int)> signal;
    Zarn::Connection by_shared = signal.connect<&Counter::add>(counter);
    // The weak_ptr is a temporary, yet the connection must go on working after it, since the slot
    // has its own weak hold on the counter.
    Zarn::Connection by_weak = signal.connect<&Counter::add>(std::weak_ptr<Counter>(counter));
    signal(3);
    EXPECT_EQ(counter->total, 6);
    // The test's own pointer is still the single owner, so neither connection counts as one. Two
    // calls of 3 gave the total of 6.
    EXPECT_EQ(counter.use_count(), 1);
    counter.reset();
    // Counter is not trackable, so its end breaks nothing by itself. This emission reaches the two
    // slots, finds the object gone and lets the connections leave.
    signal(3);
    EXPECT_FALSE(by_shared.connected());
    EXPECT_FALSE(by_weak.connected());
    EXPECT_TRUE(signal.empty());
}

// Trackable objects: the slot dies with the object.
struct Plain {
    const void* seen = nullptr;
    void from_plain(int) { seen = this; }
};

// Plain comes first and Zarn::Object second, so the subobject a method runs on and the one that is
// tracked can differ.
struct TrackedWithBases : Plain, Zarn::Object {
    int hits = 0;
    void hit(int) { ++hits; }
};

TEST(ObjectSlot, DestroyingTheObjectBreaksEveryConnection)
{
    std::vector<int> calls;
    Zarn::Signal<void(int)> first;
    Zarn::Signal<void(int)> second;
    // Kept outside the block so that the connections can be questioned after the widget is
    // destroyed.
    std::vector<Zarn::Connection> connections;
    {
        Widget widget(calls, 7);
        connections.push_back(first.connect(Zarn::slot(widget, &Widget::record)));
        connections.push_back(first.connect(Zarn::slot(&widget, &Widget::record_const)));
        connections.push_back(second.connect(widget, &Widget::record));
        // The widget is spread over two signals, so its destruction must reach connections in more
        // than one list.
        connections.push_back(second.connect_front(Zarn::slot(&widget, &Widget::record)));
        first(0);
        second(0);
        EXPECT_EQ(calls, (std::vector<int>{7, 7, 7, 7}));
        for (const Zarn::Connection& connection : connections)
            EXPECT_TRUE(connection.connected());
    }
    for (const Zarn::Connection& connection : connections)
        EXPECT_FALSE(connection.connected());
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
    // Drops the four calls made while the widget lived, so an empty log at the end means that
    // nothing ran after its death.
    calls.clear();
    first(1);
    second(1);
    EXPECT_TRUE(calls.empty());
}

TEST(ObjectSlot, AHeldSlotHandleReadsDisconnectedAndCallsNothing)
{
    std::vector<int> calls;
    // On the heap so that the test picks the moment of destruction while the handle stays in
    // scope.
    auto widget = std::make_unique<Widget>(calls, 1);
    Zarn::Slot<void(int)> handle = Zarn::slot(*widget, &Widget::record);
    handle(0);
    EXPECT_TRUE(handle.connected());
    widget.reset();
    EXPECT_FALSE(handle.connected());
    handle(0);
    // The single entry comes from the call before the reset; the call after it added nothing.
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST(ObjectSlot, ATrackedObjectWithOtherBasesIsCalledOnTheRightSubobject)
{
    Zarn::Signal<void(int)> signal;
    Zarn::Connection plain_connection;
    Zarn::Connection own_connection;
    {
        TrackedWithBases tracked;
        // from_plain belongs to Plain, which knows nothing of tracking. The tie therefore has to
        // come from the object passed in, not from the class that declares the method.
        plain_connection = signal.connect(Zarn::slot(tracked, &TrackedWithBases::from_plain));
        own_connection = signal.connect(Zarn::slot(&tracked, &TrackedWithBases::hit));
        signal(0);
        EXPECT_EQ(tracked.seen, static_cast<Plain*>(&tracked));
        EXPECT_EQ(tracked.hits, 1);
    }
    // The method of the untracked base is still tied to the tracked object.
    EXPECT_FALSE(plain_connection.connected());
    EXPECT_FALSE(own_connection.connected());
    EXPECT_TRUE(signal.empty());
}

TEST(ObjectSlot, AManagedObjectDeletedByItsLastReferenceBreaksItsConnections)
{
    std::vector<int> calls;
    Zarn::Signal<void(int)> signal;
    auto* widget = new Widget(calls, 3);
    // Puts the widget's lifetime under its reference count. The reference taken next is the only
    // one the test holds, so giving it back deletes the object and no delete may follow.
    widget->set_manage();
    widget->reference();
    Zarn::Connection connection = signal.connect(Zarn::slot(widget, &Widget::record));
    signal(0);
    // From here on the raw pointer dangles, so the checks below go through the connection and the
    // signal only.
    widget->unreference(); // deletes it
    EXPECT_FALSE(connection.connected());
    EXPECT_TRUE(signal.empty());
    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{3}));
}

// Callables are held by value in their slot node.
TEST(CallableSlot, IsHeldByValueAndDestroyedWithTheLastConnection)
{
    // Declared before the signals so that it is destroyed after them, and after any recorder they
    // still own.
    Tally tally;
    std::vector<int> calls;
    Zarn::Signal<void(int)> first;
    Zarn::Signal<void(int)> second;
    Zarn::Connection first_connection;
    Zarn::Connection second_connection;
    {
        Recorder recorder(tally, calls, 5);
        Zarn::Slot<void(int)> shared = Zarn::slot(recorder);
        EXPECT_EQ(tally.live, 2); // the caller's and the node's
        // Connecting a slot shares its node and does not copy the callable again, which is why the
        // live count falls to 1 once the block's own objects are gone.
        first_connection = first.connect(shared);
        second_connection = second.connect(shared);
    }
    EXPECT_EQ(tally.live, 1); // one node, shared by both connections
    first(0);
    second(0);
    EXPECT_EQ(calls, (std::vector<int>{5, 5}));

    first_connection.disconnect();
    // The second signal still holds the node, so the recorder survives the first disconnect and
    // goes with the second.
    EXPECT_EQ(tally.live, 1);
    second_connection.disconnect();
    EXPECT_EQ(tally.live, 0);
}

TEST(CallableSlot, ATemporaryIsMovedInAndAnLvalueCopiedOnce)
{
    Tally tally;
    std::vector<int> calls;
    Zarn::Signal<void(int)> signal;
    signal.connect(Recorder(tally, calls, 1));
    EXPECT_EQ(tally.copies, 0);
    // The temporary itself is gone by the end of the connecting statement, which leaves the one
    // moved into the node.
    EXPECT_EQ(tally.live, 1);

    Recorder kept(tally, calls, 2);
    signal.connect(kept);
    EXPECT_EQ(tally.copies, 1);
    // Three are alive: the first node's recorder, `kept`, and the copy of `kept` in the second
    // node.
    EXPECT_EQ(tally.live, 3);

    signal(0);
    signal(0);
    EXPECT_EQ(tally.copies, 1); // calls copy nothing
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
    signal.clear();
    EXPECT_EQ(tally.live, 1); // only `kept`
}

TEST(CallableSlot, LambdasWithStateAndMutableCallables)
{
    Tally tally;
    int total = 0;
    Zarn::Signal<int(int)> signal;
    // The marker is captured by value and so lives as long as the slot's node, which the tally can
    // show. total is captured by reference and must outlive the calls.
    signal.connect([marker = Counted(tally, 10), &total](int value) {
        total += marker.value() + value;
        return total;
    });
    // The count is stored in the callable inside the node, so it carries on from one emission to
    // the next.
    signal.connect([count = 0](int) mutable { return ++count; });
    EXPECT_EQ(tally.live, 1);
    // With two slots the emission returns the result of the last: the first gives 10 + 1 = 11, the
    // second gives 1.
    EXPECT_EQ(signal(1), 1);
    EXPECT_EQ(signal(1), 2);
    // Both emissions also ran the first slot, adding 11 each time, although its result was not the
    // one returned.
    EXPECT_EQ(total, 22);

    std::function<int(int)> wrapped = [](int value) { return value + 100; };
    Zarn::Slot<int(int)> from_function = Zarn::slot(wrapped);
    EXPECT_EQ(from_function(1), 101);

    // A generic callable with the signature named.
    Zarn::Slot<int(int)> generic = Zarn::slot<int(int)>([](auto value) { return value * 3; });
    EXPECT_EQ(generic(3), 9);

    // Assigning an empty signal drops the old connections, and with them the node that held the
    // captured marker.
    signal = {};
    EXPECT_EQ(tally.live, 0);
}

TEST(CallableSlot, AMoveOnlyCallableIsMovedIn)
{
    Zarn::Signal<int()> signal;
    auto owned = std::make_unique<int>(42);
    // The captured unique_ptr makes the lambda move-only, so a copy anywhere on the way into the
    // node would fail to compile.
    signal.connect([owned = std::move(owned)] { return *owned; });
    EXPECT_EQ(signal(), 42);
}

// A callable whose copy fails halfway: the marker is copied first, then the constructor throws.
// Declaring the copy constructor also means there is no implicit move constructor, so storing it
// cannot avoid the throw.
struct CopyThrows {
    explicit CopyThrows(Tally& tally) : marker(tally) {}
    CopyThrows(const CopyThrows& other) : marker(other.marker)
    {
        throw std::runtime_error("no copies");
    }
    void operator()(int) const {}
    Counted marker;
};

TEST(CallableSlot, ACallableThatThrowsWhileBeingStoredConnectsNothing)
{
    Tally tally;
    Zarn::Signal<void(int)> signal;
    const CopyThrows callable(tally);
    EXPECT_THROW(signal.connect(callable), std::runtime_error);
    EXPECT_TRUE(signal.empty());
    // Only the original's marker is left. The marker of the failed copy was already built when the
    // exception came, and unwinding destroyed it.
    EXPECT_EQ(tally.live, 1);
    signal(0);
}

TEST(TrackedCallable, DiesWithItsObjectAndIsDestroyedThen)
{
    Tally tally;
    std::vector<int> calls;
    Zarn::Signal<void(int)> signal;
    Zarn::Connection by_reference;
    Zarn::Connection by_pointer;
    {
        Widget widget(calls, 0);
        // The recorder never uses the widget. track only ties the callable's lifetime to it.
        by_reference = signal.connect(Zarn::track(widget, Recorder(tally, calls, 1)));
        by_pointer = signal.connect(Zarn::track(&widget, Recorder(tally, calls, 2)));
        EXPECT_EQ(tally.live, 2);
        signal(0);
        EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    }
    // The callables are destroyed with the widget even though two connection handles still exist,
    // so what they captured is not kept until the handles go.
    EXPECT_EQ(tally.live, 0);
    EXPECT_FALSE(by_reference.connected());
    EXPECT_FALSE(by_pointer.connected());
    EXPECT_TRUE(signal.empty());
    signal(0);
    EXPECT_EQ(calls.size(), 2u);
}

// A null object pointer gives an empty slot, or an empty connection, in
// every maker that takes one.
TEST(TrackedCallable, ANullObjectPointerGivesNothingInEveryMaker)
{
    // One pointer to a plain class and one to a trackable class, since some makers take any object
    // and others need one that can be tracked.
    Counter* plain = nullptr;
    Widget* tracked = nullptr;
    Zarn::Signal<void(int)> signal;
    // connected() is read while each temporary slot or connection still exists, so the table keeps
    // plain results with a label for the failure message.
    const std::vector<std::pair<const char*, bool>> made = {
        {"slot(null, &T::m)", Zarn::slot(plain, &Counter::add).connected()},
        {"slot<&T::m>(null)", Zarn::slot<&Counter::add>(plain).connected()},
        {"slot<Signature>(null, &T::m)", Zarn::slot<void(short)>(plain, &Counter::add).connected()},
        {"track(null, f)", Zarn::track(tracked, [](int) {}).connected()},
        {"track(null, &T::m)", Zarn::track(tracked, &Widget::record).connected()},
        {"connect(null, &T::m)", signal.connect(plain, &Counter::add).connected()},
        {"connect<&T::m>(null)", signal.connect<&Widget::record>(tracked).connected()},
        {"connect_once(null, &T::m)", signal.connect_once(tracked, &Widget::record).connected()},
    };
    for (const auto& [name, connected] : made)
        EXPECT_FALSE(connected) << name;
    // Covers the connecting makers in the table: they must leave no dead entry behind in the
    // signal, besides returning an empty connection.
    EXPECT_TRUE(signal.empty());
}

TEST(TrackedCallable, WithAnExplicitSignature)
{
    std::vector<int> calls;
    Widget widget(calls, 0);
    Zarn::Slot<void(int)> tracked =
        Zarn::track<void(int)>(widget, [&calls](auto value) { calls.push_back(value); });
    tracked(8);
    EXPECT_EQ(calls, (std::vector<int>{8}));
}

// Objects owned by std::shared_ptr, held weakly.
struct Model {
    int updates = 0;
    void update(int) { ++updates; }
    int value(int offset) const { return 40 + offset; }
};

TEST(WeakSlot, CallsTheObjectWhileItLivesAndNeverExtendsItsLife)
{
    auto model = std::make_shared<Model>();
    Zarn::Signal<void(int)> signal;
    signal.connect(Zarn::slot(std::weak_ptr<Model>(model), &Model::update));
    signal.connect(Zarn::slot(model, &Model::update));
    // Two slots refer to the model and the count is still 1, so neither owns it between calls.
    EXPECT_EQ(model.use_count(), 1);
    signal(0);
    EXPECT_EQ(model->updates, 2);
    EXPECT_EQ(Zarn::slot(model, &Model::value)(2), 42);
}

// Only a temporary shared_ptr is refused (it does not compile): a named one,
// const or not, and any weak_ptr connect and hold the object weakly.
TEST(WeakSlot, NamedSharedPointersAndWeakPointersConnect)
{
    auto model = std::make_shared<Model>();
    const std::shared_ptr<Model> same_model = model;
    std::weak_ptr<Model> weak = model;
    Zarn::Signal<void(int)> signal;
    signal.connect(model, &Model::update);
    signal.connect(same_model, &Model::update);
    signal.connect_front(weak, &Model::update);
    signal.connect(std::weak_ptr<Model>(model), &Model::update);
    // The two owners are `model` and `same_model`. The four connections and `weak` add nothing to
    // the count.
    EXPECT_EQ(model.use_count(), 2);
    signal(0);
    EXPECT_EQ(model->updates, 4);
}

TEST(WeakSlot, AnExpiredObjectIsNeverCalledAndItsConnectionsLeave)
{
    Tally tally;
    auto model = std::make_shared<Model>();
    Zarn::Signal<void(int)> signal;
    Zarn::Connection weak = signal.connect(Zarn::slot(std::weak_ptr<Model>(model), &Model::update));
    Zarn::Connection from_shared = signal.connect(Zarn::slot(model, &Model::update));
    std::vector<int> calls;
    // A living slot behind the two that are about to expire, so the emission must step past them
    // and still reach it.
    signal.connect(Recorder(tally, calls, 9));

    // Under ASan a call into the expired object would be reported.
    model.reset();
    // Death is noticed when the slot is next reached.
    EXPECT_TRUE(weak.connected());
    signal(0);
    EXPECT_FALSE(weak.connected());
    EXPECT_FALSE(from_shared.connected());
    // The 9 shows that the emission went on after dropping the two expired slots.
    EXPECT_EQ(calls, (std::vector<int>{9}));

    signal.clear();
    EXPECT_TRUE(signal.empty());
    EXPECT_EQ(tally.live, 0);
}

TEST(WeakSlot, OnlyConnectionLeavesTheListAtTheEndOfTheEmission)
{
    auto model = std::make_shared<Model>();
    Zarn::Signal<void(int)> signal;
    Zarn::Connection connection = signal.connect(Zarn::slot(model, &Model::update));
    model.reset();
    // The expired connection is still in the list because nothing has reached the slot yet. The
    // emission that follows removes it.
    EXPECT_FALSE(signal.empty());
    signal(0);
    EXPECT_FALSE(connection.connected());
    EXPECT_TRUE(signal.empty());
}

TEST(WeakSlot, AHeldSlotHandleDiesWhenCalledAfterExpiry)
{
    auto model = std::make_shared<Model>();
    // A weak pointer to a const object is enough here, because value is a const method.
    Zarn::Slot<int(int)> value = Zarn::slot(std::weak_ptr<const Model>(model), &Model::value);
    EXPECT_EQ(value(0), 40);
    model.reset();
    EXPECT_EQ(value(0), 0); // value-initialised, the object is not reached
    EXPECT_FALSE(value.connected());
}

// Connecting a slot that has nothing to call adds nothing.
// Owned by shared_ptr and trackable too: the weakly held slot dies with the
// object at once, not at the next call.
TEST(WeakSlot, ATrackableObjectTakesItsConnectionsAlongWhenItDies)
{
    // Owned by shared_ptr like Model but derived from Zarn::Object as well, so its destruction can
    // break the slots directly.
    struct Document : Zarn::Object {
        int updates = 0;
        void update(int) { ++updates; }
    };
    auto document = std::make_shared<Document>();
    Zarn::Signal<void(int)> changed;
    Zarn::Connection connection = changed.connect(Zarn::slot(document, &Document::update));
    Zarn::Slot<void(int)> held = Zarn::slot(std::weak_ptr<Document>(document), &Document::update);
    changed(1);
    held(2);
    // One update came through the signal and one through the held slot, so both worked before the
    // object died.
    EXPECT_EQ(document->updates, 2);

    document.reset();
    // Checked before any further emission or call. With Model the connection would still read as
    // connected at this point.
    EXPECT_FALSE(connection.connected());
    EXPECT_TRUE(changed.empty());
    EXPECT_FALSE(held.connected());
    changed(3);
    held(4);
}

TEST(DeadSlot, ConnectingAnEmptyOrDeadSlotGivesAnEmptyConnection)
{
    std::vector<int> calls;
    // The slot is built for the return before the local widget is destroyed, so the caller
    // receives one that was valid and has since died.
    auto dead_object_slot = [&calls] {
        Widget widget(calls, 0);
        return Zarn::slot(widget, &Widget::record);
    };
    auto dead_tracked_slot = [&calls] {
        Widget widget(calls, 0);
        return Zarn::track(widget, [](int) {});
    };
    // Here the object is gone before the slot is made, so the slot has nothing to hold from the
    // start.
    auto expired_weak_slot = [] {
        auto model = std::make_shared<Model>();
        std::weak_ptr<Model> weak = model;
        model.reset();
        return Zarn::slot(weak, &Model::update);
    };
    // The slot is made while the model lives, and the reset alone does not mark it dead. Without
    // the call it would still read as connected and would not fit this table.
    auto expired_before_first_call = [] {
        auto model = std::make_shared<Model>();
        Zarn::Slot<void(int)> slot = Zarn::slot(model, &Model::update);
        model.reset();
        slot(0); // finds the object gone and dies
        return slot;
    };
    // The null pointers are kept in typed variables because a bare nullptr would give the makers
    // no signature or class to deduce.
    Widget* no_widget = nullptr;
    void (*no_function)(int) = nullptr;
    void (Widget::*no_method)(int) = nullptr;
    Widget living(calls, 0);
    Counter plain;
    void (Counter::*no_plain_method)(int) = nullptr;
    // A method returning int gives a Slot<int(int)>, so the table retypes it to void(int). The
    // null must survive that conversion instead of being hidden by an adaptor that looks
    // connected.
    int (Counter::*no_const_method)(int) const = nullptr;
    auto shared_model = std::make_shared<Model>();
    void (Model::*no_model_method)(int) = nullptr;

    // The slots are copied into the vector, so each case also requires that a copy of an empty or
    // dead slot is just as dead.
    const std::vector<std::pair<const char*, Zarn::Slot<void(int)>>> cases = {
        {"default-constructed", Zarn::Slot<void(int)>()},
        {"null function pointer", Zarn::slot(no_function)},
        {"null method pointer", Zarn::slot(no_widget, no_method)},
        // A live object does not make up for a null method, of whatever kind.
        {"null method of a live trackable object", Zarn::slot(living, no_method)},
        {"null method of a live plain object", Zarn::slot(plain, no_plain_method)},
        {"null const method of a live plain object",
         Zarn::retype<void(int)>(Zarn::slot(&plain, no_const_method))},
        {"null method of a live shared object", Zarn::slot(shared_model, no_model_method)},
        {"null compile-time method of a live object",
         Zarn::slot<static_cast<void (Widget::*)(int)>(nullptr)>(living)},
        {"null compile-time method of a live shared object",
         Zarn::slot<static_cast<void (Model::*)(int)>(nullptr)>(shared_model)},
        {"empty std::function", Zarn::slot<void(int)>(std::function<void(int)>())},
        {"null tracked function", Zarn::track<void(int)>(living, no_function)},
        {"null object pointer", Zarn::slot(no_widget, &Widget::record)},
        {"null tracked object", Zarn::track(no_widget, [](int) {})},
        {"destroyed object", dead_object_slot()},
        {"destroyed tracked object", dead_tracked_slot()},
        {"expired weak_ptr", expired_weak_slot()},
        {"expired after creation", expired_before_first_call()},
    };
    for (const auto& [name, slot] : cases) {
        SCOPED_TRACE(name);
        // A new signal for each case, so that empty() speaks about this slot and not about one
        // tried earlier.
        Zarn::Signal<void(int)> signal;
        EXPECT_FALSE(slot.connected());
        Zarn::Connection back = signal.connect(slot);
        Zarn::Connection front = signal.connect_front(slot);
        EXPECT_FALSE(back.connected());
        EXPECT_FALSE(front.connected());
        // An empty connection can still be queried, and it reads as not blocked.
        EXPECT_FALSE(back.blocked());
        EXPECT_TRUE(signal.empty());
        signal(0);
    }
    EXPECT_TRUE(calls.empty());
}

TEST(SlotHandle, CopiesShareTheNodeAndClearDropsOneReference)
{
    Tally tally;
    std::vector<int> calls;
    Zarn::Slot<void(int)> original = Zarn::slot(Recorder(tally, calls, 4));
    Zarn::Slot<void(int)> copy = original;
    EXPECT_EQ(tally.live, 1);
    copy(0);
    original(0);
    EXPECT_EQ(calls, (std::vector<int>{4, 4}));

    // Gives up this handle's share only. The node and its recorder stay alive through the copy.
    original.clear();
    EXPECT_FALSE(original.connected());
    EXPECT_TRUE(copy.connected());
    EXPECT_EQ(tally.live, 1);

    // The move hands over the reference without making another recorder. `moved` is then the sole
    // owner, so overwriting it with an empty slot destroys the node.
    Zarn::Slot<void(int)> moved = std::move(copy);
    EXPECT_FALSE(copy.connected()); // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(tally.live, 1);
    moved = Zarn::Slot<void(int)>();
    EXPECT_EQ(tally.live, 0);
}

// The handle that is moved from lives in the callable that the target handle
// lets go of: the move must take it before the old node goes.
TEST(SlotHandle, MoveAssignmentTakesTheSourceBeforeLettingGoOfTheOldNode)
{
    int calls = 0;
    auto owned = std::make_unique<Zarn::Slot<void()>>(Zarn::slot([&calls] { ++calls; }));
    // Taken while `owned` still holds the slot. Moving the pointer into the lambda changes the
    // owner but not the slot's address, so the reference stays valid.
    Zarn::Slot<void()>& source = *owned;
    Zarn::Slot<void()> target =
        Zarn::slot([kept = std::shared_ptr<Zarn::Slot<void()>>(std::move(owned))] {});
    // Releasing the target's old node destroys the lambda, its shared_ptr and so the source
    // itself. If that came first, the assignment would read a destroyed slot. Afterwards `source`
    // refers to nothing and is not used again.
    target = std::move(source);
    target();
    // The single call came from the callable taken over from the source; the target's old lambda
    // counts nothing.
    EXPECT_EQ(calls, 1);
}

TEST(SlotHandle, AnEmptySlotReturnsAValueInitialisedResult)
{
    // With nothing to call, the result is made from the return type alone: an empty string here
    // and 0 for int.
    Zarn::Slot<std::string(int)> empty;
    EXPECT_EQ(empty(3), std::string());
    Zarn::Slot<int()> none;
    EXPECT_EQ(none(), 0);
}

TEST(SlotHandle, ACallableConvertsToASlotOfTheWantedSignature)
{
    // The lambda returns an int and the slot a long, so the conversion covers the signature as
    // well as the wrapping: 21 * 2 gives 42L.
    Zarn::Slot<long(int)> widened = [](int value) { return value * 2; };
    EXPECT_EQ(widened(21), 42L);
    Zarn::Slot<void(int)> function = &record_free;
    free_calls.clear();
    function(3);
    EXPECT_EQ(free_calls, (std::vector<int>{3}));
}

// What the typed handles convert to, and what they promise not to throw.
using IntSlot = Zarn::Slot<void(int)>;
using IntSignal = Zarn::Signal<void(int)>;
static_assert(std::is_convertible_v<Zarn::Connection, bool>);
// A plain conversion to bool would let a connection turn into an int or a double by promotion.
// These checks require that it stops at bool.
static_assert(!std::is_convertible_v<Zarn::Connection, int>);
static_assert(!std::is_convertible_v<Zarn::Connection, double>);
// is_constructible also accepts explicit conversions and is_convertible does not. Together they
// mean a slot can be tested in a condition but does not turn into a bool on its own.
static_assert(std::is_constructible_v<bool, IntSlot> && !std::is_convertible_v<IntSlot, bool>);
static_assert(!std::is_convertible_v<IntSlot, long>);
// The untyped bases must be asked for through core, so a typed handle cannot slip into a function
// that takes the base.
static_assert(!std::is_convertible_v<IntSlot&, Zarn::SlotBase&>);
static_assert(!std::is_convertible_v<IntSignal&, Zarn::SignalBase&>);
// The exact type matters: a reference means no extra handle is made, and const on the typed handle
// carries over to the base.
static_assert(std::is_same_v<decltype(Zarn::core(std::declval<const IntSlot&>())),
                             const Zarn::SlotBase&>);
static_assert(std::is_same_v<decltype(Zarn::core(std::declval<IntSignal&>())), Zarn::SignalBase&>);
// noexcept does not evaluate its operand, so declval can stand for a handle without one being
// built.
static_assert(noexcept(std::declval<IntSlot&>().connected()) &&
              noexcept(std::declval<IntSlot&>().empty()) &&
              noexcept(std::declval<IntSlot&>().clear()));
// disconnect is checked on a const connection too: the handle is not changed by it, so a const
// copy is enough to break the link.
static_assert(noexcept(std::declval<Zarn::Connection&>().disconnect()) &&
              noexcept(std::declval<const Zarn::Connection&>().disconnect()) &&
              noexcept(std::declval<Zarn::Connection&>().blocked()));
static_assert(noexcept(std::declval<IntSignal&>().clear()) &&
              noexcept(std::declval<IntSignal&>().empty()) &&
              noexcept(std::declval<IntSignal&>().blocked()));

// Zarn::core reaches the very nodes the typed handles hold, through a const
// handle too, and finds them by argument-dependent lookup.
TEST(Core, ReachesTheNodesBehindTheTypedHandles)
{
    IntSignal signal;
    IntSlot slot = Zarn::slot(&record_free);
    const IntSlot copy = slot;
    // The unqualified call compiles only if lookup finds core through the argument's type. Equal
    // addresses show that both calls return the handle's own base and not a copy.
    EXPECT_EQ(&Zarn::core(copy), static_cast<const Zarn::SlotBase*>(&core(copy)));
    // `slot` and `copy` share one node, so its count is 2. Reading it through core adds no
    // reference.
    EXPECT_EQ(Zarn::core(slot)->ref_count, 2);
    const Zarn::Connection connection = signal.connect(slot);
    EXPECT_EQ(core(slot)->ref_count, 3) << "the two handles' and the connection's";
    const IntSignal& shown = signal;
    // The signal is const here, yet the node pointer it gives is not.
    Zarn::SignalNode* node = Zarn::core(shown).impl();
    ASSERT_NE(node->first, nullptr);
    // The list's first entry leads to the very node the slot handle holds, so connecting shared it
    // and did not clone it.
    EXPECT_EQ(node->first->dest(), Zarn::core(slot).operator->());
    // The connection handle and the signal's list refer to the same connection node.
    EXPECT_EQ(node->first, Zarn::detail::node_of<Zarn::SignalConnectionNode>(connection));
    // Empties this handle only: its node pointer becomes null, while `copy` still holds the node
    // and tests true.
    slot.clear();
    EXPECT_EQ(Zarn::core(slot).operator->(), nullptr);
    EXPECT_TRUE(copy);
}

} // namespace
