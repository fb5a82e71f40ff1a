// An emission calls functions and methods without holding their slot nodes,
// so a slot may free its own node while it runs. For every kind of slot,
// the slot disconnects itself, destroys the object it runs on, or destroys
// its signal in the middle of its call, while its connection is the only
// holder of its node. ASan reports any touch of a freed node; the counts
// show that every slot ran as often as it should and nothing leaked.
#include "counting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using zarn_test::Counted;
using zarn_test::Tally;

namespace {

enum class Action { DisconnectItself, DestroyObject, DestroySignal };

struct Context;

// Each method reads what it needs before the action, and nothing after it:
// the action may destroy the object it runs on.
struct Plain {
    Context* context;
    void on(int);
    void on_const(int) const;
};

struct Tracked : Zarn::Object {
    Context* context;
    void on(int);
    void on_const(int) const;
    void on_long(long);
    void on_nothing();
    void on_two(int, int);
};

struct Context {
    Action action = Action::DisconnectItself;
    std::optional<Zarn::Signal<void(int)>> signal;
    std::optional<Zarn::Signal<void(int)>> inner; // for a signal used as a slot
    Zarn::Connection connection;
    std::unique_ptr<Plain> plain{new Plain{this}};
    std::shared_ptr<Plain> shared{new Plain{this}};
    std::unique_ptr<Tracked> tracked{new Tracked};
    Tally tally;
    int runs = 0;

    Context() { tracked->context = this; }

    void run()
    {
        ++runs;
        switch (action) {
        case Action::DisconnectItself:
            connection.disconnect();
            break;
        case Action::DestroyObject:
            plain.reset();
            shared.reset();
            tracked.reset();
            break;
        case Action::DestroySignal:
            signal.reset();
            break;
        }
    }
};

Context* current = nullptr;

void free_function(int)
{
    current->run();
}
void Plain::on(int)
{
    context->run();
}
void Plain::on_const(int) const
{
    context->run();
}
void Tracked::on(int)
{
    context->run();
}
void Tracked::on_const(int) const
{
    context->run();
}
void Tracked::on_long(long)
{
    context->run();
}
void Tracked::on_nothing()
{
    context->run();
}
void Tracked::on_two(int, int)
{
    context->run();
}

using SlotMaker = Zarn::Slot<void(int)> (*)(Context&);

struct Kind {
    const char* name;
    SlotMaker make;
    bool dies_with_object; // the slot dies as its object is destroyed (a weak one dies later,
                           // when it finds the object expired)
};

const Kind kinds[] = {
    {"function", [](Context&) { return Zarn::Slot<void(int)>(Zarn::slot(&free_function)); }, false},
    {"method", [](Context& c) { return Zarn::slot(*c.plain, &Plain::on); }, false},
    {"const method",
     [](Context& c) { return Zarn::slot(std::as_const(*c.plain), &Plain::on_const); }, false},
    {"method by pointer", [](Context& c) { return Zarn::slot(c.plain.get(), &Plain::on); }, false},
    {"tracked method", [](Context& c) { return Zarn::slot(*c.tracked, &Tracked::on); }, true},
    {"tracked const method",
     [](Context& c) { return Zarn::slot(std::as_const(*c.tracked), &Tracked::on_const); }, true},
    {"weak method", [](Context& c) { return Zarn::slot(c.shared, &Plain::on); }, false},
    {"compile-time method", [](Context& c) { return Zarn::slot<&Plain::on>(*c.plain); }, false},
    {"compile-time const method",
     [](Context& c) { return Zarn::slot<&Plain::on_const>(std::as_const(*c.plain)); }, false},
    {"compile-time method by pointer",
     [](Context& c) { return Zarn::slot<&Plain::on>(c.plain.get()); }, false},
    {"compile-time tracked method", [](Context& c) { return Zarn::slot<&Tracked::on>(*c.tracked); },
     true},
    {"compile-time tracked const method",
     [](Context& c) { return Zarn::slot<&Tracked::on_const>(&std::as_const(*c.tracked)); }, true},
    {"compile-time weak method", [](Context& c) { return Zarn::slot<&Plain::on>(c.shared); },
     false},
    {"callable",
     [](Context& c) {
         return Zarn::Slot<void(int)>([&c, marker = Counted(c.tally)](int) { c.run(); });
     },
     false},
    {"tracked callable",
     [](Context& c) {
         return Zarn::track<void(int)>(*c.tracked,
                                       [&c, marker = Counted(c.tally)](int) { c.run(); });
     },
     true},
    {"retyped tracked method",
     [](Context& c) { return Zarn::retype<void(int)>(Zarn::slot(*c.tracked, &Tracked::on_long)); },
     true},
    {"hidden argument",
     [](Context& c) { return Zarn::hide<int>(Zarn::slot(*c.tracked, &Tracked::on_nothing)); },
     true},
    {"bound argument",
     [](Context& c) { return Zarn::bind(Zarn::slot(*c.tracked, &Tracked::on_two), 7); }, true},
    {"bound callable",
     [](Context& c) {
         return Zarn::bind(
             Zarn::slot<void(int, const Counted&)>([&c](int, const Counted&) { c.run(); }),
             Counted(c.tally));
     },
     false},
    {"signal as slot",
     [](Context& c) {
         c.inner.emplace();
         c.inner->connect(*c.tracked, &Tracked::on);
         return c.inner->slot();
     },
     false},
};

const Action actions[] = {Action::DisconnectItself, Action::DestroyObject, Action::DestroySignal};

const char* action_name(Action action)
{
    switch (action) {
    case Action::DisconnectItself:
        return "disconnects itself";
    case Action::DestroyObject:
        return "destroys its object";
    case Action::DestroySignal:
        return "destroys its signal";
    }
    return "";
}

TEST(UnheldCallsTest, ASlotMayFreeItsOwnNodeDuringItsCall)
{
    for (const Kind& kind : kinds)
        for (Action action : actions) {
            SCOPED_TRACE(std::string(kind.name) + " " + action_name(action));
            Context c;
            current = &c;
            c.signal.emplace();
            int before = 0;
            int after = 0;
            c.signal->connect([&before](int) { ++before; });
            c.connection = c.signal->connect(kind.make(c));
            c.signal->connect([&after](int) { ++after; });
            ASSERT_TRUE(c.connection.connected());
            c.action = action;

            (*c.signal)(1);
            EXPECT_EQ(before, 1);
            EXPECT_EQ(c.runs, 1);
            // A destroyed signal breaks its connections, the later one too.
            EXPECT_EQ(after, action == Action::DestroySignal ? 0 : 1);
            const bool slot_died = action != Action::DestroyObject || kind.dies_with_object;
            EXPECT_EQ(c.connection.connected(), !slot_died);

            if (c.signal) {
                // A slot on a plain object that is gone must not be called again.
                c.connection.disconnect();
                (*c.signal)(1);
                EXPECT_EQ(c.runs, 1);
                EXPECT_EQ(before, 2);
                EXPECT_EQ(after, 2);
            }
            c.signal.reset();
            c.inner.reset();
            EXPECT_EQ(c.tally.live, 0) << "a callable or bound value leaked";
        }
}

} // namespace
