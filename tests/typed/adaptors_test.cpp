// Adaptors: bind, hide, retype, and the retyping a connection does itself;
// each dies with the slot it wraps.
#include "counting.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

using zarn_test::Counted;
using zarn_test::Tally;
using zarn_test::Widget;

namespace {

// Checks what an adaptor's call passes on to its wrapped slot and when the values stored in it are
// destroyed. The static_asserts fix the signatures that bind, hide and retype yield. The Bind,
// Hide and Retype tests then call adaptors directly and through signals, and the AdaptorDeathTest
// cases end the tracked object before, during or between emissions. Plain functions cannot
// capture, so they log into the two file-level vectors, which a test must clear before it compares
// them. Counted values report to a Tally, whose live and copies counts show where a stored value
// is.
std::vector<std::tuple<int, int, int>> three_calls;

void record_three(int a, int b, int c)
{
    three_calls.emplace_back(a, b, c);
}

int sum_three(int a, int b, int c)
{
    return a + b + c;
}

std::vector<int> one_calls;

void record_one(int a)
{
    one_calls.push_back(a);
}

// Each bound value takes one parameter off the end: three parameters less one value leave two.
static_assert(
    std::is_same_v<decltype(Zarn::bind(Zarn::slot(&record_three), 7)), Zarn::Slot<void(int, int)>>);
static_assert(
    std::is_same_v<decltype(Zarn::bind(Zarn::slot(&record_three), 7, 8)), Zarn::Slot<void(int)>>);
// Binding every parameter leaves a slot without arguments that still returns the int.
static_assert(std::is_same_v<decltype(Zarn::bind(&sum_three, 1, 2, 3)), Zarn::Slot<int()>>);
static_assert(
    std::is_same_v<decltype(Zarn::hide<int>(Zarn::slot(&record_one))), Zarn::Slot<void(int, int)>>);
// Hidden types are appended after the slot's own parameters, in the order they are given.
static_assert(std::is_same_v<decltype(Zarn::hide<std::string, double>(&record_one)),
                             Zarn::Slot<void(int, std::string, double)>>);
static_assert(
    std::is_same_v<decltype(Zarn::retype<void(short)>(&record_one)), Zarn::Slot<void(short)>>);

TEST(Bind, PassesTheValuesAsTrailingArguments)
{
    three_calls.clear();
    Zarn::Slot<void(int, int)> one_bound = Zarn::bind(Zarn::slot(&record_three), 7);
    Zarn::Slot<void(int)> two_bound = Zarn::bind(Zarn::slot(&record_three), 8, 9);
    one_bound(1, 2);
    two_bound(3);
    // The call's own arguments come first: one_bound(1, 2) arrives as 1, 2, 7 and two_bound(3) as
    // 3, 8, 9.
    EXPECT_EQ(three_calls, (std::vector<std::tuple<int, int, int>>{{1, 2, 7}, {3, 8, 9}}));

    Zarn::Slot<int()> all_bound = Zarn::bind(&sum_three, 1, 2, 3);
    EXPECT_EQ(all_bound(), 6);

    Zarn::Signal<void(int, int)> signal;
    signal.connect(one_bound);
    // The signal passes two ints and the adaptor adds the string as the third argument. For
    // signal(5, 6) the lambda logs 5, a fixed 0 and the length of "four", giving 5, 0, 4.
    signal.connect(Zarn::bind(
        [](int a, int, const std::string& text) {
            three_calls.emplace_back(a, 0, static_cast<int>(text.size()));
        },
        std::string("four")));
    // Drops the two direct calls above, so the comparison sees the emission alone.
    three_calls.clear();
    signal(5, 6);
    EXPECT_EQ(three_calls, (std::vector<std::tuple<int, int, int>>{{5, 6, 7}, {5, 0, 4}}));
}

TEST(Bind, TheValuesLiveInTheAdaptorAndGoWithIt)
{
    Tally tally;
    int seen = 0;
    // Takes the value by const reference, so any copy the tally counts would be made by the
    // adaptor and not by the call.
    auto target = [&seen](int offset, const Counted& value) { seen = offset + value.value(); };
    Zarn::Signal<void(int)> signal;
    {
        Zarn::Slot<void(int)> bound =
            Zarn::bind(Zarn::slot<void(int, const Counted&)>(target), Counted(tally, 40));
        // The temporary was moved in and is gone by the end of the statement, so the one live
        // object is the adaptor's own.
        EXPECT_EQ(tally.live, 1);
        EXPECT_EQ(tally.copies, 0);
        // Both connections share one adaptor, which is why the tally still shows a single live
        // value after the block. From there on the signal alone keeps it alive.
        signal.connect(bound);
        signal.connect(bound);
    }
    signal(1);
    signal(2);
    // The last emission passes 2, and 2 + 40 is 42.
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(tally.live, 1);
    EXPECT_EQ(tally.copies, 0) << "a bound value is not copied per call";

    signal.clear();
    EXPECT_EQ(tally.live, 0) << "destroyed when the adaptor goes";
}

TEST(Bind, ABoundValueIsCopiedOnlyForASlotThatTakesItByValue)
{
    Tally tally;
    // Passed as an lvalue, so storing it costs the first copy, and the original stays alive beside
    // the stored one.
    Counted original(tally, 3);
    Zarn::Slot<int()> bound =
        Zarn::bind(Zarn::slot<int(Counted)>([](Counted value) { return value.value(); }), original);
    EXPECT_EQ(tally.copies, 1); // into the adaptor
    EXPECT_EQ(bound(), 3);
    EXPECT_EQ(bound(), 3);
    EXPECT_EQ(tally.copies, 3); // one per call, for the by-value parameter
    EXPECT_EQ(tally.live, 2);
    // Assigning an empty slot lets go of the adaptor and its stored value; the remaining live
    // object is the original.
    bound = Zarn::Slot<int()>();
    EXPECT_EQ(tally.live, 1);
}

TEST(Bind, ValuesOfEveryAlignmentAndSize)
{
    // Six doubles take 48 bytes, which the 32-byte alignment rounds up to 64. Storing it next to a
    // char and a string makes the adaptor place values of quite different alignment side by side.
    struct alignas(32) Wide {
        double values[6];
    };
    Wide wide{{1, 2, 3, 4, 5, 6}};
    double total = 0;
    Zarn::Slot<void(char)> bound =
        Zarn::bind(Zarn::slot<void(char, const Wide&, char, const std::string&)>(
                       [&total](char, const Wide& value, char marker, const std::string& text) {
                           // Checks the stored copy, not the local variable: its address must be a
                           // multiple of 32.
                           EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&value) % alignof(Wide), 0u);
                           total = value.values[5] + marker + static_cast<double>(text.size());
                       }),
                   wide, 'a', std::string(100, 'x'));
    bound('z');
    // The last double is 6, the bound marker is 'a' and the string has 100 characters. The 'z' of
    // the call goes to the unnamed first parameter and does not count.
    EXPECT_EQ(total, 6 + 'a' + 100);
}

// Throws from its copy constructor. Declaring that constructor also suppresses the implicit move,
// so there is no way to store one without the throw.
struct CopyThrows {
    CopyThrows() = default;
    CopyThrows(const CopyThrows&) { throw std::runtime_error("no copies"); }
    CopyThrows& operator=(const CopyThrows&) = default;
};

TEST(Bind, AValueThatThrowsWhileBeingStoredLeavesNothingBehind)
{
    Tally tally;
    std::vector<int> calls;
    const CopyThrows value;
    auto widget = std::make_unique<Widget>(calls, 1);
    // Tracking ties the slot to the widget, so the test can end the slot later by destroying the
    // widget.
    Zarn::Slot<void(int, const Counted&, const CopyThrows&)> target =
        Zarn::track(*widget, [](int, const Counted&, const CopyThrows&) {});
    // The Counted comes before the value that throws, so there is already something to undo when
    // the exception leaves bind. The wrapped slot must stay usable afterwards.
    EXPECT_THROW(static_cast<void>(Zarn::bind(target, Counted(tally), value)), std::runtime_error);
    EXPECT_EQ(tally.live, 0) << "the value stored before the throw is destroyed";
    EXPECT_TRUE(target.connected());
    // The failed adaptor has left the wrapped slot's list: the slot's death
    // reaches nothing freed (ASan would report it).
    widget.reset();
    EXPECT_FALSE(target.connected());
}

TEST(Hide, AcceptsAndDropsTrailingArguments)
{
    one_calls.clear();
    Zarn::Slot<void(int, int)> hidden = Zarn::hide<int>(Zarn::slot(&record_one));
    hidden(1, 99);
    Zarn::Slot<void(int, std::string, double)> two_hidden =
        Zarn::hide<std::string, double>(&record_one);
    two_hidden(2, "dropped", 0.5);
    EXPECT_EQ(one_calls, (std::vector<int>{1, 2}));

    Zarn::Signal<int(int, const std::string&)> signal;
    // The lambda takes one parameter and the signal passes two; the string is dropped and 21 * 2
    // comes back as the result.
    signal.connect(Zarn::hide<const std::string&>([](int value) { return value * 2; }));
    EXPECT_EQ(signal(21, "ignored"), 42);
}

TEST(Retype, ConvertsArgumentsAndResult)
{
    auto twice = Zarn::slot([](int value) { return value * 2; });
    Zarn::Slot<double(double)> retyped = Zarn::retype<double(double)>(twice);
    // The argument 2 doubles to the int 4, which is converted back to 4.0.
    EXPECT_EQ(retyped(2.9), 4.0); // 2.9 becomes 2 on the way in

    // A void signature discards the int that the wrapped slot returns.
    Zarn::Slot<void(short)> dropped = Zarn::retype<void(short)>(twice);
    dropped(3);

    std::string seen;
    Zarn::Slot<void(const char*)> from_text =
        Zarn::retype<void(const char*)>([&seen](std::string text) { seen = text + "!"; });
    from_text("hello");
    EXPECT_EQ(seen, "hello!");
}

TEST(Retype, ASlotOfAConvertibleSignatureConnectsDirectly)
{
    std::vector<long> seen;
    Zarn::Slot<void(long)> wide = Zarn::slot([&seen](long value) { seen.push_back(value); });
    Zarn::Signal<void(int)> signal;
    Zarn::Connection connection = signal.connect(wide);
    // The same slot is connected a second time, so one emission calls it twice and logs 5 two
    // times.
    signal.connect_front(wide);
    EXPECT_TRUE(connection.connected());
    signal(5);
    EXPECT_EQ(seen, (std::vector<long>{5, 5}));

    Zarn::Signal<long(int)> with_result;
    // Converts in steps: the int 9 goes in, the short 10 comes out and the signal returns it as a
    // long.
    with_result.connect(
        Zarn::slot([](int value) -> short { return static_cast<short>(value + 1); }));
    EXPECT_EQ(with_result(9), 10L);

    // A slot converts to a Slot of another convertible signature.
    Zarn::Slot<void(short)> narrower = wide;
    narrower(7);
    EXPECT_EQ(seen.back(), 7);
}

// When the wrapped slot dies, the adaptor and its connections die.
class AdaptorDeathTest : public ::testing::Test {
protected:
    // Fixture members outlive the locals of a test body, so the slots that refer to them are gone
    // first.
    Tally tally;
    std::vector<int> calls;
};

TEST_F(AdaptorDeathTest, EveryAdaptorDiesWithItsObject)
{
    Zarn::Signal<void(int)> signal;
    std::vector<Zarn::Connection> connections;
    Zarn::Slot<void(int, int)> hidden;
    {
        Widget widget(calls, 1);
        Zarn::Slot<void(int)> target = Zarn::slot(widget, &Widget::record);
        hidden = Zarn::hide<int>(target);
        connections.push_back(
            signal.connect(Zarn::retype<void(int)>(Zarn::slot(widget, &Widget::record_const))));
        // An adaptor around an adaptor: bind supplies 5 for the very parameter that hide drops, so
        // the target sees just the signal's argument. The widget's death has to pass through both
        // layers.
        connections.push_back(signal.connect(Zarn::bind(hidden, 5)));
        connections.push_back(signal.connect(Zarn::bind(
            Zarn::track(widget,
                        [this](int, const Counted& value) { calls.push_back(value.value()); }),
            Counted(tally, 2))));
        connections.push_back(
            signal.connect(Zarn::Slot<void(long)>(target))); // retyped on connecting
        signal(0);
        // In connection order: the retyped method, the bound hide, the tracked lambda with its
        // bound 2, and the slot converted to long.
        EXPECT_EQ(calls, (std::vector<int>{1, 1, 2, 1}));
        EXPECT_EQ(tally.live, 1);
    }
    for (const Zarn::Connection& connection : connections)
        EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(hidden.connected());
    EXPECT_TRUE(signal.empty());
    EXPECT_EQ(tally.live, 0) << "the bound value went with its adaptor";
    signal(0);
    hidden(0, 0);
    // Calls after the death add nothing: the count stays at the four from the emission above.
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(AdaptorDeathTest, AnAdaptorDiesDuringAnEmission)
{
    Zarn::Signal<void(int)> signal;
    auto widget = std::make_unique<Widget>(calls, 1);
    // Runs first and destroys the widget while the emission is under way. The two adaptors
    // connected next must be skipped, and the last slot must still run.
    signal.connect([&](int) { widget.reset(); });
    Zarn::Connection bound = signal.connect(
        Zarn::bind(Zarn::track(*widget, [this](int, const Counted&) { calls.push_back(-1); }),
                   Counted(tally)));
    // Hiding no types keeps the signature but still goes through hide, so this case covers its
    // death as well.
    Zarn::Connection hidden = signal.connect(Zarn::hide<>(Zarn::slot(*widget, &Widget::record)));
    signal.connect([this](int) { calls.push_back(2); });

    signal(0);
    EXPECT_EQ(calls, (std::vector<int>{2}));
    EXPECT_FALSE(bound.connected());
    EXPECT_FALSE(hidden.connected());
    EXPECT_EQ(tally.live, 0);
    signal.clear();
}

TEST_F(AdaptorDeathTest, AnAdaptorOverAWeakSlotDiesWhenTheObjectExpires)
{
    struct Model {
        std::vector<int>* log;
        void update(int value) { log->push_back(value); }
    };
    // The slot must not keep this object alive: the shared_ptr here is the only owner, so its
    // reset expires the model.
    auto model = std::make_shared<Model>(Model{&calls});
    Zarn::Signal<void(int, int)> signal;
    Zarn::Connection connection =
        signal.connect(Zarn::hide<int>(Zarn::slot(model, &Model::update)));
    signal(1, 0);
    model.reset();
    // This emission meets the expired model. It logs nothing, and the connection is checked as
    // gone after it.
    signal(2, 0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    EXPECT_FALSE(connection.connected());
    EXPECT_TRUE(signal.empty());
}

TEST_F(AdaptorDeathTest, AdaptorsOverEmptyOrDeadSlotsAreEmpty)
{
    Zarn::Slot<void(int)> dead;
    {
        Widget widget(calls, 0);
        dead = Zarn::slot(widget, &Widget::record);
    }
    // Runs the same checks on a slot that never had a target and on one whose widget has been
    // destroyed.
    for (const Zarn::Slot<void(int)>& inner : {Zarn::Slot<void(int)>(), dead}) {
        SCOPED_TRACE(inner.connected());
        EXPECT_FALSE(Zarn::hide<int>(inner).connected());
        EXPECT_FALSE(Zarn::retype<void(long)>(inner).connected());
        EXPECT_FALSE(Zarn::Slot<void(short)>(inner).connected());
        EXPECT_FALSE(Zarn::bind(inner, 1).connected());
        // Hide adds the Counted parameter that bind then fills. With nothing to call, no value may
        // stay stored, which the live count of 0 confirms.
        EXPECT_FALSE(Zarn::bind(Zarn::hide<const Counted&>(inner), Counted(tally)).connected());
        EXPECT_EQ(tally.live, 0);

        Zarn::Signal<void()> signal;
        // Connecting an empty adaptor adds no slot to the signal and returns a handle that is not
        // connected.
        EXPECT_FALSE(signal.connect(Zarn::bind(inner, 1)).connected());
        EXPECT_TRUE(signal.empty());
    }
}

} // namespace
