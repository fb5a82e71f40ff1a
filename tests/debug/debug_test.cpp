// The debug library's checks: each misuse writes one line naming it and the
// objects involved, and ends the program.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(ZARN_DEBUG)
#error "the debug tests are built against the debug library only"
#endif

namespace {

using Signal = Zarn::Signal<void()>;

// Needs at least one digit and takes lower-case hex only: "0x7ffd10" matches, while a bare "0x"
// does not.
constexpr const char* address = "0x[0-9a-f]+";

// Copies the text and puts the address expression in place of each "@@", so "signal @@ emitted"
// becomes "signal 0x[0-9a-f]+ emitted". The rest passes through unescaped: "[0-9]+" stays an
// expression, and a literal parenthesis must be escaped by the caller.
std::string pattern(const std::string& text)
{
    std::string result;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // compare() cuts the length at the end of the text, so a single "@" in last place is
        // unequal and is copied as it is.
        if (text.compare(at, 2, "@@") == 0) {
            result += address;
            // Steps over the second "@"; the loop's own increment steps over the first.
            ++at;
        } else {
            result += text[at];
        }
    }
    return result;
}

// GoogleTest restores its flags after each test, so the style set here does not reach the plain
// TEST cases below.
class DebugDeath : public ::testing::Test {
protected:
    // The tests start threads; a fresh process per death test keeps them apart.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A signal whose one slot holds an emission open on a thread of its own until
// the test has used the signal on the main thread.
struct HeldEmission {
    Signal signal;
    std::promise<void> entered;
    std::promise<void> released;
    std::thread emitter;

    // The slot can run only once: a second set_value() or get_future() on the same promise throws.
    // It also captures this, so the struct must stay where it was built.
    HeldEmission()
    {
        signal.connect([this] {
            entered.set_value();
            released.get_future().wait();
        });
    }

    // Returns only once the slot is running on the other thread, so whatever the caller does next
    // meets an open emission. Slots the case needs must be connected before this call.
    void start()
    {
        emitter = std::thread([this] { signal(); });
        entered.get_future().wait();
    }

    // Reached only when the misuse did not end the program, in which case the test fails instead
    // of hanging.
    ~HeldEmission()
    {
        // Must come before the join: the emitter waits for this promise, and joining first would
        // block for ever.
        released.set_value();
        // A HeldEmission that was never started has no thread, and join() would throw on it.
        if (emitter.joinable())
            emitter.join();
    }
};

struct Window : Zarn::Object {
    void draw() {}
};

// One misuse: prepare (may be empty) runs before the emission opens, use runs while it is open and
// must end the program, and message is what follows "Zarn: " in the output.
struct ThreadCase {
    const char* name;
    std::function<void(HeldEmission&)> prepare;
    std::function<void(HeldEmission&)> use;
    const char* message;
};

TEST_F(DebugDeath, ASignalUsedOnTwoThreadsAtOnce)
{
    // The cases below capture this connection and the window by reference, so both are declared
    // before the table and outlive it.
    Zarn::Connection other;
    Window window;
    std::unique_ptr<Signal> owned;
    const std::vector<ThreadCase> cases = {
        {"emit", nullptr, [](HeldEmission& held) { held.signal(); },
         "signal @@ emitted or cleared on thread [0-9]+ while thread [0-9]+ is inside an emission "
         "or clear of it"},
        // Each use leaves the table as it found it: thousands of them do not fill it.
        {"emit, after 5000 emissions of another signal",
         [](HeldEmission&) {
             Signal many;
             many.connect([] {});
             for (int i = 0; i < 5000; ++i)
                 many();
         },
         [](HeldEmission& held) { held.signal(); }, "signal @@ emitted or cleared on thread"},
        {"connect", nullptr, [](HeldEmission& held) { held.signal.connect([] {}); },
         "signal @@ connected to slot @@ on thread [0-9]+ while thread [0-9]+ is inside an "
         "emission or clear of it"},
        {"connect_front", nullptr, [](HeldEmission& held) { held.signal.connect_front([] {}); },
         "signal @@ connected to slot @@ on thread"},
        {"disconnect", [&](HeldEmission& held) { other = held.signal.connect([] {}); },
         [&](HeldEmission&) { other.disconnect(); },
         "signal @@ disconnected from connection @@ on thread [0-9]+ while thread [0-9]+ is "
         "inside"},
        {"clear", nullptr, [](HeldEmission& held) { held.signal.clear(); },
         "signal @@ emitted or cleared on thread"},
        {"the core's clear", nullptr, [](HeldEmission& held) { Zarn::core(held.signal).clear(); },
         "signal @@ cleared on thread [0-9]+ while thread [0-9]+ is inside an emission or clear "
         "of it"},
        {"destroy the tracked object",
         [&](HeldEmission& held) { held.signal.connect(Zarn::slot(window, &Window::draw)); },
         [&](HeldEmission&) { window.~Window(); }, "signal @@ disconnected from connection @@"},
    };
    // The statement runs only in the child process of its case. The window destroyed by hand in
    // the last case is therefore still whole in the parent, which destroys it once at the end of
    // the test.
    for (const ThreadCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_DEATH(
            {
                HeldEmission held;
                if (test.prepare)
                    test.prepare(held);
                held.start();
                test.use(held);
            },
            pattern(std::string("^Zarn: ") + test.message));
    }
}

TEST_F(DebugDeath, ASignalDestroyedWhileAnotherThreadEmitsIt)
{
    // As a member, the signal would be destroyed only after ~HeldEmission had released and joined
    // the emitter. Moving it into a local lets its destructor run while the slot still waits. The
    // destructor is reported with the "emitted or cleared" message.
    EXPECT_DEATH(
        {
            auto held = std::make_unique<HeldEmission>();
            held->start();
            Signal taken(std::move(held->signal));
            taken.~Signal();
        },
        pattern("^Zarn: signal @@ emitted or cleared on thread [0-9]+ while thread [0-9]+ is "
                "inside an emission or clear of it"));
}

// The other direction: a thread inside a clear, held there by a callable's
// destructor, while the main thread connects.
TEST_F(DebugDeath, AConnectWhileAnotherThreadClears)
{
    // After waiter.reset() the connected callable holds the last copy of the pointer, so clear()
    // on the other thread runs the deleter and stays blocked inside it.
    EXPECT_DEATH(
        {
            Signal signal;
            std::promise<void> entered;
            std::promise<void> released;
            auto waiter = std::shared_ptr<void>(nullptr, [&](void*) {
                // A shared_ptr calls its deleter even when the pointer it holds is null.
                entered.set_value();
                released.get_future().wait();
            });
            signal.connect([waiter] {});
            waiter.reset();
            std::thread clearing([&] { signal.clear(); });
            entered.get_future().wait();
            signal.connect([] {});
            released.set_value();
            clearing.join();
        },
        pattern("^Zarn: signal @@ connected to slot @@ on thread [0-9]+ while thread [0-9]+ is "
                "inside an emission or clear of it"));
}

// Each thread is joined before the signal is used again, so the uses never overlap and the plain
// int counter needs no lock.
TEST(DebugChecks, ASignalHandedToAnotherThreadBetweenUsesIsAllowed)
{
    Signal signal;
    int calls = 0;
    Zarn::Connection connection = signal.connect([&] { ++calls; });
    signal();
    std::thread([&] {
        signal();
        signal.connect([&] { ++calls; });
        // Both slots run here: calls goes from 2 to 4.
        signal();
    }).join();
    connection.disconnect();
    // Only the slot connected on the other thread is left, which brings calls to 5; the emission
    // after the clear adds nothing.
    signal();
    std::thread([&] { signal.clear(); }).join();
    signal();
    EXPECT_EQ(calls, 5);
    EXPECT_TRUE(signal.empty());
}

TEST(DebugChecks, EmissionsNestedUpToTheLimitAreAllowed)
{
    Zarn::Signal<void(int)> signal;
    int deepest = 0;
    signal.connect([&](int level) {
        deepest = level;
        // Level 0 is the first open emission, so level n is n + 1 deep and the last one allowed is
        // the limit minus 1.
        if (level + 1 < Zarn::detail::max_emission_depth)
            signal(level + 1);
    });
    signal(0);
    EXPECT_EQ(deepest, Zarn::detail::max_emission_depth - 1);
}

TEST(DebugDeathChecks, ASlotThatEmitsItsSignalWithoutEnd)
{
    // Together with the test above this fixes the boundary: 4096 open emissions pass, and the next
    // one is refused.
    EXPECT_DEATH(
        {
            Signal signal;
            signal.connect([&] { signal(); });
            signal();
        },
        pattern("^Zarn: signal @@ emitted 4096 deep inside its own emissions, the most allowed"));
}

struct TestNode : Zarn::NodeBase {};

// The casts are not checked at run time, so the caller must name the node's real type.
template <class Node>
Node* node_of(const Zarn::Node& handle)
{
    return static_cast<Node*>(static_cast<Zarn::NodeBase*>(handle.impl()));
}

TEST(DebugDeathChecks, ANodeCountAtItsLimit)
{
    // The count is written directly, since reaching INT32_MAX by calls would take two billion of
    // them. In the second block it is set after connect(), so that the emission is what meets the
    // limit.
    EXPECT_DEATH(
        {
            TestNode node;
            node.ref_count = INT32_MAX;
            node.reference();
        },
        pattern("^Zarn: node @@ has 2147483647 references, the most its count holds"));
    // The emission's hold on the slot it calls is checked too.
    EXPECT_DEATH(
        {
            Signal signal;
            Zarn::Slot<void()> slot([] {});
            signal.connect(slot);
            node_of<Zarn::SlotNode>(Zarn::core(slot))->ref_count = INT32_MAX;
            signal();
        },
        pattern("^Zarn: node @@ has 2147483647 references"));
}

TEST(DebugDeathChecks, ANodeReleasedOnceTooOften)
{
    // A new node starts with a count of 0, so the very first unreference() has nothing to give
    // back.
    EXPECT_DEATH(
        {
            auto* node = new TestNode;
            node->unreference();
        },
        pattern("^Zarn: node @@ released with a count of 0: a reference was given back twice "
                "or never taken"));
}

TEST(DebugDeathChecks, AnObjectsCountsAtTheirLimits)
{
    // The reference that would stick the count is the one refused.
    EXPECT_DEATH(
        {
            Window window;
            for (int i = 0; i < 0x7FFE; ++i)
                window.reference();
            window.reference();
        },
        pattern("^Zarn: object @@ has 32766 references, the most its control block @@ counts"));
    // One above what reference() can reach, as the block before shows, so it is set by hand; the
    // check must refuse this value too, not just 32766.
    EXPECT_DEATH(
        {
            Window window;
            window.control()->ref_count = 0x7FFF;
            window.reference();
        },
        pattern("^Zarn: object @@ has 32767 references, the most its control block @@ counts"));
    // The object's own reference count is left low here, so it is the holder count that refuses.
    EXPECT_DEATH(
        {
            Window window;
            window.control()->control_count = 0xFFFF;
            window.reference();
        },
        pattern("^Zarn: control block @@ of object @@ has 65535 holders, the most it counts"));
}

TEST(DebugDeathChecks, AnObjectGivenBackAReferenceItNeverHad)
{
    // The first unreference() pairs with the reference(); the second has no partner.
    EXPECT_DEATH(
        {
            Window window;
            window.reference();
            window.unreference();
            window.unreference();
        },
        pattern("^Zarn: object @@ given back a reference that was never taken \\(control block "
                "@@\\)"));
}

TEST(DebugDeathChecks, AnEmissionGuardOverNoSignal)
{
    // The message holds no address, so it is matched without pattern().
    EXPECT_DEATH({ Zarn::SignalExec_ guard(nullptr); },
                 "^Zarn: emission guard placed over no signal node");
}

} // namespace
