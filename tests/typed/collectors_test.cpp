// What an emission returns: the collectors, and signals without a result.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Checks how the results of a signal's slots become the one value an emission returns. The
// static_asserts fix the return types, and the tests cover the default collector, the two that
// stop early, CollectAll and a collector written here. The function objects Returning and
// Answering write to a vector that each test owns, so a test can compare both the result and which
// slots ran. Blocked, disconnected and expired slots must add no result, which the later cases
// check against the value that would otherwise appear.
static_assert(std::is_void_v<decltype(std::declval<Zarn::Signal<void(int)>&>().emit(1))>);
static_assert(std::is_void_v<decltype(std::declval<Zarn::Signal<void()>&>()())>);
static_assert(
    std::is_void_v<decltype(std::declval<Zarn::Signal<void(int), Zarn::UntilTrue>&>()(1))>,
    "a collector changes nothing for a signal without a result");
static_assert(std::is_same_v<decltype(std::declval<Zarn::Signal<int(int)>&>()(1)), int>);
static_assert(
    std::is_same_v<decltype(std::declval<Zarn::Signal<bool(), Zarn::UntilTrue>&>()()), bool>);
static_assert(
    std::is_same_v<decltype(std::declval<Zarn::Signal<int(), Zarn::CollectAll<int>>&>()()),
                   std::vector<int>>);

// Slots that return a number and log that they ran.
struct Returning {
    // Not owned: the vector must outlive the signal, so the tests declare it first.
    std::vector<int>* log;
    int value;
    int operator()() const
    {
        log->push_back(value);
        return value;
    }
};

struct Answering {
    std::vector<int>* log;
    int id;
    bool answer;
    // Ignores the signal's argument; the log entry is made before the answer can stop the
    // emission.
    bool operator()(int) const
    {
        log->push_back(id);
        return answer;
    }
};

TEST(LastCollector, ReturnsTheResultOfTheLastSlotCalled)
{
    std::vector<int> calls;
    Zarn::Signal<int()> signal;
    signal.connect(Returning{&calls, 1});
    signal.connect(Returning{&calls, 2});
    Zarn::Connection last = signal.connect(Returning{&calls, 3});
    EXPECT_EQ(signal(), 3);
    last.block();
    EXPECT_EQ(signal.emit(), 2) << "a blocked slot gives no result";
    // Three calls from the first emission and two from the second: the blocked slot did not run at
    // all.
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 1, 2}));
}

TEST(LastCollector, IsValueInitialisedWhenNoSlotRuns)
{
    Zarn::Signal<int()> never_connected;
    // Without any result the emission returns a value-initialised one, which is 0 for int and an
    // empty string below.
    EXPECT_EQ(never_connected(), 0);

    Zarn::Signal<std::string()> all_blocked;
    Zarn::Connection only = all_blocked.connect([] { return std::string("text"); });
    only.block();
    EXPECT_EQ(all_blocked(), std::string());
    only.unblock();
    EXPECT_EQ(all_blocked(), "text");

    only.disconnect();
    EXPECT_EQ(all_blocked(), std::string());
}

TEST(LastCollector, MovesItsResultOut)
{
    Zarn::Signal<std::vector<int>(int)> signal;
    signal.connect([](int size) { return std::vector<int>(static_cast<std::size_t>(size), 7); });
    EXPECT_EQ(signal(3), (std::vector<int>{7, 7, 7}));
}

// One table for both stopping collectors: the answers each slot gives, what
// the emission returns, and which slots it called.
struct StopCase {
    const char* name;
    // The index is the slot's id, so the lists of called slots read as positions in this one.
    std::vector<bool> answers;
    bool result;
    std::vector<int> called;
};

// Runs each row on a new signal and a new log. Slots are connected in the order of their answers,
// so an emission that stops early calls a leading part of the ids.
template <class Collector>
void check_stopping(const std::vector<StopCase>& cases)
{
    for (const StopCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<int> calls;
        Zarn::Signal<bool(int), Collector> signal;
        for (std::size_t id = 0; id < test.answers.size(); ++id)
            signal.connect(Answering{&calls, static_cast<int>(id), test.answers[id]});
        EXPECT_EQ(signal(0), test.result);
        EXPECT_EQ(calls, test.called);
    }
}

TEST(UntilTrue, StopsAtTheFirstTrue)
{
    // With no slots the result is false, as for an "any of" test. In the middle case slot 1
    // answers true, so slot 2 is not called.
    check_stopping<Zarn::UntilTrue>({
        {"no slots", {}, false, {}},
        {"all false", {false, false, false}, false, {0, 1, 2}},
        {"first true", {true, false, true}, true, {0}},
        {"middle true", {false, true, false}, true, {0, 1}},
        {"last true", {false, false, true}, true, {0, 1, 2}},
    });
}

TEST(UntilFalse, StopsAtTheFirstFalse)
{
    // The mirror image: no slots give true, as for an "all of" test, and the first false ends the
    // emission.
    check_stopping<Zarn::UntilFalse>({
        {"no slots", {}, true, {}},
        {"all true", {true, true, true}, true, {0, 1, 2}},
        {"first false", {false, true, true}, false, {0}},
        {"middle false", {true, false, true}, false, {0, 1}},
        {"last false", {true, true, false}, false, {0, 1, 2}},
    });
}

TEST(UntilTrue, BlockedSlotsDoNotAnswer)
{
    std::vector<int> calls;
    Zarn::Signal<bool(int), Zarn::UntilTrue> signal;
    Zarn::Connection yes = signal.connect(Answering{&calls, 0, true});
    signal.connect(Answering{&calls, 1, false});
    // Slot 0 would have answered true and ended the emission. Blocked, it leaves the decision to
    // slot 1, which answers false.
    yes.block();
    EXPECT_FALSE(signal(0));
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST(CollectAll, ReturnsEveryResultInCallOrder)
{
    std::vector<int> calls;
    Zarn::Signal<int(), Zarn::CollectAll<int>> signal;
    EXPECT_TRUE(signal().empty());
    signal.connect(Returning{&calls, 2});
    // Connected second but placed in front, so its 1 comes before the 2 in the result.
    signal.connect_front(Returning{&calls, 1});
    Zarn::Connection blocked = signal.connect(Returning{&calls, 4});
    signal.connect(Returning{&calls, 3});
    blocked.block();
    EXPECT_EQ(signal(), (std::vector<int>{1, 2, 3}));
}

// A collector of the user's own, which stops the emission once the sum
// reaches a limit.
struct SumUpTo {
    using result_type = long;
    // Starts at 0 for each emission, because every emission works with a collector of its own.
    long total = 0;
    // Returning true lets the emission go on. The value is added before the test, so the result
    // can pass the limit.
    bool collect(int value)
    {
        total += value;
        return total < 10;
    }
    long result() const { return total; }
};

TEST(UserCollector, CanStopTheEmissionEarly)
{
    std::vector<int> calls;
    Zarn::Signal<int(), SumUpTo> signal;
    // The totals run 3, 7, 12. At 12 collect returns false, so the slot that returns 6 is not
    // called and the result is 12.
    for (int value : {3, 4, 5, 6})
        signal.connect(Returning{&calls, value});
    EXPECT_EQ(signal(), 12L);
    EXPECT_EQ(calls, (std::vector<int>{3, 4, 5}));
}

TEST(UserCollector, StartsAfreshOnEachEmissionAndInNestedOnes)
{
    std::vector<int> calls;
    Zarn::Signal<int(), SumUpTo> signal;
    bool nested = false;
    long inner_result = 0;
    signal.connect([&] {
        // The flag lets the slot emit its own signal once; without it the recursion would not end.
        if (!nested) {
            nested = true;
            inner_result = signal();
        }
        return 1;
    });
    signal.connect(Returning{&calls, 2});
    // Inner and outer emission each add 1 and 2. If they shared a total, the outer one would start
    // from the inner 3 and return 6.
    EXPECT_EQ(signal(), 3L);
    EXPECT_EQ(inner_result, 3L);
    EXPECT_EQ(signal(), 3L);
}

TEST(UserCollector, ASignalWithACollectorIsASlotOfItsResultType)
{
    std::vector<int> calls;
    Zarn::Signal<int(), SumUpTo> summing;
    summing.connect(Returning{&calls, 4});
    summing.connect(Returning{&calls, 5});
    // The slot returns the collector's long, not the int of the connected slots: 4 + 5 gives 9.
    Zarn::Slot<long()> as_slot = summing.slot();
    EXPECT_EQ(as_slot(), 9L);

    Zarn::Signal<long(), Zarn::CollectAll<long>> outer;
    // Each connection runs a whole emission of the inner signal and hands the outer collector one
    // number, whether the signal itself or its slot is connected.
    outer.connect(summing);
    outer.connect(summing.slot());
    EXPECT_EQ(outer(), (std::vector<long>{9, 9}));
}

// A slot held weakly whose object has expired calls nothing; the emission
// counts no result for it, directly or through adaptors around it.
TEST(Collectors, AnExpiredWeakSlotGivesNoResult)
{
    struct Model {
        int value = 0;
        int get() const { return value; }
        int get_plus(int extra) const { return value + extra; }
    };
    auto model = std::make_shared<Model>();
    model->value = 9;

    Zarn::Signal<int()> last;
    last.connect([] { return 5; });
    last.connect(Zarn::slot(model, &Model::get));
    Zarn::Signal<int(), Zarn::CollectAll<int>> all;
    all.connect([] { return 5; });
    all.connect(Zarn::slot(model, &Model::get));
    all.connect(Zarn::bind(Zarn::slot(model, &Model::get_plus), 1));
    all.connect(Zarn::retype<int()>(Zarn::slot(model, &Model::get)));
    Zarn::Signal<bool(), Zarn::UntilFalse> checks;
    int later = 0;
    // The 9 becomes true, so UntilFalse goes on to the counting slot.
    checks.connect(Zarn::retype<bool()>(Zarn::slot(model, &Model::get)));
    checks.connect([&later] {
        ++later;
        return true;
    });

    EXPECT_EQ(last(), 9);
    // The bound 1 is added to 9, which gives the 10.
    EXPECT_EQ(all(), (std::vector<int>{5, 9, 10, 9}));
    EXPECT_TRUE(checks());
    EXPECT_EQ(later, 1);

    model.reset();
    // The result of the earlier slot stands. A default int counted for the expired slot would have
    // made this 0.
    EXPECT_EQ(last(), 5);
    EXPECT_EQ(all(), (std::vector<int>{5}));
    EXPECT_TRUE(checks());
    // The second slot ran again. Had the expired one counted as false, the emission would have
    // stopped before it.
    EXPECT_EQ(later, 2);
    EXPECT_EQ(all(), (std::vector<int>{5}));
}

} // namespace
