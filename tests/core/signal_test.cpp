// Connections and their handle, the signal's connection list with removals
// that wait for running emissions, the signal handle and the emission guard.
// Emissions here are guards placed by hand; emission_test.cpp calls slots.
#include "mini_front_end.h"
#include "test_nodes.h"

#include <type_traits>

namespace zarn_test {
namespace {

using Zarn::Connection;
using Zarn::ConnectionNode;
using Zarn::SignalBase;
using Zarn::SignalConnectionNode;
using Zarn::SignalExec_;
using Zarn::SignalNode;

#if defined(__x86_64__)
static_assert(sizeof(Connection) == sizeof(void*), "a connection handle is one pointer");
static_assert(sizeof(SignalBase) == sizeof(void*), "a signal handle is one pointer");
static_assert(sizeof(SignalExec_) == sizeof(void*), "a guard is one pointer");
#endif
// A guard stands for one reference and one emission on its signal, and ending it gives both back.
// A plain copy would give them back twice, so copy construction is ruled out; assignment is
// allowed and leaves the counts alone, as GuardHoldsOneReferenceAndOneEmission checks.
static_assert(!std::is_copy_constructible_v<SignalExec_>, "a guard is never copied");
static_assert(std::is_copy_assignable_v<SignalExec_>);
static_assert(!std::is_default_constructible_v<SignalExec_>);
static_assert(!std::is_copy_assignable_v<SignalBase>, "a signal handle offers no assignment");
// With no virtual functions there is no table pointer to add to the one-pointer handle, and no
// virtual destructor either: a class derived from SignalBase must not be deleted through a
// SignalBase pointer.
static_assert(!std::is_polymorphic_v<SignalBase>);
static_assert(!std::is_polymorphic_v<Connection>);

using TestConnection = Counted<ConnectionNode>;

// The two proxies serve as distinct function pointers to store and compare; no test here calls
// them.
void proxy_a(void*) {}
void proxy_b(void*) {}

class ConnectionTest : public LiveCheck<TestConnection, CountingSlot> {};

TEST_F(ConnectionTest, HandleHoldsTheConnectionWhichLeavesItsSlotWhenDeleted)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    auto* connection = new TestConnection(slot);
    // A new connection starts at a count of zero, so the first handle made for it brings the count
    // to 1 and the end of that handle deletes it.
    EXPECT_EQ(connection->ref_count, 0);
    // The flags are or-ed together, so a single nonzero one fails the check.
    EXPECT_EQ(connection->notified | connection->blocked() | connection->deferred, 0u);
    // The explicit operator-> call yields the raw slot pointer without dereferencing it, so the
    // same form can be compared with null once the slot is gone.
    EXPECT_EQ(connection->slot().operator->(), slot);
    // One reference belongs to the test's handle and one to the connection, which also enters the
    // slot's dependents list as it is built.
    EXPECT_EQ(slot->ref_count, 2);
    EXPECT_EQ(slot->dependents, connection);
    EXPECT_EQ(connection->link(), &connection->dependency_link);
    {
        Connection held(connection);
        EXPECT_EQ(connection->ref_count, 1);
        EXPECT_TRUE(held.connected());
    }
    EXPECT_EQ(TestConnection::live, 0);
    EXPECT_EQ(slot->dependents, nullptr);
    EXPECT_EQ(slot->ref_count, 1);
}

TEST_F(ConnectionTest, BlockReturnsThePreviousState)
{
    struct Step {
        int op; // 0: block(true), 1: block(false), 2: unblock()
        bool returns;
        bool after;
    };
    // The rows form one sequence, each starting from the state the row before left. From
    // unblocked: block(true) returns false and blocks, a second block(true) returns true,
    // unblock() returns true and clears, another returns false, block(false) returns false, then
    // block(true) and block(false) return false and true. The run ends unblocked, as it began.
    const Step steps[] = {{0, false, true},  {0, true, true},  {2, true, false}, {2, false, false},
                          {1, false, false}, {0, false, true}, {1, true, false}};
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    ConnectionHandle by_handle(new TestConnection(slot));
    // This node is on the stack with a count of zero and must not be given to a handle: the
    // handle's release would take the count from 1 to 0 and delete a stack object.
    TestConnection by_node(slot);
    for (bool through_handle : {false, true}) {
        SCOPED_TRACE(through_handle ? "Connection" : "ConnectionNode");
        for (const Step& step : steps) {
            bool returned;
            if (through_handle)
                returned = step.op == 0   ? by_handle.block(true)
                           : step.op == 1 ? by_handle.block(false)
                                          : by_handle.unblock();
            else
                returned = step.op == 0   ? by_node.block(true)
                           : step.op == 1 ? by_node.block(false)
                                          : by_node.unblock();
            ConnectionNode& node = through_handle ? *by_handle.obj() : by_node;
            EXPECT_EQ(returned, step.returns);
            EXPECT_EQ(node.blocked(), step.after);
            EXPECT_EQ(node.notified | node.deferred, 0u) << "no other flag changes";
            if (through_handle) {
                EXPECT_EQ(by_handle.blocked(), step.after);
            }
        }
    }
}

TEST_F(ConnectionTest, DisconnectBreaksTheConnectionAndEmptiesTheHandle)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    Dependent neighbour;
    // Dependents are added at the front of the slot's list. Adding the neighbour, the connection
    // and then the newer one puts the connection in the middle, so its removal has to join the
    // nodes on both sides of it.
    slot->add_dependency(&neighbour);
    Connection connection(new TestConnection(slot));
    slot->add_dependency(new Dependent); // a newer neighbour
    // The newest dependent is the list's head, so reading the head gives the node just added.
    NodeBase* newer = slot->dependents;
    ASSERT_EQ(slot->ref_count, 2);

    connection.disconnect();
    EXPECT_EQ(connection.impl(), nullptr);
    EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(connection.blocked());
    EXPECT_EQ(TestConnection::live, 0);
    EXPECT_EQ(dependents_of(slot), (std::vector<NodeBase*>{newer, &neighbour}));
    EXPECT_EQ(slot->ref_count, 1);

    connection.disconnect(); // empty: nothing
    Connection().disconnect();
    // Deleting the node while the slot still listed it would leave a dangling entry, so it is
    // taken off the list first.
    slot->remove_dependency(newer);
    delete newer;
}

TEST_F(ConnectionTest, SecondHandleReleasesTheDeadConnectionWhenTested)
{
    // Each of the four ways to test a handle gets its own slot and connection, because the test
    // itself lets go of the dead node and so can be made just once per node.
    for (int test = 0; test < 4; ++test) {
        SCOPED_TRACE(test);
        auto* slot = new CountingSlot;
        SlotHandle handle(slot);
        auto* node = new TestConnection(slot);
        Connection first(node);
        Connection second(first);
        first.disconnect();
        // The count goes from 2 to 1, as disconnecting empties only the handle it is called on.
        // The node is read here, before the switch, since the test made there deletes it.
        EXPECT_EQ(node->ref_count, 1) << "the second handle's";
        EXPECT_EQ(TestConnection::live, 1);
        switch (test) {
        case 0:
            EXPECT_FALSE(second.connected());
            break;
        case 1:
            EXPECT_FALSE(second.blocked());
            break;
        case 2:
            EXPECT_FALSE(second.block(true));
            break;
        default:
            // Copying from a handle to a dead connection gives an empty copy and also empties the
            // source, so a copy is not a pure read of the handle it copies.
            EXPECT_EQ(Connection(second).impl(), nullptr);
        }
        EXPECT_EQ(TestConnection::live, 0);
        EXPECT_EQ(second.impl(), nullptr);
    }
}

// The slot's death: every connection is blocked, notified and slot-less,
// and none of them touches the list that the slot discards.
TEST_F(ConnectionTest, SlotDeathKillsEveryConnectionToIt)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    ConnectionHandle connections[] = {ConnectionHandle(new TestConnection(slot)),
                                      ConnectionHandle(new TestConnection(slot)),
                                      ConnectionHandle(new TestConnection(slot))};
    connections[1].unblock();
    slot->notify(false);
    EXPECT_EQ(slot->remove_calls, 0);
    // The slot had four references, one from the handle and one from each of the three
    // connections. Its death makes the connections drop theirs, leaving 1.
    EXPECT_EQ(slot->ref_count, 1);
    for (ConnectionHandle& c : connections) {
        // The node is inspected before the handle is tested: the handle has the node's only
        // reference, and block() or connected() on a dead connection releases it.
        ConnectionNode* node = c.obj();
        EXPECT_EQ(node->notified, 1u);
        EXPECT_TRUE(node->blocked());
        EXPECT_EQ(node->slot().operator->(), nullptr);
        EXPECT_FALSE(c.block(false));
        EXPECT_FALSE(c.connected());
    }
}

TEST_F(ConnectionTest, HandleToADeadConnectionDoesNotReachTheNode)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    auto* node = new TestConnection(slot);
    // Without this hold the handle's release of the dead node would delete it, and the lines that
    // look at the node after that would read freed memory.
    node->reference(); // the test's own hold
    ConnectionHandle connection(node);
    node->notify(false);
    EXPECT_EQ(slot->dependents, nullptr) << "told from elsewhere, it leaves the slot's list";
    EXPECT_EQ(slot->ref_count, 1);

    // The call asks to unblock, but the handle sees that the connection is dead, drops it and
    // returns false, so the node stays blocked.
    EXPECT_FALSE(connection.block(false));
    EXPECT_TRUE(node->blocked());
    EXPECT_EQ(connection.obj(), nullptr);
    EXPECT_TRUE(node->block(false)) << "the node itself still takes it";
    EXPECT_FALSE(node->blocked());
    node->notify(false); // again: harmless
    // The first notification took the connection off the slot's list with one call; the second
    // finds nothing left to remove.
    EXPECT_EQ(slot->remove_calls, 1);
    node->unreference();
}

TEST_F(ConnectionTest, ConnectionWithoutASlot)
{
    auto* node = new TestConnection(nullptr);
    ConnectionHandle connection(node);
    EXPECT_EQ(node->slot().operator->(), nullptr);
    EXPECT_FALSE(connection.block(true));
    EXPECT_TRUE(connection.blocked());
    node->notify(false);
    // This test of the handle drops the last reference, so node must not be used after it.
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(TestConnection::live, 0);

    Connection never_notified(new TestConnection(nullptr));
    // Here the connection goes without having been notified: assigning an empty handle over the
    // only one releases it.
    never_notified = Connection();
    EXPECT_EQ(TestConnection::live, 0);
}

TEST_F(ConnectionTest, AssignmentSharesTheConnection)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    auto* node = new TestConnection(slot);
    Connection first(node);
    Connection second;
    second = first;
    EXPECT_EQ(node->ref_count, 2);
    Connection& same = second;
    // The second name makes this a self-assignment, after which the count must still be 2, one for
    // each of the two handles.
    second = same;
    EXPECT_EQ(node->ref_count, 2);
    first.disconnect();
    Connection third(new TestConnection(slot));
    // Before this line third holds a live connection and second a dead one. The assignment
    // releases both: third lets go of its old node, and second is emptied because its connection
    // is dead.
    third = second; // from a dead one: both empty, both nodes gone
    EXPECT_EQ(third.impl(), nullptr);
    EXPECT_EQ(second.impl(), nullptr);
    EXPECT_EQ(TestConnection::live, 0);
}

// A slot whose destruction reaches the very handle that is disconnecting
// it finds the handle empty already.
TEST_F(ConnectionTest, DisconnectReachedAgainFromTheSlotsDestruction)
{
    static Connection* handle = nullptr;
    static bool empty_during = false;
    // No SlotHandle is kept, so the connection has the slot's only reference and disconnecting
    // destroys the slot within the call.
    auto* slot = new CountingSlot;
    slot->on_destroy = [] {
        empty_during = handle->impl() == nullptr;
        handle->disconnect();
        EXPECT_FALSE(handle->connected());
    };
    Connection connection(new TestConnection(slot));
    // The pointer has to be set before the disconnect, since the slot's destruction dereferences
    // it.
    handle = &connection;
    connection.disconnect();
    // The handle clears its own pointer before it tells the node. In the other order the nested
    // disconnect() would reach the same node again in the middle of its death.
    EXPECT_TRUE(empty_during);
    EXPECT_EQ(CountingSlot::live, 0);
    EXPECT_EQ(TestConnection::live, 0);
}

// The signal's connection list, driven through the node.
class SignalNodeTest : public LiveCheck<CountingSlot> {
protected:
    void SetUp() override
    {
        LiveCheck::SetUp();
        signal = new SignalNode;
    }
    void TearDown() override
    {
        // The node is born with a count of one, which belongs to the fixture. Dropping it destroys
        // the node, and with it the list's references to connections, before the base's TearDown
        // runs.
        signal->unreference();
        LiveCheck::TearDown();
    }

    // A new slot held only by the connection made to it, and that
    // connection held by a handle.
    ConnectionHandle push_back(CountingSlot** made = nullptr)
    {
        auto* slot = new CountingSlot;
        if (made)
            *made = slot;
        // The temporary SlotHandle ends with this statement, leaving the connection's reference as
        // the slot's only one. From then on, deleting the connection deletes the slot, which is
        // what the live counts in these tests follow.
        return ConnectionHandle(signal->push_back(SlotHandle(slot)));
    }

    static SignalConnectionNode* node_of(const ConnectionHandle& c)
    {
        // The downcast holds because these handles are made from connections that a signal
        // created. A handle emptied by disconnect() gives null, so a test that needs the node
        // afterwards fetches it beforehand.
        return static_cast<SignalConnectionNode*>(c.obj());
    }

    // The list from first by next, checked against the walk from last by
    // prev and against each node's parent.
    std::vector<SignalConnectionNode*> list() const
    {
        // Connections marked for removal are still linked and so appear in the result; a test can
        // call this inside a guard to see what waits.
        std::vector<SignalConnectionNode*> forward;
        for (auto* c = signal->first; c; c = c->next) {
            EXPECT_EQ(c->parent, signal);
            forward.push_back(c);
        }
        std::vector<SignalConnectionNode*> backward;
        // Each node goes in at the front, so the walk from last to first comes out in forward
        // order and can be compared directly.
        for (auto* c = signal->last; c; c = c->prev)
            backward.insert(backward.begin(), c);
        EXPECT_EQ(forward, backward);
        if (!forward.empty()) {
            EXPECT_EQ(forward.front()->prev, nullptr);
            EXPECT_EQ(forward.back()->next, nullptr);
        }
        return forward;
    }

    // The handles are passed by address because a list of handles would hold copies, and a copy
    // raises the count of a live connection and empties a handle to a dead one.
    std::vector<SignalConnectionNode*> nodes(std::initializer_list<const ConnectionHandle*> handles)
    {
        std::vector<SignalConnectionNode*> result;
        for (const ConnectionHandle* h : handles)
            result.push_back(node_of(*h));
        return result;
    }

    SignalNode* signal = nullptr;
};

TEST_F(SignalNodeTest, NewNodeTakesItsOwnReference)
{
    EXPECT_EQ(signal->ref_count, 1);
    EXPECT_EQ(signal->exec_count, 0);
    EXPECT_TRUE(signal->empty());
    EXPECT_EQ(signal->first, nullptr);
    EXPECT_EQ(signal->last, nullptr);
    EXPECT_EQ(signal->proxy, nullptr);
    EXPECT_EQ(signal->link(), nullptr);
}

TEST_F(SignalNodeTest, ConnectionsKeepTheOrderOfBothEnds)
{
    CountingSlot* slot = nullptr;
    auto* front_on_empty = new CountingSlot;
    // On an empty list a push at the front has to set both ends, as does the removal of the only
    // connection when it clears them.
    ConnectionHandle only(signal->push_front(SlotHandle(front_on_empty)));
    EXPECT_EQ(signal->first, node_of(only));
    EXPECT_EQ(signal->last, node_of(only));
    only.disconnect();
    ASSERT_TRUE(signal->empty());

    ConnectionHandle a = push_back(&slot);
    EXPECT_EQ(node_of(a)->ref_count, 2) << "the list's and the handle's";
    EXPECT_EQ(node_of(a)->parent, signal);
    EXPECT_EQ(node_of(a)->dest(), slot);
    EXPECT_EQ(slot->dependents, node_of(a));
    ConnectionHandle b = push_back();
    ConnectionHandle c = push_back();
    ConnectionHandle d(signal->push_front(SlotHandle(new CountingSlot)));
    EXPECT_EQ(list(), nodes({&d, &a, &b, &c}));
    EXPECT_FALSE(signal->empty());
}

TEST_F(SignalNodeTest, GroupsKeepAscendingOrderAndPlainConnectionsAreGroupZero)
{
    using Zarn::GroupConnectionNode;
    auto grouped = [&](int group, bool front) {
        return ConnectionHandle(signal->insert_in_group(SlotHandle(new CountingSlot), group, front));
    };
    ConnectionHandle first_plain = push_back();
    // With front false the connection goes behind the last of its group, with front true before
    // the first; a group not yet present gets its place between the lower and the higher groups.
    ConnectionHandle five = grouped(5, false);
    ConnectionHandle minus = grouped(-2, false);
    ConnectionHandle zero_back = grouped(0, false);
    ConnectionHandle zero_front = grouped(0, true);
    ConnectionHandle five_front = grouped(5, true);
    ConnectionHandle on_empty_end = grouped(9, true); // no group 9 yet: after group 5
    ConnectionHandle minus_back = grouped(-2, false);
    // The list grows step by step: 0; 0 5; -2 0 5; the second 0 behind the plain one; the third 0
    // before it; a 5 before the first 5; 9 at the end; and finally the second -2 behind the first.
    EXPECT_EQ(list(), nodes({&minus, &minus_back, &zero_front, &first_plain, &zero_back,
                             &five_front, &five, &on_empty_end}));
    EXPECT_EQ(GroupConnectionNode::group_of(node_of(first_plain)), 0);
    EXPECT_EQ(GroupConnectionNode::group_of(node_of(minus)), -2);
    EXPECT_EQ(GroupConnectionNode::group_of(node_of(on_empty_end)), 9);
    EXPECT_EQ(node_of(five)->ref_count, 2) << "the list's and the handle's";
    // During an emission an insertion is linked at once, and a removal waits.
    {
        SignalExec_ guard(signal);
        std::vector<SignalConnectionNode*> expected = list();
        five.disconnect();
        ConnectionHandle six = grouped(6, false);
        // Group 6 belongs between the 5s and the 9, and the 9 is the last entry, so the new node
        // is expected just before the end. The removed 5 is still in the list and still counts for
        // the position.
        expected.insert(expected.end() - 1, node_of(six));
        EXPECT_EQ(list(), expected) << "the removed one stays linked until the guard ends";
    }
    // Eight connections, plus the one of group 6, less the 5 taken out when the guard ended. Group
    // 6 stays although its handle is gone, as the list has its own reference.
    EXPECT_EQ(list().size(), 8u);
    // No slot, or a dead one, adds nothing.
    EXPECT_EQ(signal->insert_in_group(SlotHandle(), 1, false), nullptr);
}

TEST_F(SignalNodeTest, GroupedInsertionIntoAnEmptyList)
{
    ConnectionHandle only(signal->insert_in_group(SlotHandle(new CountingSlot), 3, false));
    EXPECT_EQ(signal->first, node_of(only));
    EXPECT_EQ(signal->last, node_of(only));
    ConnectionHandle before(signal->insert_in_group(SlotHandle(new CountingSlot), 3, true));
    EXPECT_EQ(list(), nodes({&before, &only}));
}

TEST_F(ConnectionTest, DisconnectThroughAConstHandle)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    // Disconnecting and testing work on const handles too and still empty them: const here covers
    // neither the connection nor the handle's hold on it.
    const Connection held(new TestConnection(slot));
    const Connection copy = held;
    held.disconnect();
    EXPECT_FALSE(held.connected());
    EXPECT_FALSE(copy.connected());
    EXPECT_EQ(slot->dependents, nullptr);
}

TEST_F(SignalNodeTest, ConnectionWithOnlyTheListsReferenceGoesWhenItLeaves)
{
    CountingSlot* slot = nullptr;
    // The handle returned by push_back is a temporary that ends with this statement, leaving the
    // list's reference alone. The raw pointer is valid only until the list lets go.
    SignalConnectionNode* connection = node_of(push_back(&slot));
    EXPECT_EQ(connection->ref_count, 1);
    ASSERT_EQ(CountingSlot::live, 1);
    signal->clear(); // the connection is deleted, and with it the slot it held
    EXPECT_EQ(CountingSlot::live, 0);
}

TEST_F(SignalNodeTest, NoSlotOrADeadSlotAddsNothing)
{
    auto* dead = new CountingSlot;
    SlotHandle dead_handle(dead);
    // This extra hold keeps the dead slot in existence whatever the handle does with it, so its
    // count and its dependents can still be read below.
    dead_handle.get()->reference();
    dead->notify(false);
    ConnectionHandle existing = push_back();
    for (bool front : {false, true}) {
        for (bool empty_handle : {false, true}) {
            SCOPED_TRACE(testing::Message() << "front " << front << ", empty " << empty_handle);
            SlotHandle empty;
            // Both sources have to be refused with null, leaving the existing connection as the
            // list's only entry and the dead slot without a dependent.
            const SlotHandle& source = empty_handle ? empty : dead_handle;
            ConnectionNode* made = front ? signal->push_front(source) : signal->push_back(source);
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(list(), nodes({&existing}));
            EXPECT_EQ(dead->dependents, nullptr);
        }
    }
    EXPECT_EQ(dead->ref_count, 2) << "the test's hold and the handle's";
    dead->unreference();
}

TEST_F(SignalNodeTest, DisconnectingWhileIdleUnlinksAtOnce)
{
    ConnectionHandle a = push_back(), b = push_back(), c = push_back();
    SignalConnectionNode* middle = node_of(b);
    middle->reference(); // watch it after the handle goes
    // The node's count is 3 here: the list's, the handle's and the test's. Disconnecting drops the
    // handle's and, as no emission runs, the list's as well.
    b.disconnect();
    EXPECT_EQ(list(), nodes({&a, &c}));
    EXPECT_EQ(middle->parent, nullptr);
    EXPECT_EQ(middle->ref_count, 1) << "only the test's hold is left";
    middle->unreference();
}

TEST_F(SignalNodeTest, DisconnectingDuringAnEmissionWaitsForTheGuard)
{
    CountingSlot* middle_slot = nullptr;
    ConnectionHandle a = push_back(), b = push_back(&middle_slot), c = push_back();
    SignalConnectionNode* middle = node_of(b);
    middle->reference();
    {
        SignalExec_ guard(signal);
        b.disconnect();
        // The middle node is named by its raw pointer because the disconnect emptied b, for which
        // node_of would now give null.
        EXPECT_EQ(list(), (std::vector<SignalConnectionNode*>{node_of(a), middle, node_of(c)}));
        EXPECT_EQ(middle->parent, signal);
        EXPECT_TRUE(middle->blocked());
        EXPECT_EQ(middle->deferred, 1u);
        EXPECT_EQ(middle->notified, 1u);
        // The signal's own flag tells the ending guard that marked connections wait; the flag on
        // the connection says which ones.
        EXPECT_EQ(signal->deferred, 1u);
        EXPECT_EQ(middle->ref_count, 2) << "the list keeps its reference";
        // Only the unlinking waits. The slot is released during the disconnect itself, so two of
        // the three slots are left while the middle connection is still in the list.
        EXPECT_EQ(CountingSlot::live, 2) << "the middle slot went with the notification";
    }
    EXPECT_EQ(list(), nodes({&a, &c}));
    EXPECT_EQ(middle->parent, nullptr);
    EXPECT_EQ(middle->ref_count, 1);
    EXPECT_EQ(signal->deferred, 0u);
    EXPECT_EQ(signal->exec_count, 0);
    EXPECT_TRUE(middle->blocked()) << "taken out, it keeps its flags";
    EXPECT_EQ(middle->deferred, 1u);
    middle->unreference();
}

TEST_F(SignalNodeTest, RemovalWaitsForTheOutermostGuard)
{
    ConnectionHandle a = push_back(), b = push_back();
    {
        SignalExec_ outer(signal);
        {
            SignalExec_ inner(signal);
            EXPECT_EQ(signal->exec_count, 2);
            a.disconnect();
        }
        // The inner guard's end takes the count from 2 to 1, so an emission still runs and nothing
        // may be unlinked. Only the step to 0 starts the cleanup.
        EXPECT_EQ(signal->exec_count, 1);
        EXPECT_EQ(list().size(), 2u);
    }
    EXPECT_EQ(list(), nodes({&b}));
}

TEST_F(SignalNodeTest, GuardEndingWithNothingWaitingTakesNothingOut)
{
    ConnectionHandle a = push_back();
    {
        SignalExec_ guard(signal);
        // Setting the connection's flag by hand leaves signal->deferred at 0. The guard looks at
        // the signal's flag first and makes no pass over the list, so even a marked connection
        // stays.
        node_of(a)->deferred = 1; // marked, but the signal was never told
    }
    EXPECT_EQ(list(), nodes({&a}));
    node_of(a)->deferred = 0;
}

TEST_F(SignalNodeTest, ClearDuringAnEmissionWaitsAndSparesLaterAdditions)
{
    ConnectionHandle a = push_back(), b = push_back();
    ConnectionHandle added;
    {
        SignalExec_ outer(signal);
        {
            SignalExec_ inner(signal);
            signal->clear();
            EXPECT_FALSE(signal->empty());
            for (SignalConnectionNode* c : list()) {
                EXPECT_TRUE(c->blocked());
                EXPECT_EQ(c->deferred, 1u);
                EXPECT_EQ(c->notified, 0u) << "a clear notifies nobody";
            }
            // Added after the clear, this connection is not marked, so the cleanup at the end of
            // the outer guard leaves it in the list, and it is not blocked meanwhile.
            added = push_back();
        }
        EXPECT_FALSE(signal->empty());
    }
    EXPECT_EQ(list(), nodes({&added}));
    EXPECT_FALSE(node_of(added)->blocked());
    EXPECT_EQ(node_of(added)->deferred, 0u);
    // connected() tells whether a connection has been notified of its death, not whether it is in
    // a list. The block set by the clear remains after the connection has been taken out.
    EXPECT_TRUE(a.connected()) << "held by its handle, out of the list, not dead";
    EXPECT_TRUE(a.blocked());
}

TEST_F(SignalNodeTest, ClearWhileIdleReleasesButNotifiesNobody)
{
    CountingSlot* slot = nullptr;
    ConnectionHandle held = push_back(&slot);
    // With its handle dropped at once, this connection belongs to the list alone, so the clear
    // deletes it and its slot. The held one survives, hence the single live slot below.
    push_back();
    signal->clear();
    EXPECT_TRUE(signal->empty());
    EXPECT_EQ(signal->first, nullptr);
    EXPECT_EQ(signal->last, nullptr);
    EXPECT_TRUE(held.connected());
    // An idle clear unlinks directly without marking, so the connection is left unblocked, unlike
    // one cleared during an emission.
    EXPECT_FALSE(held.blocked());
    EXPECT_EQ(node_of(held)->parent, nullptr);
    EXPECT_EQ(node_of(held)->ref_count, 1);
    EXPECT_EQ(node_of(held)->dest(), slot);
    EXPECT_EQ(slot->dependents, node_of(held));
    EXPECT_EQ(CountingSlot::live, 1);
}

TEST_F(SignalNodeTest, SlotDeathTakesItsConnectionsOut)
{
    for (bool emitting : {false, true}) {
        SCOPED_TRACE(emitting ? "during an emission" : "idle");
        auto* slot = new CountingSlot;
        SlotHandle handle(slot);
        ConnectionHandle before = push_back();
        // The same slot is connected twice with another connection between, so one death has to
        // take out two entries that are not adjacent.
        ConnectionHandle first(signal->push_back(handle));
        ConnectionHandle after = push_back();
        ConnectionHandle second(signal->push_back(handle));
        if (emitting) {
            // The guard ends with this branch, so in both rounds the removals are done by the time
            // the list is checked below.
            SignalExec_ guard(signal);
            slot->notify(false);
            EXPECT_EQ(list(), nodes({&before, &first, &after, &second}));
            EXPECT_EQ(node_of(first)->dest(), nullptr) << "dest of a dead connection";
            EXPECT_TRUE(node_of(second)->blocked());
        } else {
            slot->notify(false);
        }
        EXPECT_EQ(list(), nodes({&before, &after}));
        EXPECT_FALSE(first.connected());
        EXPECT_FALSE(second.connected());
        EXPECT_EQ(slot->ref_count, 1);
        // The signal is shared by both rounds; emptying it here lets the second start from the
        // list its expectations assume.
        signal->clear();
    }
}

TEST_F(SignalNodeTest, CreateSlotStoresTheProxyAndTakesNoReference)
{
    // The signal's node is itself a slot node, and create_slot returns that same node. A second
    // call replaces the stored proxy.
    EXPECT_EQ(signal->create_slot(&proxy_a), signal);
    EXPECT_EQ(signal->create_slot(&proxy_b), signal);
    EXPECT_EQ(signal->proxy, &proxy_b);
    EXPECT_EQ(signal->ref_count, 1);
}

// Releasing a connection may run the caller's code (a slot's destructor)
// that disconnects, or connects, other connections of the same signal;
// the list in hand must stay sound, whether a clear or the end of an
// emission is releasing.
TEST_F(SignalNodeTest, ReleasesThatDisconnectOthers)
{
    enum Where { IdleClear, AfterEmission, NodeDestruction };
    for (Where where : {IdleClear, AfterEmission, NodeDestruction}) {
        SCOPED_TRACE(where);
        // The destruction case needs a node of its own, because the fixture gives up its reference
        // to signal in TearDown.
        SignalNode* node = where == NodeDestruction ? new SignalNode : signal;
        auto connect = [node](CountingSlot** made) {
            *made = new CountingSlot;
            return ConnectionHandle(node->push_back(SlotHandle(*made)));
        };
        CountingSlot *s0, *s1, *s2, *s3;
        ConnectionHandle c0 = connect(&s0), c1 = connect(&s1), c2 = connect(&s2), c3 = connect(&s3);
        // s1 is deleted with c1; its destruction disconnects one connection
        // before c1 and one after it, and drops the handle of c1 itself.
        s1->on_destroy = [&] {
            c0.disconnect();
            c2.disconnect();
        };
        // From here the list alone holds c1, so its release there deletes c1 and then s1, which
        // runs the callback in the middle of the work on the list.
        c1 = ConnectionHandle();
        if (where == IdleClear) {
            node->clear();
        } else if (where == AfterEmission) {
            // The clear only marks the four connections; the releases, and so the callback, come
            // when the guard ends with this branch.
            SignalExec_ guard(node);
            node->clear();
        } else {
            node->unreference();
        }
        EXPECT_FALSE(c0.connected());
        EXPECT_FALSE(c2.connected());
        EXPECT_TRUE(c3.connected()) << "released by the list, not killed";
        if (where != NodeDestruction) {
            EXPECT_TRUE(node->empty());
            EXPECT_EQ(node->deferred, 0u);
            EXPECT_EQ(node->exec_count, 0);
            EXPECT_EQ(node->ref_count, 1);
        }
        // The other three slots are gone already: two were released by the disconnects and s1 went
        // with its connection. Dropping c3 deletes the last one.
        c3 = ConnectionHandle();
        EXPECT_EQ(CountingSlot::live, 0);
    }
}

// A connection taken out at the end of an emission deletes its slot, whose
// destruction disconnects a connection that the pass has gone by and
// connects a new one: a second pass takes the first out, the new one stays.
TEST_F(SignalNodeTest, ReleasesThatConnectAndDisconnectDuringCleanup)
{
    ConnectionHandle c0(signal->push_back(SlotHandle(new CountingSlot)));
    auto* s1 = new CountingSlot;
    // The temporary handle is gone after this statement, so only the list keeps c1, and taking it
    // out deletes it together with s1.
    SignalConnectionNode* c1 = node_of(ConnectionHandle(signal->push_back(SlotHandle(s1))));
    // The callback assigns to this handle while the guard is ending, so it has to be declared
    // outside the guard's block.
    ConnectionHandle late;
    s1->on_destroy = [&] {
        c0.disconnect();
        late = ConnectionHandle(signal->push_back(SlotHandle(new CountingSlot)));
    };
    {
        SignalExec_ guard(signal);
        // Only c1 is marked at this point. c0, which stands before it, is unmarked when the
        // cleanup goes by and is disconnected only by the destruction of s1.
        signal->remove(c1); // marked, not notified: its slot lives on
        EXPECT_TRUE(c1->blocked()) << "marking blocks";
        EXPECT_EQ(c1->deferred, 1u);
        EXPECT_EQ(c1->notified, 0u);
        EXPECT_EQ(signal->deferred, 1u);
        EXPECT_EQ(CountingSlot::live, 2);
    }
    EXPECT_EQ(list(), nodes({&late}));
    EXPECT_EQ(signal->deferred, 0u);
    EXPECT_EQ(CountingSlot::live, 1);
    signal->clear();
}

// A connection that only the list holds, told of its death directly: the
// release of its slot clears the signal, which lets go of the connection
// while its notification is still running.
TEST_F(SignalNodeTest, ConnectionReleasedByTheListDuringItsOwnNotification)
{
    auto* slot = new CountingSlot;
    SignalConnectionNode* connection =
        node_of(ConnectionHandle(signal->push_back(SlotHandle(slot))));
    ConnectionHandle other = push_back();
    slot->on_destroy = [this] { signal->clear(); };
    ASSERT_EQ(connection->ref_count, 1);
    // The chain runs inside this call: the connection drops its slot, the slot's destruction
    // clears the signal, and the clear drops the list's reference, the only one there was. The
    // notification has to hold the connection until it is over, and the raw pointer is not used
    // after it.
    connection->notify(false);
    EXPECT_TRUE(signal->empty());
    EXPECT_TRUE(other.connected());
}

TEST_F(SignalNodeTest, ConnectionOutlivesItsSignal)
{
    SignalNode* other = new SignalNode;
    ConnectionHandle held(other->push_back(SlotHandle(new CountingSlot)));
    other->unreference();
    EXPECT_TRUE(held.connected());
    // The dying signal unlinks its connections and clears their parent, so the later disconnect
    // finds no signal to go back to and only releases the slot.
    EXPECT_EQ(node_of(held)->parent, nullptr);
    held.disconnect();
    EXPECT_EQ(CountingSlot::live, 0);
}

// The signal handle and the guard.
class TestSignal : public SignalBase {
public:
    TestSignal() = default;
    TestSignal(const TestSignal& other) : SignalBase(other) {}
    explicit TestSignal(SignalNode* node) : SignalBase(node) {}
    using SignalBase::create_slot;
    using SignalBase::push_back;
    using SignalBase::push_front;
    // Reads the stored pointer as it is and so can show that there is no node yet; impl() would
    // create one.
    SignalNode* node() const { return signal_node; }
};

class SignalBaseTest : public LiveCheck<CountingSlot> {};

TEST_F(SignalBaseTest, NoNodeUntilOneIsNeeded)
{
    TestSignal signal;
    EXPECT_TRUE(signal.empty());
    // Clearing a handle without a node has nothing to do and must not create one just for that.
    signal.clear();
    EXPECT_EQ(signal.node(), nullptr);

    Connection connection(signal.push_back(SlotHandle(new CountingSlot)));
    ASSERT_NE(signal.node(), nullptr);
    EXPECT_EQ(signal.node()->ref_count, 1);
    EXPECT_EQ(signal.impl(), signal.node());
    EXPECT_EQ(signal.node()->first, signal.node()->last);
    EXPECT_FALSE(signal.empty());
    signal.clear();
    EXPECT_TRUE(signal.empty());
}

TEST_F(SignalBaseTest, EveryProtectedOperationCreatesTheNode)
{
    TestSignal front, slot, impl;
    Connection connection(front.push_front(SlotHandle(new CountingSlot)));
    EXPECT_NE(front.node(), nullptr);
    Zarn::SlotNode* as_slot = slot.create_slot(&proxy_a);
    EXPECT_EQ(as_slot, slot.node());
    EXPECT_EQ(slot.node()->proxy, &proxy_a);
    EXPECT_EQ(slot.node()->ref_count, 1);
    SignalNode* made = impl.impl();
    EXPECT_EQ(made, impl.node());
    EXPECT_EQ(made->ref_count, 1);
}

TEST_F(SignalBaseTest, CopiesShareOneNode)
{
    auto* original = new TestSignal;
    TestSignal copy(*original);
    // The original has no node when it is copied. If the copy simply took over the null, each
    // handle would later create its own node and the two would not share connections.
    ASSERT_NE(original->node(), nullptr) << "copying creates the source's node";
    EXPECT_EQ(copy.node(), original->node());
    SignalNode* node = copy.node();
    EXPECT_EQ(node->ref_count, 2);
    delete original;
    EXPECT_EQ(node->ref_count, 1);
    Connection connection(copy.push_back(SlotHandle(new CountingSlot)));
    EXPECT_EQ(node->first, connection.impl());
}

TEST_F(SignalBaseTest, HandleFromANode)
{
    auto* node = new SignalNode;
    {
        TestSignal signal(node);
        // The node's own first reference is still the test's, and the handle adds another, so the
        // test has to give its reference back at the end.
        EXPECT_EQ(node->ref_count, 2);
        EXPECT_EQ(signal.impl(), node);
    }
    EXPECT_EQ(node->ref_count, 1);
    TestSignal none(nullptr);
    EXPECT_EQ(none.node(), nullptr);
    node->unreference();
}

TEST_F(SignalBaseTest, GuardHoldsOneReferenceAndOneEmission)
{
    TestSignal signal;
    SignalNode* node = signal.impl();
    {
        SignalExec_ first(node);
        EXPECT_EQ(first.signal, node);
        EXPECT_EQ(node->ref_count, 2);
        EXPECT_EQ(node->exec_count, 1);
        {
            SignalExec_ second(node);
            second = first; // moves no count
            EXPECT_EQ(second.signal, node);
            // Three references: the handle's and one for each guard. The assignment changed
            // neither this count nor the two emissions.
            EXPECT_EQ(node->ref_count, 3);
            EXPECT_EQ(node->exec_count, 2);
        }
    }
    EXPECT_EQ(node->ref_count, 1);
    EXPECT_EQ(node->exec_count, 0);
}

TEST_F(SignalBaseTest, GuardKeepsTheNodePastItsLastHandle)
{
    auto* signal = new TestSignal;
    Connection connection(signal->push_back(SlotHandle(new CountingSlot)));
    // A second handle to the same connection is needed, because the disconnect below empties the
    // first. Reading it through obj() does not test the connection and so does not release the
    // dead node.
    ConnectionHandle watched(static_cast<ConnectionNode*>(connection.impl()));
    SignalNode* node = signal->impl();
    {
        SignalExec_ guard(node);
        connection.disconnect();
        delete signal;
        // The count was 2, for the handle and the guard. With the handle deleted, only the guard
        // keeps the node and its list.
        EXPECT_EQ(node->ref_count, 1);
        EXPECT_EQ(node->first, watched.obj()) << "still linked, waiting for the guard";
    }
    // The guard took the marked connection out, then deleted the node.
    EXPECT_EQ(watched.obj()->ref_count, 1);
    EXPECT_EQ(static_cast<SignalConnectionNode*>(watched.obj())->parent, nullptr);
}

// The releases of an idle clear delete a slot whose destruction destroys
// the signal's last handle: the node lives until the clear is over.
TEST_F(SignalBaseTest, ClearWhoseReleasesDestroyTheLastHandle)
{
    auto* signal = new TestSignal;
    auto* slot = new CountingSlot;
    signal->push_back(SlotHandle(slot)); // held by the list alone
    signal->push_back(SlotHandle(new CountingSlot));
    // This runs inside signal->clear(), so neither the handle nor the pointer to it may be used
    // once that call returns.
    slot->on_destroy = [signal] { delete signal; };
    signal->clear();
    // Zero also means that the second connection was released, although the handle was destroyed
    // during the clear.
    EXPECT_EQ(CountingSlot::live, 0);
}

TEST_F(SignalBaseTest, ClearThroughTheHandleWaitsForTheLastGuard)
{
    TestSignal signal;
    Connection connection(signal.push_back(SlotHandle(new CountingSlot)));
    {
        SignalExec_ guard(signal.impl());
        signal.clear();
        EXPECT_FALSE(signal.empty());
    }
    EXPECT_TRUE(signal.empty());
    EXPECT_TRUE(connection.connected());
}

// A signal can be connected to another as a slot; the connection holds the
// inner signal's node past its last handle.
TEST_F(SignalBaseTest, SignalAsASlotOfAnother)
{
    int calls = 0;
    mini::Signal<int> outer;
    auto* inner = new mini::Signal<int>;
    Connection to_counter = inner->connect([&calls](int value) { calls += value; });
    Connection to_inner = outer.connect(inner->as_slot());
    SignalNode* inner_node = inner->impl();
    // One reference is the inner handle's and the other belongs to the connection from outer,
    // which also stands in the inner node's dependents list like a connection to any other slot.
    EXPECT_EQ(inner_node->ref_count, 2);
    EXPECT_EQ(inner_node->dependents, to_inner.impl());

    outer.emit(2);
    delete inner;
    outer.emit(3);
    // The emission of 2 reached the counter through both signals, and so did the 3 sent after the
    // inner handle was deleted: 2 + 3 = 5.
    EXPECT_EQ(calls, 5);
    to_inner.disconnect(); // the inner node goes with it
    // The inner node's end takes this connection out of its list but does not kill it. It keeps
    // the counter's slot until it is disconnected itself.
    EXPECT_TRUE(to_counter.connected());
    to_counter.disconnect();
    EXPECT_EQ(mini::live_slots, 0);
}

} // namespace
} // namespace zarn_test
