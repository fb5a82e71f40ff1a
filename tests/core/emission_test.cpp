// Emissions through the small front end: slots that change the signal that
// is calling them, nested emissions, and deaths (of a slot, of a trackable
// object) that reach connections while they are being walked. Every test
// ends with each slot node and each object it made gone.
#include "mini_front_end.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Zarn::Connection;
using Zarn::SignalConnectionNode;
using Zarn::SignalNode;
using Log = std::vector<std::string>;

// A trackable object with a method that slots call.
class Receiver : public Zarn::Object {
public:
    static inline int live = 0;

    Receiver(Log& shared_log, std::string receiver_name)
        : log(shared_log), name(std::move(receiver_name))
    {
        ++live;
    }
    ~Receiver() override { --live; }

    // What the method does after logging: nothing, delete the object, or
    // give back a reference (the last one, for a managed object).
    enum class Then { Nothing, DeleteItself, Unreference };

    void on(int value)
    {
        log.push_back(name + std::to_string(value));
        if (then == Then::DeleteItself)
            delete this;
        else if (then == Then::Unreference)
            unreference();
    }

    Log& log;
    std::string name;
    Then then = Then::Nothing;
};

SignalConnectionNode* node_of(const Connection& connection)
{
    return static_cast<SignalConnectionNode*>(static_cast<Zarn::NodeBase*>(connection.impl()));
}

// The connections linked in a signal's list, marked ones included.
std::vector<SignalConnectionNode*> linked(SignalNode* node)
{
    std::vector<SignalConnectionNode*> connections;
    for (SignalConnectionNode* c = node->first; c; c = c->next)
        connections.push_back(c);
    return connections;
}

class EmissionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        slots_at_start = mini::live_slots;
        receivers_at_start = Receiver::live;
    }
    void TearDown() override
    {
        EXPECT_EQ(mini::live_slots, slots_at_start) << "slot nodes leaked or freed twice";
        EXPECT_EQ(Receiver::live, receivers_at_start);
    }

    // A slot that logs its name and the value, then runs `then`.
    mini::Slot<int> logger(std::string name, std::function<void(int)> then = nullptr)
    {
        return mini::Slot<int>([this, name, then](int value) {
            log.push_back(name + std::to_string(value));
            if (then)
                then(value);
        });
    }

    int live_slots() const { return mini::live_slots - slots_at_start; }

    Log log;
    int slots_at_start = 0;
    int receivers_at_start = 0;
};

TEST_F(EmissionTest, CallsEveryUnblockedConnectionInOrder)
{
    mini::Signal<int> signal;
    signal.emit(0); // no node: nothing, and none is made
    EXPECT_TRUE(signal.empty());

    signal.connect(logger("a"));
    Connection b = signal.connect(logger("b"));
    signal.connect(logger("c"));
    signal.emit(1);
    b.block();
    signal.emit(2);
    b.unblock();
    signal.emit(3);
    EXPECT_EQ(log, (Log{"a1", "b1", "c1", "a2", "c2", "a3", "b3", "c3"}));
    EXPECT_EQ(signal.impl()->ref_count, 1);
    EXPECT_EQ(signal.impl()->exec_count, 0);
}

TEST_F(EmissionTest, SlotThatDisconnectsItself)
{
    mini::Signal<int> signal;
    SignalNode* node = signal.impl();
    Connection self;
    signal.connect(logger("a"));
    self = signal.connect(logger("b", [&](int) {
        self.disconnect();
        EXPECT_EQ(live_slots(), 3) << "the walk holds the slot it is calling";
    }));
    SignalConnectionNode* marked = node_of(self);
    signal.connect(logger("c", [&](int value) {
        if (value != 1)
            return; // the second emission: b is gone
        EXPECT_EQ(linked(node).size(), 3u) << "still linked during the emission";
        EXPECT_TRUE(marked->blocked());
        EXPECT_EQ(marked->deferred, 1u);
        EXPECT_EQ(marked->parent, node);
        EXPECT_EQ(live_slots(), 2) << "b's slot went as its call returned";
    }));

    signal.emit(1);
    EXPECT_EQ(live_slots(), 2);
    EXPECT_EQ(linked(node).size(), 2u);
    signal.emit(2);
    EXPECT_EQ(log, (Log{"a1", "b1", "c1", "a2", "c2"}));
}

TEST_F(EmissionTest, SlotThatDisconnectsALaterConnection)
{
    mini::Signal<int> signal;
    Connection later;
    signal.connect(logger("a", [&](int) { later.disconnect(); }));
    signal.connect(logger("b"));
    later = signal.connect(logger("c"));
    signal.emit(1);
    signal.emit(2);
    EXPECT_EQ(log, (Log{"a1", "b1", "a2", "b2"}));
    EXPECT_EQ(live_slots(), 2);
}

TEST_F(EmissionTest, SlotThatClearsTheSignal)
{
    mini::Signal<int> signal;
    signal.connect(logger("a"));
    signal.connect(logger("b", [&](int) { signal.clear(); }));
    Connection held = signal.connect(logger("c"));
    signal.emit(1);
    EXPECT_TRUE(signal.empty());
    signal.emit(2);
    EXPECT_EQ(log, (Log{"a1", "b1"}));
    EXPECT_TRUE(held.connected()) << "a clear releases, it does not kill";
    EXPECT_EQ(node_of(held)->parent, nullptr);
    EXPECT_EQ(live_slots(), 1) << "the held connection keeps its slot";
}

// The node lives until the guard ends; then the marked connection is taken
// out and the node is deleted, releasing the rest of its list.
TEST_F(EmissionTest, SlotThatDestroysTheLastSignalHandle)
{
    auto* signal = new mini::Signal<int>;
    Connection self;
    Connection held;
    signal->connect(logger("a"));
    self = signal->connect(logger("b", [&](int) {
        self.disconnect();
        delete signal;
    }));
    held = signal->connect(logger("c"));
    signal->connect(logger("d"));

    signal->emit(1);
    EXPECT_EQ(log, (Log{"a1", "b1", "c1", "d1"}));
    EXPECT_TRUE(held.connected());
    EXPECT_EQ(node_of(held)->parent, nullptr);
    EXPECT_EQ(node_of(held)->ref_count, 1);
    EXPECT_EQ(live_slots(), 1);
}

TEST_F(EmissionTest, SlotThatConnectsAtBothEnds)
{
    mini::Signal<int> signal;
    bool connected = false;
    signal.connect(logger("a", [&](int) {
        if (connected)
            return;
        connected = true;
        signal.connect(logger("back"));
        signal.connect_front(logger("front"));
    }));
    signal.emit(1);
    signal.emit(2);
    EXPECT_EQ(log, (Log{"a1", "back1", "front2", "a2", "back2"}));
}

// b disconnects itself inside the inner emission; the outer one passes
// over it, and it is taken out only when the outer emission ends.
TEST_F(EmissionTest, NestedEmissionWaitsForTheOutermostGuard)
{
    mini::Signal<int> signal;
    SignalNode* node = signal.impl();
    Connection b;
    SignalConnectionNode* b_node = nullptr;
    signal.connect(logger("a", [&](int depth) {
        if (depth == 0)
            signal.emit(1);
    }));
    b = signal.connect(logger("b", [&](int depth) {
        if (depth == 1)
            b.disconnect();
    }));
    b_node = node_of(b);
    signal.connect(logger("c", [&](int depth) {
        EXPECT_EQ(node->exec_count, depth + 1);
        EXPECT_EQ(linked(node).size(), 3u);
        if (depth == 0) {
            EXPECT_EQ(b_node->deferred, 1u) << "the inner guard's end left it marked";
            EXPECT_EQ(node->deferred, 1u);
        }
    }));

    signal.emit(0);
    EXPECT_EQ(log, (Log{"a0", "a1", "b1", "c1", "c0"}));
    EXPECT_EQ(linked(node).size(), 2u);
    EXPECT_EQ(node->exec_count, 0);
    EXPECT_EQ(node->deferred, 0u);
    EXPECT_EQ(node->ref_count, 1);
    EXPECT_EQ(live_slots(), 2);
}

// When the killing happens, relative to the emissions of the two signals.
enum class During { Nothing, FirstSignal, BothSignals };

const char* name_of(During during)
{
    switch (during) {
    case During::Nothing:
        return "idle";
    case During::FirstSignal:
        return "during the first signal's emission";
    default:
        return "during an emission of the second inside the first";
    }
}

// A slot, an adaptor around it, and connections to both on two signals:
//   first:  [killer, slot, adaptor, tail]
//   second: [second_killer, adaptor, slot]
// The slot dies; every connection to either goes dead and is never called,
// and leaves each list at once if that signal is idle, or when its
// outermost emission ends.
TEST_F(EmissionTest, SlotDeathReachesAnAdaptorAndEveryConnectionToEither)
{
    for (During during : {During::Nothing, During::FirstSignal, During::BothSignals}) {
        SCOPED_TRACE(name_of(during));
        log.clear();
        mini::Signal<int> first;
        mini::Signal<int> second;
        SignalNode* first_node = first.impl();
        SignalNode* second_node = second.impl();
        mini::Slot<int> slot = logger("slot");
        auto kill = [&] {
            slot.kill();
            EXPECT_FALSE(slot.connected());
            EXPECT_EQ(linked(second_node).size(), during == During::BothSignals ? 3u : 1u);
        };
        first.connect(logger("killer", [&](int) {
            if (during == During::FirstSignal)
                kill();
            else if (during == During::BothSignals)
                second.emit(2);
        }));
        first.connect(slot);
        first.connect(mini::adapt(slot));
        first.connect(logger("tail", [&](int) {
            EXPECT_EQ(linked(first_node).size(), during == During::Nothing ? 2u : 4u)
                << "marked, still linked while the emission runs";
            EXPECT_EQ(linked(second_node).size(), 1u);
        }));
        second.connect(logger("second_killer", [&](int) {
            if (during == During::BothSignals)
                kill();
        }));
        mini::Slot<int> adaptor = mini::adapt(slot);
        second.connect(adaptor);
        second.connect(slot);
        adaptor = mini::Slot<int>(); // held by its connection only
        ASSERT_EQ(live_slots(), 6);  // slot, two adaptors, three loggers

        if (during == During::Nothing) {
            kill();
            EXPECT_EQ(live_slots(), 3) << "the adaptors went, and the slot with its handle's test";
            first.emit(1);
            EXPECT_EQ(log, (Log{"killer1", "tail1"}));
        } else {
            first.emit(1);
            if (during == During::FirstSignal)
                EXPECT_EQ(log, (Log{"killer1", "tail1"}));
            else
                EXPECT_EQ(log, (Log{"killer1", "second_killer2", "tail1"}));
        }
        EXPECT_EQ(linked(first_node).size(), 2u);
        EXPECT_EQ(linked(second_node).size(), 1u);
        EXPECT_EQ(first_node->exec_count + second_node->exec_count, 0);
        EXPECT_EQ(first_node->ref_count, 1);
        EXPECT_EQ(second_node->ref_count, 1);
        EXPECT_EQ(live_slots(), 3) << "the three loggers";
    }
}

// The death chain from a trackable object: its object-bound slot, an
// adaptor around that slot, and every connection to either.
//   first:  [killer, slot, adaptor, tail]
//   second: [second_killer, adaptor, slot]
TEST_F(EmissionTest, ObjectDeathReachesItsSlotsAdaptorsAndConnections)
{
    for (During during : {During::Nothing, During::FirstSignal, During::BothSignals}) {
        SCOPED_TRACE(name_of(during));
        log.clear();
        auto* receiver = new Receiver(log, "receiver");
        mini::Signal<int> first;
        mini::Signal<int> second;
        SignalNode* first_node = first.impl();
        SignalNode* second_node = second.impl();
        auto kill = [&] {
            delete receiver;
            receiver = nullptr;
        };
        first.connect(logger("killer", [&](int) {
            if (during == During::FirstSignal)
                kill();
            else if (during == During::BothSignals)
                second.emit(2);
        }));
        {
            mini::Slot<int> slot = mini::method_slot(receiver, &Receiver::on);
            mini::Slot<int> adaptor = mini::adapt(slot);
            first.connect(slot);
            first.connect(adaptor);
            second.connect(adaptor);
            second.connect(slot);
        } // from here the graph holds both
        first.connect(logger("tail", [&](int) {
            EXPECT_EQ(receiver, nullptr);
            EXPECT_EQ(linked(first_node).size(), during == During::Nothing ? 2u : 4u)
                << "marked, still linked while the emission runs";
            EXPECT_EQ(linked(second_node).size(), 1u);
            EXPECT_EQ(live_slots(), 3) << "slot and adaptor went with the object";
        }));
        second.connect_front(logger("second_killer", [&](int) {
            if (during == During::BothSignals)
                kill();
        }));
        ASSERT_EQ(live_slots(), 5);

        if (during == During::Nothing) {
            kill();
            EXPECT_EQ(linked(first_node).size(), 2u) << "idle: out at once";
            EXPECT_EQ(linked(second_node).size(), 1u);
            EXPECT_EQ(live_slots(), 3);
        }
        first.emit(1);
        if (during == During::BothSignals)
            EXPECT_EQ(log, (Log{"killer1", "second_killer2", "tail1"}));
        else
            EXPECT_EQ(log, (Log{"killer1", "tail1"}));
        EXPECT_EQ(linked(first_node).size(), 2u);
        EXPECT_EQ(linked(second_node).size(), 1u);
        EXPECT_EQ(live_slots(), 3);
        EXPECT_EQ(Receiver::live, receivers_at_start);
    }
}

TEST_F(EmissionTest, ObjectCallsItsMethodsUntilItDies)
{
    auto* receiver = new Receiver(log, "r");
    mini::Signal<int> signal;
    Connection to_method = signal.connect(mini::method_slot(receiver, &Receiver::on));
    signal.connect(mini::adapt(mini::method_slot(receiver, &Receiver::on)));
    signal.emit(1);
    EXPECT_EQ(log, (Log{"r1", "r1"}));
    delete receiver;
    EXPECT_FALSE(to_method.connected());
    EXPECT_TRUE(signal.empty());
    signal.emit(2);
    EXPECT_EQ(log.size(), 2u);
}

// The object deletes itself from inside its own slot: the walk holds the
// slot across the call, the other connection to it is passed over, and
// the marked connections leave when the emission ends.
TEST_F(EmissionTest, ObjectThatDestroysItselfInItsOwnSlot)
{
    auto* receiver = new Receiver(log, "self");
    receiver->then = Receiver::Then::DeleteItself;
    mini::Signal<int> signal;
    SignalNode* node = signal.impl();
    mini::Slot<int> slot = mini::method_slot(receiver, &Receiver::on);
    signal.connect(slot);
    signal.connect(logger("after", [&](int) {
        EXPECT_EQ(Receiver::live, receivers_at_start);
        EXPECT_EQ(linked(node).size(), 3u);
    }));
    signal.connect(slot);
    slot = mini::Slot<int>();

    signal.emit(1);
    EXPECT_EQ(log, (Log{"self1", "after1"}));
    EXPECT_EQ(linked(node).size(), 1u);
    EXPECT_EQ(live_slots(), 1);
}

// A managed object loses its last reference during an emission, given
// back by another slot or by the object's own method.
TEST_F(EmissionTest, ManagedObjectWhoseLastReferenceGoesDuringAnEmission)
{
    for (bool from_own_method : {false, true}) {
        SCOPED_TRACE(from_own_method ? "own method" : "another slot");
        log.clear();
        auto* receiver = new Receiver(log, "managed");
        receiver->set_manage();
        receiver->reference();
        if (from_own_method)
            receiver->then = Receiver::Then::Unreference;
        mini::Signal<int> signal;
        SignalNode* node = signal.impl();
        mini::Slot<int> slot = mini::method_slot(receiver, &Receiver::on);
        signal.connect(slot);
        signal.connect(logger("dropper", [&](int) {
            if (!from_own_method)
                receiver->unreference();
            EXPECT_EQ(Receiver::live, receivers_at_start);
        }));
        signal.connect(slot);
        slot = mini::Slot<int>();

        signal.emit(1);
        EXPECT_EQ(log, (Log{"managed1", "dropper1"}));
        EXPECT_EQ(linked(node).size(), 1u);
        EXPECT_EQ(live_slots(), 1);
    }
}

// A slot that throws: the guard still ends, the removal marked before the
// throw is carried out, and the walk's hold on the slot is given back.
TEST_F(EmissionTest, SlotThatThrows)
{
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "flat");
        log.clear();
        mini::Signal<int> signal;
        SignalNode* node = signal.impl();
        Connection later;
        mini::Slot<int> thrower = logger("thrower", [&](int depth) {
            if (nested && depth == 0) {
                signal.emit(1);
                return;
            }
            later.disconnect();
            throw std::runtime_error("slot failed");
        });
        signal.connect(logger("a"));
        signal.connect(thrower);
        later = signal.connect(logger("later"));

        EXPECT_THROW(signal.emit(0), std::runtime_error);
        if (nested)
            EXPECT_EQ(log, (Log{"a0", "thrower0", "a1", "thrower1"}));
        else
            EXPECT_EQ(log, (Log{"a0", "thrower0"}));
        EXPECT_EQ(node->exec_count, 0);
        EXPECT_EQ(node->deferred, 0u);
        EXPECT_EQ(node->ref_count, 1);
        EXPECT_EQ(linked(node).size(), 2u);
        EXPECT_EQ(thrower.get()->ref_count, 2) << "the handle's and the connection's";
        thrower = mini::Slot<int>();
        signal.clear();
        EXPECT_EQ(live_slots(), 0);
    }
}

} // namespace
