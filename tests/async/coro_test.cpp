// Awaiting signals: what a wait gives, each way it ends, frames destroyed
// while they wait, reentrancy from the resumed coroutine, and the buffered
// stream of emissions.
#include "zarn/coro.h"
#include "zarn/zarn.h"

#include "task.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zarn_test::live_frames;
using zarn_test::Task;

// Runs coroutines that wait on signals through Zarn::next and Zarn::Emissions, and checks what a
// wait returns, when it resumes and what it leaves connected. A test sets up signals and result
// variables, then calls a lambda coroutine, which runs at once up to its first unfinished wait. It
// then emits, clears or destroys something and reads the results. The lambdas capture by
// reference, so signals, results and the lambda itself must outlive the frame's last run.
// Destroying a Task destroys its frame, and the fixture expects no live frame after each test.
struct Watched : Zarn::Object {};

class Waits : public ::testing::Test {
protected:
    // Runs after the locals of the test body are gone, so a Task held there has already released
    // its frame; a count above zero means a frame leaked.
    void TearDown() override { EXPECT_EQ(live_frames, 0); }
};

TEST_F(Waits, GiveWhatTheEmissionPassed)
{
    Zarn::Signal<void()> clicked;
    Zarn::Signal<void(const std::string&)> named;
    Zarn::Signal<void(int, std::string)> pair;
    Zarn::Signal<void(std::unique_ptr<int> &&)> handed;
    std::vector<std::string> seen;
    auto waiter = [&]() -> Task {
        // A signal without arguments has no value to give, so its wait yields a bool: true for an
        // emission, false for an end without one.
        const bool emitted = co_await Zarn::next(clicked);
        seen.push_back(emitted ? "clicked" : "none");
        // The parameter is a const reference, but the result holds its own std::string, so it
        // stays valid after the emission returns.
        std::optional<std::string> name = co_await Zarn::next(named);
        seen.push_back(*name);
        // Several arguments arrive as one tuple inside the optional.
        std::optional<std::tuple<int, std::string>> both = co_await Zarn::next(pair);
        seen.push_back(std::to_string(std::get<0>(*both)) + std::get<1>(*both));
        std::optional<std::unique_ptr<int>> moved = co_await Zarn::next(handed);
        // The first star opens the optional, the second reads through the unique_ptr.
        seen.push_back(std::to_string(**moved));
    };
    Task task = waiter();
    named("early"); // not awaited yet
    clicked();
    named("ann");
    pair(7, "x");
    auto owned = std::make_unique<int>(5);
    handed(std::move(owned));
    EXPECT_FALSE(owned); // moved into the result
    ASSERT_TRUE(task.done());
    EXPECT_EQ(seen, (std::vector<std::string>{"clicked", "ann", "7x", "5"}));
    // A wait is connected for one emission only, so each signal ends with no slot, including
    // `named`, which was emitted twice.
    for (auto size : {clicked.size(), named.size(), pair.size(), handed.size()})
        EXPECT_EQ(size, 0u);
}

TEST_F(Waits, ResumeInsideTheEmissionInSlotOrderAhead)
{
    Zarn::Signal<void(int)> changed;
    std::vector<std::string> order;
    // Connected before the coroutine waits, yet it runs second: a wait goes ahead of the slots
    // already there.
    changed.connect([&](int) { order.push_back("slot"); });
    auto waiter = [&]() -> Task {
        co_await Zarn::next(changed);
        order.push_back("coroutine");
    };
    Task task = waiter();
    changed(1);
    EXPECT_EQ(order, (std::vector<std::string>{"coroutine", "slot"}));
}

// Each way a wait ends without an emission.
TEST_F(Waits, EndEmptyWhenTheSignalOrObjectGoesFirst)
{
    // `end` is the action that finishes the wait, and `tracked` selects the form of next() that
    // also watches an object.
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<Zarn::Signal<void(int)>>&, std::unique_ptr<Watched>&)>
            end;
        bool tracked;
    };
    const Case cases[] = {
        {"signal destroyed", [](auto& signal, auto&) { signal.reset(); }, false},
        {"signal cleared", [](auto& signal, auto&) { signal->clear(); }, false},
        {"signal moved over", [](auto& signal, auto&) { *signal = Zarn::Signal<void(int)>(); },
         false},
        {"object dies", [](auto&, auto& object) { object.reset(); }, true},
        {"signal destroyed, tracked", [](auto& signal, auto&) { signal.reset(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto signal = std::make_unique<Zarn::Signal<void(int)>>();
        auto object = std::make_unique<Watched>();
        // Three outcomes stay apart: -1 means not resumed, 0 means resumed with an empty optional,
        // and another value would be an emission's argument.
        int result = -1;
        auto waiter = [&]() -> Task {
            std::optional<int> value =
                c.tracked ? co_await Zarn::next(*signal, *object) : co_await Zarn::next(*signal);
            result = value ? *value : 0;
        };
        Task task = waiter();
        EXPECT_EQ(result, -1);
        // The coroutine resumes inside this call, so the checks below need no further step.
        c.end(signal, object);
        EXPECT_TRUE(task.done());
        EXPECT_EQ(result, 0);
        // Two of the cases destroy the signal and leave the pointer null; the others must leave a
        // signal that is empty and can still be emitted.
        if (signal) {
            EXPECT_EQ(signal->size(), 0u);
            (*signal)(3); // resumes nothing
        }
    }
}

TEST_F(Waits, EndEmptyAndPassTheExceptionOnWhenTheCopyThrows)
{
    struct Refuses {
        Refuses() = default;
        // The wait has to copy the argument to keep it, so this throws in the middle of the
        // emission.
        Refuses(const Refuses& /*unused*/) { throw std::runtime_error("no copy"); }
        Refuses& operator=(const Refuses&) = default;
        ~Refuses() = default;
    };
    Zarn::Signal<void(const Refuses&)> sent;
    int result = -1;
    auto waiter = [&]() -> Task { result = (co_await Zarn::next(sent)) ? 1 : 0; };
    Task task = waiter();
    // Both sides learn of the failure: the emitter gets the exception, and the coroutine resumes
    // with an empty optional instead of waiting forever.
    EXPECT_THROW(sent(Refuses()), std::runtime_error);
    EXPECT_TRUE(task.done());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sent.size(), 0u);
}

TEST_F(Waits, OfATrackedObjectGiveTheEmission)
{
    Zarn::Signal<void(int)> changed;
    Watched object;
    int result = 0;
    // Dereferenced without a check, which holds only because `object` outlives the wait and the
    // emission comes first.
    auto waiter = [&]() -> Task { result = *co_await Zarn::next(changed, object); };
    Task task = waiter();
    changed(4);
    EXPECT_TRUE(task.done());
    EXPECT_EQ(result, 4);
    EXPECT_EQ(changed.size(), 0u);
}

TEST_F(Waits, FramesDestroyedWhileWaitingAreNeverResumed)
{
    Zarn::Signal<void(int)> changed;
    Watched object;
    Zarn::Queue queue;
    int resumed = 0;
    auto direct = [&]() -> Task {
        co_await Zarn::next(changed);
        ++resumed;
    };
    auto tracked = [&]() -> Task {
        co_await Zarn::next(changed, object);
        ++resumed;
    };
    auto queued = [&]() -> Task {
        co_await Zarn::next(changed, queue);
        ++resumed;
    };
    {
        // Each coroutine runs to its wait at once, so three frames live and three slots are
        // connected. Leaving the block destroys the frames, and that alone must disconnect them.
        Task a = direct();
        Task b = tracked();
        Task c = queued();
        EXPECT_EQ(live_frames, 3);
        EXPECT_EQ(changed.size(), 3u);
    }
    EXPECT_EQ(changed.size(), 0u);
    changed(1);
    // Zero calls dispatched shows that the queued wait was disconnected too, and that the emission
    // posted nothing for it.
    EXPECT_EQ(queue.dispatch(), 0u);
    EXPECT_EQ(resumed, 0);

    // Destroyed after the emission posted its resumption, before the dispatch.
    {
        Task c = queued();
        // The emission uses up the wait and leaves its resumption in the queue, so destroying the
        // frame now has to cancel a call already posted.
        changed(2);
        EXPECT_EQ(queue.pending(), 1u);
    }
    queue.dispatch();
    EXPECT_EQ(resumed, 0);

    // Destroyed from inside the emission by a slot ahead of it.
    std::optional<Task> late;
    // Held in an optional so that a slot can destroy the frame while the signal is emitting.
    late.emplace(direct());
    // Connected to the front after the wait, so it runs first and removes the waiting frame before
    // the same emission would reach it.
    changed.connect_front([&](int) { late.reset(); });
    changed(3);
    EXPECT_EQ(resumed, 0);
}

TEST_F(Waits, LetTheResumedCoroutineEmitConnectAndAwaitAgain)
{
    Zarn::Signal<void(int)> changed;
    std::vector<int> heard;
    auto loop = [&]() -> Task {
        // The loop ends when a wait gives an empty optional, here through clear() below.
        while (auto value = co_await Zarn::next(changed)) {
            heard.push_back(*value);
            if (*value == 1)
                changed(10); // before the coroutine waits again: nobody hears it
            // The slot joins while 2 is being emitted and still hears it, hence the -2 after the
            // 2. For 3 the renewed wait is again ahead of the slot, giving 3, -3.
            if (*value == 2)
                changed.connect([&](int v) { heard.push_back(-v); });
        }
        heard.push_back(0);
    };
    Task task = loop();
    changed(1); // one emission resumes one wait only, though it waits again inside
    EXPECT_EQ(heard, (std::vector<int>{1}));
    changed(2);
    changed(3);
    EXPECT_EQ(heard, (std::vector<int>{1, 2, -2, 3, -3}));
    changed.clear();
    EXPECT_TRUE(task.done());
    EXPECT_EQ(heard.back(), 0);
}

TEST_F(Waits, LetTheResumedCoroutineDestroyTheSignalOrDisconnect)
{
    // Held by pointer so that the coroutine can destroy the signal during the signal's own
    // emission.
    auto signal = std::make_unique<Zarn::Signal<void(int)>>();
    int later_slot = 0;
    Zarn::Connection later = signal->connect([&](int) { ++later_slot; });
    auto destroying = [&]() -> Task {
        co_await Zarn::next(*signal);
        // This slot stands behind the wait in the emission under way, so disconnecting it now must
        // keep it from running.
        later.disconnect();
        signal.reset();
    };
    Task task = destroying();
    (*signal)(1);
    EXPECT_TRUE(task.done());
    EXPECT_FALSE(signal);
    EXPECT_EQ(later_slot, 0);
}

TEST_F(Waits, NestAndShareOneEmission)
{
    Zarn::Signal<void()> clicked;
    Zarn::Signal<void(int)> loaded;
    std::vector<std::string> steps;
    auto inner = [&]() -> Task {
        co_await Zarn::next(clicked);
        steps.push_back("inner clicked");
        loaded(5); // emitted from inside the resumed coroutine
    };
    auto outer = [&]() -> Task {
        // Starts `inner` and resumes `outer` once `inner` has finished, which is why "inner done"
        // comes last.
        co_await inner();
        steps.push_back("inner done");
    };
    auto watcher = [&]() -> Task {
        auto value = co_await Zarn::next(loaded);
        steps.push_back("loaded " + std::to_string(*value));
    };
    auto second = [&]() -> Task {
        co_await Zarn::next(clicked);
        steps.push_back("second clicked");
    };
    // The starting order decides the result: `a` waits on `clicked` before `c`, so `c` is the
    // newer wait and resumes first.
    Task a = outer();
    Task b = watcher();
    Task c = second();
    clicked();
    EXPECT_TRUE(a.done() && b.done() && c.done());
    // Both waits on `clicked` resume in the one emission, newest ahead.
    EXPECT_EQ(steps, (std::vector<std::string>{"second clicked", "inner clicked", "loaded 5",
                                               "inner done"}));
}

TEST_F(Waits, ThroughAQueueResumeAtItsDispatch)
{
    // The move-only second argument shows that values are moved through the queue and not copied.
    Zarn::Signal<void(int, std::unique_ptr<int>&&)> done;
    Zarn::Queue queue;
    std::vector<int> heard;
    auto waiter = [&]() -> Task {
        while (auto values = co_await Zarn::next(done, queue))
            heard.push_back(std::get<0>(*values) + *std::get<1>(*values));
        heard.push_back(0);
    };
    Task task = waiter();
    done(1, std::make_unique<int>(10));
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(done.size(), 0u); // one emission per wait
    // Lost: the first emission used up the wait, and the coroutine waits again only when
    // dispatch() resumes it. So 1 + 10 = 11 is heard and 22 never is.
    done(2, std::make_unique<int>(20));
    EXPECT_EQ(queue.dispatch(), 1u);
    EXPECT_EQ(heard, (std::vector<int>{11}));
    done.clear(); // the end of the wait goes through the queue too
    EXPECT_EQ(heard, (std::vector<int>{11}));
    // Resumes the coroutine with an empty optional, which ends its loop and adds the 0.
    queue.dispatch();
    EXPECT_EQ(heard, (std::vector<int>{11, 0}));
    EXPECT_TRUE(task.done());
}

TEST_F(Waits, ThroughAQueueEndEmptyWhenTheQueueGoes)
{
    Zarn::Signal<void(int)> done;
    auto queue = std::make_unique<Zarn::Queue>();
    int result = -1;
    auto waiter = [&]() -> Task {
        auto value = co_await Zarn::next(done, *queue);
        result = value ? *value : 0;
    };
    Task task = waiter();
    done(4);
    // The 4 is posted but not yet dispatched, so it is lost with the queue; the wait still ends,
    // empty, and the result is 0.
    queue.reset();
    EXPECT_TRUE(task.done());
    EXPECT_EQ(result, 0);
}

// The stream of emissions.
class Stream : public Waits {};

TEST_F(Stream, BuffersBetweenAwaitsInOrder)
{
    Zarn::Signal<void(int)> changed;
    // Listens from its construction, so emissions made before a reader exists are kept, up to 8.
    Zarn::Emissions events(changed, 8);
    std::vector<int> heard;
    changed(1);
    changed(2);
    auto reader = [&]() -> Task {
        while (auto value = co_await events.next()) {
            heard.push_back(*value);
            if (*value == 3)
                changed(4); // resumed inside the emission, buffered or handed over
        }
        heard.push_back(0);
    };
    // Takes the buffered 1 and 2 without suspending, then waits for the next emission.
    Task task = reader();
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    // Resumes the reader with 3; the reader emits 4 while it is not waiting, and its next await
    // still gets it, all before this call returns.
    changed(3);
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3, 4}));
    changed.clear();
    EXPECT_TRUE(events.closed());
    EXPECT_TRUE(task.done());
    EXPECT_EQ(heard.back(), 0);
}

TEST_F(Stream, KeepsItsBoundByTheChosenPolicy)
{
    struct Case {
        Zarn::WhenFull policy;
        std::vector<int> kept;
    };
    const Case cases[] = {{Zarn::WhenFull::drop_oldest, {3, 4, 5}},
                          {Zarn::WhenFull::drop_newest, {1, 2, 3}}};
    for (const Case& c : cases) {
        Zarn::Signal<void(int)> changed;
        Zarn::Emissions events(changed, 3, c.policy);
        // Five emissions meet room for three, so two are dropped: 1 and 2 under drop_oldest, 4 and
        // 5 under drop_newest.
        for (int i = 1; i <= 5; ++i)
            changed(i);
        EXPECT_EQ(events.size(), 3u);
        EXPECT_EQ(events.dropped(), 2u);
        std::vector<int> heard;
        auto reader = [&]() -> Task {
            // Reads exactly the three buffered values; a fourth await would suspend, since the
            // signal is still alive.
            for (int i = 0; i < 3; ++i)
                heard.push_back(*co_await events.next());
        };
        Task task = reader();
        EXPECT_TRUE(task.done());
        EXPECT_EQ(heard, c.kept);
    }
}

TEST_F(Stream, GivesWhatIsBufferedAfterTheSignalGoes)
{
    auto clicked = std::make_unique<Zarn::Signal<void()>>();
    Zarn::Emissions events(*clicked);
    (*clicked)();
    clicked.reset();
    EXPECT_TRUE(events.closed());
    std::vector<bool> heard;
    auto reader = [&]() -> Task {
        heard.push_back(co_await events.next());
        // The buffer is empty and the stream closed, so this gives false at once and does not
        // suspend.
        heard.push_back(co_await events.next());
    };
    Task task = reader();
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

// A next() that never waited may outlive its stream: nothing of the stream
// is read at its end.
TEST_F(Stream, ANextNeverAwaitedMayOutliveTheStream)
{
    Zarn::Signal<void(int)> changed;
    auto events = std::make_unique<Zarn::Emissions<void(int)>>(changed);
    {
        // Made but never awaited; it is destroyed at the end of the block, after the stream.
        auto pending = events->next();
        events.reset();
    }
    EXPECT_EQ(changed.size(), 0u);
}

TEST_F(Stream, EndsTheWaitWhenItGoesAndForgetsADestroyedFrame)
{
    Zarn::Signal<void(int)> changed;
    auto events = std::make_unique<Zarn::Emissions<void(int)>>(changed);
    // The stream itself holds the one connection, whether or not a coroutine waits.
    EXPECT_EQ(changed.size(), 1u);
    int result = -1;
    auto reader = [&]() -> Task {
        auto value = co_await events->next();
        result = value ? *value : 0;
    };
    Task task = reader();
    // Resumes the reader with an empty optional and drops the stream's connection to the signal.
    events.reset();
    EXPECT_TRUE(task.done());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(changed.size(), 0u);

    Zarn::Emissions again(changed);
    auto forgotten = [&]() -> Task { co_await again.next(); };
    {
        // Waits on the stream, then is destroyed at once; the stream must forget the frame, or the
        // emission below would resume it.
        Task waiting = forgotten();
    }
    changed(1); // the frame is gone: buffered
    EXPECT_EQ(again.size(), 1u);
}

TEST_F(Stream, TakesOneWaiterAtATime)
{
    Zarn::Signal<void()> clicked;
    Zarn::Emissions events(clicked);
    bool refused = false;
    auto waiting = [&]() -> Task { co_await events.next(); };
    auto refusing = [&]() -> Task {
        try {
            // The stream has room for one waiting coroutine, so this await throws inside the
            // second one; the first keeps its place and gets the click.
            co_await events.next();
        } catch (const std::logic_error&) {
            refused = true;
        }
    };
    Task first = waiting();
    Task second = refusing();
    EXPECT_TRUE(refused);
    clicked();
    EXPECT_TRUE(first.done());
}

} // namespace
