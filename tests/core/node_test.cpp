// Reference-counted nodes, the node handle, and the dependency lists that a
// slot keeps of the nodes that depend on it.
#include "test_nodes.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zarn_test {
namespace {

using Zarn::Node;

using TestNode = Counted<NodeBase>;

#if defined(__x86_64__)
static_assert(sizeof(Node) == sizeof(void*), "a handle is one pointer");
static_assert(sizeof(NodeBase) == 16, "vtable pointer, count, one word of flags");
#endif
static_assert(!std::is_copy_constructible_v<NodeBase>, "nodes are never copied");
static_assert(!std::is_copy_assignable_v<NodeBase>, "nodes are never copied");
static_assert(std::has_virtual_destructor_v<NodeBase>);
static_assert(!std::is_polymorphic_v<Node>, "a handle has no virtual operations");

// The word after the vtable pointer is the count, the next one the flags,
// notified in the lowest bit, then blocked, then deferred.
#if defined(__x86_64__)
TEST(NodeLayout, CountAndFlagsFollowTheVtablePointer)
{
    TestNode node;
    node.ref_count = 0x12345678;
    node.notified = 1;
    node.deferred = 1;

    unsigned char bytes[sizeof(NodeBase)];
    std::memcpy(bytes, static_cast<const void*>(static_cast<NodeBase*>(&node)), sizeof bytes);
    std::int32_t count = 0;
    std::uint32_t flags = 0;
    std::memcpy(&count, bytes + 8, 4);
    std::memcpy(&flags, bytes + 12, 4);
    EXPECT_EQ(count, 0x12345678);
    EXPECT_EQ(flags & 7u, 0b101u);

    node.notified = 0;
    node.deferred = 0;
    node.blocked = 1;
    std::memcpy(bytes, static_cast<const void*>(static_cast<NodeBase*>(&node)), sizeof bytes);
    std::memcpy(&flags, bytes + 12, 4);
    EXPECT_EQ(flags & 7u, 0b010u);
}
#endif

class NodeTest : public LeakCheck {};

TEST_F(NodeTest, NewNodeHasNoCountAndNoFlags)
{
    TestNode node;
    EXPECT_EQ(node.ref_count, 0);
    EXPECT_EQ(node.notified, 0u);
    EXPECT_EQ(node.blocked, 0u);
    EXPECT_EQ(node.deferred, 0u);
    EXPECT_EQ(node.link(), nullptr);
}

TEST_F(NodeTest, HandlesCountTheirReferencesAndTheLastReleaseDeletes)
{
    auto* node = new TestNode;
    {
        Handle first(node);
        EXPECT_EQ(node->ref_count, 1);
        {
            Handle second(node);
            EXPECT_EQ(node->ref_count, 2);
        }
        EXPECT_EQ(node->ref_count, 1);
        EXPECT_EQ(TestNode::live, 1);
    }
    EXPECT_EQ(TestNode::live, 0) << "a node is deleted by its last release, never notified or not";
}

TEST_F(NodeTest, EmptyHandleReadsEmptyEverywhere)
{
    Handle empty;
    Handle from_null(nullptr);
    for (const Handle* handle : {&empty, &from_null}) {
        EXPECT_EQ(handle->impl(), nullptr);
        EXPECT_FALSE(static_cast<bool>(*handle));
        EXPECT_TRUE(handle->empty());
        EXPECT_FALSE(handle->valid());
        handle->clear();
        EXPECT_EQ(handle->impl(), nullptr);
    }
    Handle copy(empty);
    EXPECT_EQ(copy.impl(), nullptr);
}

TEST_F(NodeTest, CopyOfHandleToNotifiedNodeEmptiesBoth)
{
    TestNode node;
    node.reference(); // the test's own hold, so the node can be watched
    Handle source(&node);
    node.notify(false);
    ASSERT_EQ(node.ref_count, 2);

    Handle copy(source);
    EXPECT_EQ(copy.impl(), nullptr);
    EXPECT_EQ(source.impl(), nullptr);
    EXPECT_EQ(node.ref_count, 1) << "only the source's reference goes";
}

// A handle built on a notified node holds it until its first test.
TEST_F(NodeTest, HandleToNotifiedNodeReleasesAtFirstTest)
{
    struct Case {
        const char* name;
        bool (*test)(const Handle&);
        bool reads;
    };
    const Case cases[] = {
        {"operator bool", [](const Handle& h) { return static_cast<bool>(h); }, false},
        {"empty", [](const Handle& h) { return h.empty(); }, true},
        {"valid", [](const Handle& h) { return h.valid(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* node = new TestNode;
        node->notify(false);
        Handle handle(node);
        EXPECT_EQ(node->ref_count, 1);
        EXPECT_EQ(handle.impl(), node) << "impl() tests nothing";
        EXPECT_EQ(handle.impl(), node);
        EXPECT_EQ(TestNode::live, 1);

        EXPECT_EQ(c.test(handle), c.reads);
        EXPECT_EQ(TestNode::live, 0) << "the test released the last reference";
        EXPECT_EQ(handle.impl(), nullptr);
        EXPECT_EQ(c.test(handle), c.reads) << "and the handle stays empty";
    }
}

TEST_F(NodeTest, AssignmentTakesTheNewNodeThenReleasesTheOld)
{
    TestNode a;
    TestNode b;
    a.reference();
    b.reference();
    Handle to_a(&a);
    Handle also_a(&a);
    Handle to_b(&b);

    Handle& same = to_a; // through a reference, so that no compiler flags the self-assignment
    to_a = same;
    EXPECT_EQ(a.ref_count, 3) << "self-assignment";
    to_a = also_a;
    EXPECT_EQ(a.ref_count, 3) << "two handles to one node";

    to_a = to_b;
    EXPECT_EQ(to_a.get(), &b);
    EXPECT_EQ(a.ref_count, 2);
    EXPECT_EQ(b.ref_count, 3);

    Handle empty;
    to_a = empty;
    EXPECT_EQ(to_a.get(), nullptr);
    EXPECT_EQ(b.ref_count, 2);

    // The target's own node is never tested: a notified node is released.
    to_a = also_a;
    a.notify(false);
    to_a = to_b;
    EXPECT_EQ(to_a.get(), &b);
    EXPECT_EQ(a.ref_count, 2);
}

TEST_F(NodeTest, AssignmentFromHandleToDeadNodeEmptiesBoth)
{
    TestNode dead;
    TestNode held;
    dead.reference();
    held.reference();
    Handle source(&dead);
    Handle target(&held);
    dead.notify(false);

    target = source;
    EXPECT_EQ(target.get(), nullptr);
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(dead.ref_count, 1);
    EXPECT_EQ(held.ref_count, 1);
}

// A node that holds another through a handle of its own.
struct Holder : NodeBase {
    static inline int live = 0;
    Holder() { ++live; }
    ~Holder() override { --live; }
    Handle inner;
};

// The source of an assignment may live inside the node that the target
// releases: the new node must be referenced before the old one goes.
TEST_F(NodeTest, AssignmentFromHandleInsideTheReleasedNode)
{
    auto* inner = new TestNode;
    auto* holder = new Holder;
    holder->inner = Handle(inner);
    Handle target(holder);
    ASSERT_EQ(inner->ref_count, 1);

    target = holder->inner; // deletes holder, and with it its handle
    EXPECT_EQ(Holder::live, 0);
    ASSERT_EQ(TestNode::live, 1);
    EXPECT_EQ(target.get(), inner);
    EXPECT_EQ(inner->ref_count, 1);
}

TEST_F(NodeTest, ClearEmptiesTheHandleBeforeTheNodeGoes)
{
    static Handle* watched = nullptr;
    static bool empty_during_delete = false;
    auto* node = new TestNode;
    node->on_destroy = [] { empty_during_delete = watched->impl() == nullptr; };
    Handle handle(node);
    watched = &handle;

    handle.clear();
    EXPECT_EQ(TestNode::live, 0);
    EXPECT_TRUE(empty_during_delete);
    handle.clear(); // empty: nothing
    EXPECT_EQ(handle.impl(), nullptr);
}

TEST_F(NodeTest, AssignOnEmptyHandleTakesOneReference)
{
    Handle keeper(new TestNode);
    {
        Handle handle;
        handle.assign(keeper.get());
        EXPECT_EQ(keeper.get()->ref_count, 2);
        EXPECT_EQ(handle.get(), keeper.get());
    }
    EXPECT_EQ(keeper.get()->ref_count, 1);
    EXPECT_EQ(TestNode::live, 1);
}

TEST_F(NodeTest, UnreferenceAtZeroGoesNegativeAndDeletesNothing)
{
#if defined(ZARN_DEBUG)
    GTEST_SKIP() << "the debug library stops at this misuse (tests/debug)";
#endif
    auto* node = new TestNode;
    node->unreference();
    EXPECT_EQ(node->ref_count, -1);
    EXPECT_EQ(TestNode::live, 1);
    node->reference();
    node->reference();
    node->unreference();
    EXPECT_EQ(TestNode::live, 0);
}

TEST_F(NodeTest, NotifySetsOnlyNotifiedAndRepeatsHarmlessly)
{
    TestNode node;
    node.reference();
    node.reference();
    node.deferred = 1;
    for (int round = 0; round < 2; ++round) {
        node.notify(round == 0);
        EXPECT_EQ(node.notified, 1u);
        EXPECT_EQ(node.blocked, 0u);
        EXPECT_EQ(node.deferred, 1u);
        EXPECT_EQ(node.ref_count, 2);
    }
    node.reference(); // a notified node can still be referenced
    EXPECT_EQ(node.ref_count, 3);
}

// The dependency list of a slot: nodes join at the front, leave from any
// place, and the slot's death notifies them newest first.
class DependencyListTest : public LeakCheck {
protected:
    void SetUp() override
    {
        LeakCheck::SetUp();
        owner.reference();
    }

    void add(Dependent& dependent) { owner.add_dependency(&dependent); }
    std::vector<NodeBase*> list() { return dependents_of(&owner); }

    CountingSlot owner;
    std::vector<int> order;
    Dependent a{1, &order};
    Dependent b{2, &order};
    Dependent c{3, &order};
};

TEST_F(DependencyListTest, FirstDependentHasNoNeighbours)
{
    a.dependency_link = {&b, &c}; // stale values are overwritten
    add(a);
    EXPECT_EQ(owner.dependents, &a);
    EXPECT_EQ(a.dependency_link.next, nullptr);
    EXPECT_EQ(a.dependency_link.prev, nullptr);
}

TEST_F(DependencyListTest, AddingPutsTheNodeInFront)
{
    add(a);
    add(b);
    add(c);
    EXPECT_EQ(list(), (std::vector<NodeBase*>{&c, &b, &a}));
}

TEST_F(DependencyListTest, RemovingJoinsTheNeighbours)
{
    struct Case {
        int removed; // index into {c, b, a}
        std::vector<int> left;
    };
    const Case cases[] = {{0, {2, 1}}, {1, {3, 1}}, {2, {3, 2}}};
    for (const Case& c_ : cases) {
        SCOPED_TRACE(c_.removed);
        owner.dependents = nullptr;
        add(a);
        add(b);
        add(c);
        Dependent* nodes[] = {&c, &b, &a};
        Dependent* removed = nodes[c_.removed];
        NodeBase::Link before = removed->dependency_link;

        owner.remove_dependency(removed);
        std::vector<int> left;
        for (NodeBase* node : list())
            left.push_back(static_cast<Dependent*>(node)->id);
        EXPECT_EQ(left, c_.left);
        EXPECT_EQ(removed->dependency_link.next, before.next) << "the removed link is left alone";
        EXPECT_EQ(removed->dependency_link.prev, before.prev);
    }
}

TEST_F(DependencyListTest, RemovingTheOnlyDependentEmptiesTheList)
{
    add(a);
    owner.remove_dependency(&a);
    EXPECT_EQ(owner.dependents, nullptr);
}

TEST_F(DependencyListTest, NullsAndNodesWithoutLinkChangeNothing)
{
    add(a);
    CountingSlot no_link; // a plain slot node gives no link
    owner.add_dependency(nullptr);
    owner.add_dependency(&no_link);
    owner.remove_dependency(nullptr);
    EXPECT_EQ(list(), (std::vector<NodeBase*>{&a}));
    EXPECT_EQ(no_link.dependents, nullptr);
}

TEST_F(DependencyListTest, DeathNotifiesNewestFirstWithFromSlotAndEmptiesTheList)
{
    add(a);
    add(b);
    add(c);
    owner.notify(false);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    for (Dependent* d : {&a, &b, &c})
        EXPECT_EQ(d->heard, std::vector<bool>{true});
    EXPECT_EQ(owner.dependents, nullptr);
    EXPECT_EQ(owner.remove_calls, 0) << "dependents told by their slot leave its list alone";
}

// Whatever one dependent's notification does to the others (taking one
// out, deleting one that then leaves the list from its destructor, leaving
// the list itself), every dependent still in the list hears exactly once.
TEST_F(DependencyListTest, NotificationThatChangesTheListDoesNotDisturbTheWalk)
{
    enum Action { RemoveNext, DeleteNext, RemoveItself };
    for (Action action : {RemoveNext, DeleteNext, RemoveItself}) {
        SCOPED_TRACE(action);
        CountingSlot slot;
        slot.reference();
        std::vector<int> heard;
        auto* last = new Dependent(1, &heard);
        auto* middle = new Dependent(2, &heard);
        auto* first = new Dependent(3, &heard);
        for (Dependent* d : {last, middle, first})
            slot.add_dependency(d);
        // Dependents of a slot are held by whoever made them: a dependent
        // deleted while it is in the list leaves it on its own.
        bool middle_in_list = true;
        middle->on_destroy = [&] {
            if (middle_in_list)
                slot.remove_dependency(middle);
        };
        first->on_notify = [&](bool) {
            if (action == RemoveNext) {
                slot.remove_dependency(middle);
                middle_in_list = false;
            } else if (action == DeleteNext) {
                delete middle;
                middle = nullptr;
            } else {
                slot.remove_dependency(first);
            }
        };

        slot.notify(false);
        middle_in_list = false; // the slot's death discarded its list
        if (action == RemoveItself)
            EXPECT_EQ(heard, (std::vector<int>{3, 2, 1}));
        else
            EXPECT_EQ(heard, (std::vector<int>{3, 1}));
        EXPECT_EQ(slot.dependents, nullptr);
        delete middle;
        delete first;
        delete last;
    }
}

TEST_F(DependencyListTest, DependentDeletedByItsOwnNotification)
{
    auto* first = new Dependent(3, &order);
    first->reference();
    first->release_when_notified = true;
    add(a);
    owner.add_dependency(first);
    owner.notify(false);
    EXPECT_EQ(order, (std::vector<int>{3, 1}));
    EXPECT_EQ(Dependent::live, 3) << "a, b and c remain";
}

} // namespace
} // namespace zarn_test
