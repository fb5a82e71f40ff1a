// Slot nodes and the slot handle: function slots, method slots, slots bound
// to a trackable object, and adaptors that wrap another slot.
#include "test_nodes.h"

#include <type_traits>

namespace zarn_test {
namespace {

using Zarn::AdaptorBindSlotNode;
using Zarn::AdaptorSlotNode;
using Zarn::ConnectionNode;
using Zarn::SlotBase;
using Zarn::SlotNode;

#if defined(__x86_64__)
// Asserted on x86-64 alone, so other targets build whatever the handle's size. The second assert
// covers a derived handle: SlotHandle adds functions but no data, so it must stay as small as its
// base.
static_assert(sizeof(SlotBase) == sizeof(void*), "a slot handle is one pointer");
static_assert(sizeof(SlotHandle) == sizeof(void*));
#endif
// With no further arguments the trait asks about default construction from outside the class. A
// derived handle can still do it, as the default constructor of SlotHandle shows.
static_assert(!std::is_constructible_v<SlotBase>, "SlotBase serves only as a base");
static_assert(std::is_abstract_v<SlotNode>);
static_assert(sizeof(Zarn::ClassSlotNode) == sizeof(Zarn::MethodSlotNode),
              "a class slot carries as much data as a method slot");

// The bodies are empty because the tests compare these functions by address and never call them.
// Two proxies exist so that a node can be told to hold the one it was given.
void proxy_a(void*) {}
void proxy_b(void*) {}
void function_a(void*) {}

using TestConnection = Counted<ConnectionNode>;
using Adaptor = Counted<AdaptorSlotNode>;
using BindAdaptor = Counted<AdaptorBindSlotNode>;

// LeakCheck is LiveCheck with no classes, so what it compares before and after each test is
// `live_nodes`. A plain core node, such as the FuncSlotNode in the first test, does not count
// itself and goes unnoticed.
class SlotTest : public LeakCheck {};

TEST_F(SlotTest, NewFunctionSlot)
{
    // Lives on the stack without a handle, which works because nothing here takes or drops a
    // reference; a count falling back to 0 would delete it.
    Zarn::FuncSlotNode slot(&proxy_a, &function_a);
    EXPECT_EQ(slot.ref_count, 0);
    // The three flags are or-ed so that one check covers them: a single set flag makes the result
    // nonzero.
    EXPECT_EQ(slot.notified | slot.blocked | slot.deferred, 0u);
    EXPECT_EQ(slot.proxy, &proxy_a);
    EXPECT_EQ(slot.function, &function_a);
    EXPECT_EQ(slot.dependents, nullptr);
    EXPECT_EQ(slot.link(), nullptr);
}

TEST_F(SlotTest, NotifyingAHeldSlotLeavesItsCount)
{
    auto* slot = new CountingSlot;
    // The handle brings the count to 1. A notification takes a reference of its own and gives it
    // back, so the count goes 1, 2, 1 and the slot survives with `notified` set.
    SlotHandle handle(slot);
    slot->notify(false);
    EXPECT_EQ(slot->notified, 1u);
    EXPECT_EQ(slot->ref_count, 1);
    EXPECT_EQ(CountingSlot::live, 1);
}

TEST_F(SlotTest, NotifyingAnUnheldSlotDeletesIt)
{
    auto* slot = new CountingSlot;
    // With no handle the count goes 0, 1, 0, and the return to 0 deletes the slot inside notify.
    // The pointer dangles from here on, so the result is read from the static `live` counter.
    slot->notify(false);
    EXPECT_EQ(CountingSlot::live, 0);
}

// The connections are the slot's only holders: they let go during the
// walk, and the slot goes when the walk's own reference does.
TEST_F(SlotTest, SlotHeldOnlyByItsDependentsGoesAfterItsListIsEmptied)
{
    auto* slot = new CountingSlot;
    bool list_empty = false;
    // The slot cannot be inspected once notify has deleted it, so its destructor writes the state
    // of its list into this local, which must outlive the slot.
    slot->deleted_list_empty = &list_empty;
    ConnectionHandle first(new TestConnection(slot));
    ConnectionHandle second(new TestConnection(slot));
    ASSERT_EQ(slot->ref_count, 2);

    slot->notify(false);
    EXPECT_EQ(CountingSlot::live, 0);
    EXPECT_TRUE(list_empty);
    // The connection nodes outlive the slot because the two handles hold them. They are read
    // through obj(), the raw pointer, and must show a dead connection: notified, reading as
    // blocked, and with no slot left to point at.
    for (ConnectionHandle* c : {&first, &second}) {
        EXPECT_EQ(c->obj()->notified, 1u);
        EXPECT_EQ(c->obj()->blocked(), true);
        EXPECT_EQ(c->obj()->slot().operator->(), nullptr);
    }
}

TEST_F(SlotTest, SecondNotificationFindsTheListEmpty)
{
    CountingSlot slot;
    // A slot on the stack needs this reference. Without it the count would go 0, 1, 0 during
    // notify, and the slot would try to delete memory that never came from new.
    slot.reference();
    Dependent dependent;
    slot.add_dependency(&dependent);
    slot.notify(false);
    slot.notify(false);
    // One entry, and it is true because the message came from a slot. The first walk emptied the
    // list, so the second notify had nobody to tell; otherwise a second true would follow.
    EXPECT_EQ(dependent.heard, std::vector<bool>{true});
}

TEST_F(SlotTest, NotifiedSlotStillTakesDependentsAndTellsThemOnlyIfNotifiedAgain)
{
    CountingSlot slot;
    slot.reference();
    slot.notify(false);
    Dependent late;
    // The slot is already notified, yet it accepts the dependent and stays silent. A node that
    // joins a dead slot must not count on hearing of that death; it hears when notify runs again,
    // because the flag does not stop a later walk.
    slot.add_dependency(&late);
    EXPECT_EQ(slot.dependents, &late);
    EXPECT_TRUE(late.heard.empty());
    slot.notify(false);
    EXPECT_EQ(late.heard, std::vector<bool>{true});
}

TEST_F(SlotTest, HandleReleasesANotifiedSlotOnlyWhenTested)
{
    SlotHandle empty;
    EXPECT_FALSE(empty.connected());
    EXPECT_EQ(empty.operator->(), nullptr);

    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    EXPECT_TRUE(handle.connected());
    slot->notify(false);
    // The order of these checks matters. operator-> must be read before connected(), since
    // connected() is what notices the dead slot and lets go of it.
    EXPECT_EQ(handle.operator->(), slot) << "operator-> tests nothing";
    // Notification left the handle's reference in place. The connected() call below takes the
    // count from 1 to 0 and deletes the slot, so `slot` must not be dereferenced after it.
    EXPECT_EQ(slot->ref_count, 1);
    EXPECT_FALSE(handle.connected());
    EXPECT_EQ(CountingSlot::live, 0);
    EXPECT_EQ(handle.operator->(), nullptr);
    EXPECT_FALSE(handle.connected());
}

TEST_F(SlotTest, CopyAndAssignmentTestTheirSource)
{
    auto* live = new CountingSlot;
    auto* dead = new CountingSlot;
    SlotHandle to_live(live);
    SlotHandle to_dead(dead);
    SlotHandle also_dead(dead);

    SlotHandle copy(to_live);
    EXPECT_EQ(live->ref_count, 2);
    // Assigning a handle to the slot it already holds must balance out: `live` stays at 2, one for
    // `to_live` and one for `copy`.
    copy = to_live;
    EXPECT_EQ(live->ref_count, 2);

    dead->notify(false);
    // `dead` has two references here, from `to_dead` and `also_dead`. Copying tests the source,
    // which releases its reference (2 to 1), and both the source and the new handle end up empty.
    SlotHandle copy_of_dead(to_dead);
    EXPECT_EQ(copy_of_dead.get(), nullptr);
    EXPECT_EQ(to_dead.get(), nullptr);
    // Assignment tests its source too: `also_dead` gives up the last reference (1 to 0) and the
    // dead slot is deleted. `copy` also drops what it held before, so `live` goes from 2 back to
    // 1.
    copy = also_dead;
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(also_dead.get(), nullptr);
    EXPECT_EQ(CountingSlot::live, 1) << "the dead slot went with its last handle";
    EXPECT_EQ(live->ref_count, 1);
}

// Method slots: the pointer is stored whole, and nothing else changes.
class GenericBase {
public:
    virtual ~GenericBase() = default;
    int base_value = 1;
};
class OtherBase {
public:
    virtual ~OtherBase() = default;
    int other_value = 2;
};
// Two bases, one of them virtual, make a member call depend on a correctly adjusted `this`, so a
// member pointer that lost part of its value would show up in the results.
class Target : public GenericBase, public virtual OtherBase {
public:
    // Each method moves `p` by its own multiple of `other_value`, which is 2 and sits in the
    // virtual base. The result therefore tells which function ran and whether `this` was right:
    // twice gives 4, thrice 6, once 2 and same 0.
    void* twice(void* p) { return static_cast<char*>(p) + 2 * other_value; }
    void* thrice(void* p) const { return static_cast<char*>(p) + 3 * other_value; }
    void* same(void* p) const { return p; }
    virtual void* once(void* p) { return static_cast<char*>(p) + other_value; }
};

// Runs the same checks for both kinds of method node. `first` and `second` must differ, or the
// second init could do nothing and still pass.
template <class Node>
void expect_init_stores_only_the_method(typename Node::Method first, typename Node::Method second)
{
    using Counting = Counted<Node>;
    auto* node = new Counting(&proxy_a);
    SlotHandle handle(node);
    node->init(first);
    EXPECT_TRUE(node->method == first);
    node->init(second);
    EXPECT_TRUE(node->method == second);
    EXPECT_EQ(node->ref_count, 1);
    EXPECT_EQ(node->notified | node->blocked | node->deferred, 0u);
    EXPECT_EQ(node->proxy, &proxy_a);
    EXPECT_EQ(node->dependents, nullptr);

    // The handle is not tested after this, so its reference keeps the notified node alive for the
    // init and the list checks that follow.
    node->notify(false);
    node->init(first);
    EXPECT_TRUE(node->method == first) << "init works on a notified node";
    EXPECT_EQ(node->notified, 1u);

    // No link: such a node never joins a slot's or a block's list.
    CountingSlot owner;
    owner.add_dependency(node);
    EXPECT_EQ(owner.dependents, nullptr);
    struct Watched : Zarn::Object {};
    Watched object;
    // Unlike a slot, an object keeps its list in its control block. The next check reads through
    // that block, so it relies on the block existing even though the node was not put in the list.
    object.add_dependency(node);
    EXPECT_EQ(object.control_block->dependents, nullptr);
    // Assigning an empty handle drops the node's only reference. Neither list took the node, so
    // deleting it leaves nothing behind in `owner` or `object`.
    handle = SlotHandle();
    EXPECT_EQ(Counting::live, 0);
}

TEST_F(SlotTest, MethodSlotInit)
{
    using Method = Zarn::MethodSlotNode::Method;
    expect_init_stores_only_the_method<Zarn::MethodSlotNode>(
        reinterpret_cast<Method>(&Target::twice), reinterpret_cast<Method>(&Target::once));
}

TEST_F(SlotTest, ConstMethodSlotInit)
{
    using Method = Zarn::ConstMethodSlotNode::Method;
    expect_init_stores_only_the_method<Zarn::ConstMethodSlotNode>(
        reinterpret_cast<Method>(&Target::thrice), reinterpret_cast<Method>(&Target::same));
}

// A pointer to a member of a class with several and virtual bases, and to
// a virtual member, comes back whole and still calls the right function.
TEST_F(SlotTest, MethodPointersComeBackWhole)
{
    using Method = Zarn::MethodSlotNode::Method;
    using TwiceType = void* (Target::*)(void*);
    using ThriceType = void* (Target::*)(void*) const;
    Target target;
    // The furthest result is buffer + 6, from thrice, so 16 bytes keep the pointer arithmetic
    // inside the array.
    char buffer[16] = {};

    Counted<Zarn::MethodSlotNode> plain(&proxy_a);
    plain.init(reinterpret_cast<Method>(&Target::twice));
    // The stored pointer is cast back to its own type before the call. C++ promises that a member
    // pointer survives the trip to another member pointer type and back, but not that it can be
    // called through the other type.
    EXPECT_EQ((target.*reinterpret_cast<TwiceType>(plain.method))(buffer), buffer + 4);
    plain.init(reinterpret_cast<Method>(&Target::once));
    // `once` has the same signature as `twice`, so TwiceType serves for both. Being virtual, it
    // also checks that a pointer which selects a virtual function survives storage.
    EXPECT_EQ((target.*reinterpret_cast<TwiceType>(plain.method))(buffer), buffer + 2);

    Counted<Zarn::ConstMethodSlotNode> constant(&proxy_a);
    constant.init(reinterpret_cast<Zarn::ConstMethodSlotNode::Method>(&Target::thrice));
    const Target& view = target;
    EXPECT_EQ((view.*reinterpret_cast<ThriceType>(constant.method))(buffer), buffer + 6);
}

TEST_F(SlotTest, ClassSlotIsAPlainSlot)
{
    auto* node = new Counted<Zarn::ClassSlotNode>(&proxy_b);
    node->data[0] = 7; // the front end's own data
    SlotHandle handle(node);
    ConnectionHandle connection(new TestConnection(node));
    EXPECT_EQ(node->dependents, connection.obj());
    // The node has two references, the handle's and the connection's. Notifying makes the
    // connection let go, and emptying the handle below drops the last one.
    node->notify(false);
    EXPECT_FALSE(connection.connected());
    handle = SlotHandle();
    EXPECT_EQ((Counted<Zarn::ClassSlotNode>::live), 0);
}

// Slots bound to a trackable object.
class Tracked : public Zarn::Object {
public:
    static inline int live = 0;
    Tracked() { ++live; }
    // An implicit copy constructor would not raise `live` although the destructor would lower it,
    // so copying is ruled out to keep the count true.
    Tracked(const Tracked&) = delete;
    ~Tracked() override { --live; }
    void hit() { ++hits; }
    int hits = 0;
};

// An object-bound slot that logs its notifications by id.
class BoundSlot : public Zarn::ObjectSlotNode {
public:
    static inline int live = 0;
    BoundSlot(Tracked* target, int slot_id = 0, std::vector<int>* shared_log = nullptr)
        : ObjectSlotNode(&proxy_a), id(slot_id), order(shared_log)
    {
        ++live;
        ++live_nodes;
        // The same pointer serves as the trackable object and as the object to call. Binding
        // happens in the constructor, so slots enter the object's list in the order they are
        // built.
        init(target, target, reinterpret_cast<Method>(&Tracked::hit));
    }
    ~BoundSlot() override
    {
        --live;
        --live_nodes;
    }
    void notify(bool from_slot) override
    {
        // Logging comes before the base call because a slot without another holder can be deleted
        // inside it; no member may be touched afterwards. Since the log is written here, a
        // repeated notification is recorded even if the core does nothing more with it.
        heard.push_back(from_slot);
        if (order)
            order->push_back(id);
        ObjectSlotNode::notify(from_slot);
    }

    int id;
    std::vector<int>* order;
    std::vector<bool> heard;
};

// Tracked is not a node, so `live_nodes` would not notice a leaked one; listing it here makes the
// fixture compare its count as well.
class ObjectSlotTest : public LiveCheck<Tracked, BoundSlot> {};

TEST_F(ObjectSlotTest, InitPutsTheSlotAtTheHeadAndTakesNoCounts)
{
    Tracked object;
    SlotHandle first(new BoundSlot(&object));
    Zarn::Control_* block = object.control_block;
    ASSERT_NE(block, nullptr) << "init creates the block";
    EXPECT_EQ(block->ref_count, 0u);
    EXPECT_EQ(block->control_count, 1u);

    // Two references raise both counts by two, from 0 to 2 and from 1 to 3. The second slot is
    // built after that and adds nothing, which shows that binding a slot does not count as holding
    // the object.
    object.reference();
    object.reference();
    SlotHandle second(new BoundSlot(&object));
    EXPECT_EQ(object.control_block, block);
    EXPECT_EQ(dependents_of(block), (std::vector<NodeBase*>{second.get(), first.get()}));
    EXPECT_EQ(block->ref_count, 2u);
    EXPECT_EQ(block->control_count, 3u);

    auto* bound = static_cast<BoundSlot*>(second.get());
    EXPECT_EQ(bound->control_block, block);
    EXPECT_EQ(bound->object, &object);
    EXPECT_TRUE(bound->method == reinterpret_cast<Zarn::ObjectSlotNode::Method>(&Tracked::hit));
    EXPECT_EQ(bound->link(), &bound->dependency_link);
    // The object was not marked with set_manage(), so bringing its count back to 0 does not delete
    // it; it lives on the stack.
    object.unreference();
    object.unreference();
}

// `object` is kept apart from the Object part: the front end calls through
// it, whatever the Object part's address.
TEST_F(ObjectSlotTest, StoredObjectAndMethodReachTheTarget)
{
    struct Before {
        virtual ~Before() = default;
        int padding = 0;
    };
    // Before comes first and has data of its own, so the Tracked part does not start at the
    // receiver's address. A call with an unadjusted pointer would not reach `hits`.
    struct Receiver : Before, Tracked {};
    Receiver receiver;
    auto* slot = new Counted<Zarn::ObjectSlotNode>(&proxy_a);
    SlotHandle handle(slot);
    slot->init(&receiver, static_cast<Tracked*>(&receiver),
               reinterpret_cast<Zarn::ObjectSlotNode::Method>(&Tracked::hit));
    auto method = reinterpret_cast<void (Tracked::*)()>(slot->method);
    // Cast back to Tracked*, the type init was given for the object to call; together with the
    // method's original type this gives the call the right `this`.
    Tracked* target = static_cast<Tracked*>(slot->object);
    (target->*method)();
    EXPECT_EQ(receiver.hits, 1);
}

TEST_F(ObjectSlotTest, BoundSlotDoesNotHoldItsObject)
{
    auto* object = new Tracked;
    // A managed object is deleted when its count returns to 0. The count goes 0, 1, 0 here; had
    // the slot taken a reference, it would stop at 1 and `Tracked::live` would stay 1.
    object->set_manage();
    object->reference();
    SlotHandle handle(new BoundSlot(object));
    object->unreference();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_FALSE(handle.connected()) << "the slot died with its object";
}

TEST_F(ObjectSlotTest, ObjectDeathKillsItsSlotsNewestFirstAndTheirConnections)
{
    std::vector<int> order;
    auto* object = new Tracked;
    auto* older = new BoundSlot(object, 1, &order);
    auto* newer = new BoundSlot(object, 2, &order);
    SlotHandle older_handle(older);
    SlotHandle newer_handle(newer);
    ConnectionHandle to_older(new TestConnection(older));
    ConnectionHandle to_newer(new TestConnection(newer));
    ASSERT_EQ(newer->ref_count, 2);

    delete object;
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    for (BoundSlot* slot : {older, newer}) {
        // An object's death arrives with `from_slot` false, whereas dependents of a slot hear
        // true. One entry each means neither slot was told twice.
        EXPECT_EQ(slot->heard, std::vector<bool>{false});
        EXPECT_EQ(slot->notified, 1u);
        EXPECT_EQ(slot->dependents, nullptr);
        EXPECT_EQ(slot->ref_count, 1) << "the connections let go; the handle remains";
    }
    for (ConnectionHandle* c : {&to_older, &to_newer}) {
        EXPECT_EQ(c->obj()->notified, 1u);
        EXPECT_TRUE(c->obj()->blocked());
        EXPECT_FALSE(c->connected());
    }
    EXPECT_FALSE(older_handle.connected());
    EXPECT_FALSE(newer_handle.connected());
}

TEST_F(ObjectSlotTest, SlotDeletedFirstLeavesTheObjectsList)
{
    std::vector<int> order;
    auto* object = new Tracked;
    SlotHandle kept(new BoundSlot(object, 1, &order));
    SlotHandle dropped(new BoundSlot(object, 2, &order));
    SlotHandle last(new BoundSlot(object, 3, &order));
    // Drops the middle slot's only reference, so it is deleted without being notified. It must
    // take itself out of the list first: the object's death then logs 3 and 1, never reaching the
    // freed node.
    dropped = SlotHandle();
    EXPECT_EQ(BoundSlot::live, 2);
    EXPECT_EQ(dependents_of(object->control_block),
              (std::vector<NodeBase*>{last.get(), kept.get()}));
    delete object;
    EXPECT_EQ(order, (std::vector<int>{3, 1}));
}

// The block goes with an object that has no references; a slot that
// outlives it, or is notified again, must never touch it. ASan catches it.
TEST_F(ObjectSlotTest, SlotOutlivingItsObjectNeverTouchesTheBlockAgain)
{
    auto* object = new Tracked;
    auto* slot = new BoundSlot(object);
    SlotHandle handle(slot);
    // The count is 2 now. The failed connected() test below brings it to 1 and the final
    // unreference() to 0, so the destructor runs long after the block is gone.
    handle.get()->reference(); // keep it past the handle's test
    delete object;             // frees the block
    slot->notify(false);       // again: must not leave the block's list a second time
    EXPECT_EQ(slot->heard, (std::vector<bool>{false, false}));
    EXPECT_FALSE(handle.connected());
    slot->unreference(); // deleted without touching the block
}

TEST_F(ObjectSlotTest, SlotNotifiedWhileItsObjectLives)
{
    auto* object = new Tracked;
    auto* slot = new BoundSlot(object);
    SlotHandle other(new BoundSlot(object));
    SlotHandle handle(slot);
    ConnectionHandle connection(new TestConnection(slot));

    slot->notify(false);
    // The slot has left the list although its object is alive and the handle still holds it;
    // leaving is part of being notified, not of being deleted.
    EXPECT_EQ(dependents_of(object->control_block), std::vector<NodeBase*>{other.get()});
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(slot->heard, std::vector<bool>{false});

    delete object; // only the other slot hears of it, and the block goes
    EXPECT_EQ(slot->heard, std::vector<bool>{false});
    EXPECT_FALSE(other.connected());
    // Taken before the test, which releases the handle's reference: 1, 2, 1. This puts off the
    // deletion to the explicit unreference().
    handle.get()->reference();
    EXPECT_FALSE(handle.connected());
    slot->unreference(); // deleted; must not touch the freed block
}

// A slot notified directly leaves the block's list wherever it sits in it,
// alone, at the head, in the middle or at the tail; the object's death then
// reaches only the others, newest first.
TEST_F(ObjectSlotTest, SlotNotifiedDirectlyLeavesTheListFromAnyPlace)
{
    struct Case {
        int slots;
        int notified; // position in the list, 0 the head (the newest)
    };
    for (const Case& c : {Case{1, 0}, Case{3, 0}, Case{3, 1}, Case{3, 2}}) {
        SCOPED_TRACE(testing::Message() << c.slots << " slots, notified at " << c.notified);
        std::vector<int> order;
        auto* object = new Tracked;
        std::vector<SlotHandle> handles;
        for (int id = 0; id < c.slots; ++id)
            handles.emplace_back(new BoundSlot(object, id, &order));
        // Ids follow creation order while the list runs newest first, so position p holds id slots
        // - 1 - p. With 3 slots, position 0 is id 2 and position 2 is id 0.
        const int notified_id = c.slots - 1 - c.notified;
        handles[notified_id].get()->notify(false);
        // Throws away the entry of the direct notification, so that the log holds just what the
        // object's death causes.
        order.clear();

        std::vector<NodeBase*> rest;
        std::vector<int> rest_ids;
        // Builds the expected list from the highest id down, skipping the one that left. For 3
        // slots notified at position 1 the ids are 2 and 0; for a single slot both vectors stay
        // empty.
        for (int id = c.slots - 1; id >= 0; --id) {
            if (id != notified_id) {
                rest.push_back(handles[id].get());
                rest_ids.push_back(id);
            }
        }
        EXPECT_EQ(dependents_of(object->control_block), rest);
        delete object;
        EXPECT_EQ(order, rest_ids);
        EXPECT_EQ(static_cast<BoundSlot*>(handles[notified_id].get())->heard,
                  std::vector<bool>{false});
    }
}

// A known-method slot stores a function that returns the method rather than the method itself, so
// this supplies one.
Zarn::ObjectSlotNode::Method tracked_hit()
{
    return reinterpret_cast<Zarn::ObjectSlotNode::Method>(&Tracked::hit);
}

// A slot of a method known at compile time is bound, notified and destroyed
// as an object-bound slot is, beside them in the object's list.
TEST_F(ObjectSlotTest, KnownMethodSlotLivesAndDiesAsAnObjectSlot)
{
    using Known = Counted<Zarn::KnownMethodSlotNode>;
    std::vector<int> order;
    auto* object = new Tracked;
    SlotHandle bound(new BoundSlot(object, 1, &order));
    auto* dropped = new Known(&proxy_a);
    auto* notified = new Known(&proxy_a);
    auto* kept = new Known(&proxy_a);
    SlotHandle dropped_handle(dropped);
    SlotHandle notified_handle(notified);
    SlotHandle kept_handle(kept);
    // The nodes are bound in array order, so `kept`, bound last, ends up at the head, and `bound`,
    // made before them, at the tail.
    for (Zarn::KnownMethodSlotNode* known : {dropped, notified, kept}) {
        known->method_of = &tracked_hit;
        known->init(object, object);
    }
    Zarn::Control_* block = object->control_block;
    EXPECT_EQ(block->ref_count, 0u);
    EXPECT_EQ(block->control_count, 1u);
    EXPECT_EQ(kept->link(), &kept->dependency_link);
    EXPECT_EQ(kept->object, object);
    EXPECT_TRUE(kept->method_of() == tracked_hit());
    EXPECT_EQ(Zarn::KnownMethodSlotNode::known_method_of(kept), kept);
    EXPECT_EQ(Zarn::KnownMethodSlotNode::known_method_of(bound.get()), nullptr);
    EXPECT_EQ(dependents_of(block), (std::vector<NodeBase*>{kept, notified, dropped, bound.get()}));

    dropped_handle = SlotHandle();
    EXPECT_EQ(Known::live, 2) << "deleted while its object lives";
    // The handle still holds this node, so it leaves the list but stays alive until
    // `notified_handle` is tested at the end.
    notified->notify(false);
    EXPECT_EQ(dependents_of(block), (std::vector<NodeBase*>{kept, bound.get()}));

    ConnectionHandle connection(new TestConnection(kept));
    delete object;
    // BoundSlot is the one class here that writes to `order`, so a single 1 shows that it still
    // hears the death from its place behind the known-method slots.
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_EQ(kept->notified, 1u);
    EXPECT_EQ(kept->ref_count, 1) << "the connection let go; the handle remains";
    EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(kept_handle.connected()) << "released without touching the freed block";
    EXPECT_FALSE(notified_handle.connected());
    EXPECT_EQ(Known::live, 0);
}

// Adaptors.
class AdaptorTest : public LiveCheck<Adaptor, BindAdaptor, CountingSlot> {};

TEST_F(AdaptorTest, BuildingJoinsTheAdaptedSlotAndReferencesIt)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    ConnectionHandle older(new TestConnection(slot));
    auto* adaptor = new Adaptor(&proxy_b, handle);
    // Three holders: the handle, the older connection and the adaptor. The adaptor itself starts
    // at 0, as nothing holds it yet.
    EXPECT_EQ(slot->ref_count, 3);
    EXPECT_EQ(adaptor->ref_count, 0);
    EXPECT_EQ(adaptor->proxy, &proxy_b);
    EXPECT_EQ(adaptor->adapted_slot.impl(), slot);
    EXPECT_EQ(adaptor->link(), &adaptor->dependency_link);
    EXPECT_EQ(dependents_of(slot), (std::vector<NodeBase*>{adaptor, older.obj()}));
    // Takes ownership of the adaptor so that it is freed. Declared last, it is destroyed first,
    // while the slot is still held by the other handles.
    SlotHandle adaptor_handle(adaptor);
}

TEST_F(AdaptorTest, AdaptedSlotDeathGoesOnThroughTheAdaptor)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    auto* adaptor = new Adaptor(&proxy_b, handle);
    SlotHandle adaptor_handle(adaptor);
    ConnectionHandle to_adaptor(new TestConnection(adaptor));
    ConnectionHandle to_slot(new TestConnection(slot));

    // Before this the slot has three references (handle, adaptor, `to_slot`) and the adaptor two
    // (handle, `to_adaptor`). The notification runs down the chain and leaves one each, those of
    // the handles.
    slot->notify(false);
    EXPECT_EQ(adaptor->notified, 1u);
    EXPECT_EQ(adaptor->adapted_slot.impl(), nullptr);
    EXPECT_EQ(adaptor->dependents, nullptr);
    EXPECT_EQ(slot->ref_count, 1) << "adaptor and connection let go of the slot";
    EXPECT_EQ(adaptor->ref_count, 1) << "its connection let go of the adaptor";
    EXPECT_EQ(to_adaptor.obj()->notified, 1u);
    EXPECT_TRUE(to_adaptor.obj()->blocked());
    EXPECT_FALSE(to_adaptor.connected());
    EXPECT_FALSE(to_slot.connected());
    EXPECT_FALSE(adaptor_handle.connected());
    EXPECT_EQ(Adaptor::live, 0);
}

TEST_F(AdaptorTest, AdaptorOfAnAdaptorDiesWithTheSlot)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    SlotHandle inner(new Adaptor(&proxy_b, handle));
    SlotHandle outer(new Adaptor(&proxy_b, inner));
    ConnectionHandle connections[] = {ConnectionHandle(new TestConnection(slot)),
                                      ConnectionHandle(new TestConnection(inner.get())),
                                      ConnectionHandle(new TestConnection(outer.get())),
                                      ConnectionHandle(new TestConnection(outer.get()))};
    // Notifying the innermost slot must travel two levels: slot to inner, inner to outer, then to
    // the outer's two connections. Afterwards the slot is left with the handle's reference alone.
    slot->notify(false);
    EXPECT_FALSE(inner.connected());
    EXPECT_FALSE(outer.connected());
    for (ConnectionHandle& c : connections)
        EXPECT_FALSE(c.connected());
    EXPECT_EQ(Adaptor::live, 0);
    EXPECT_EQ(slot->ref_count, 1);
}

TEST_F(AdaptorTest, AdaptorNotifiedFromElsewhereKeepsTheSlotUntilDeleted)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    Dependent before;
    slot->add_dependency(&before);
    auto* adaptor = new Adaptor(&proxy_b, handle);
    SlotHandle adaptor_handle(adaptor);
    Dependent after;
    // Puts the adaptor between two neighbours: the list reads after, adaptor, before. When the
    // adaptor leaves, those two must be joined to each other.
    slot->add_dependency(&after);
    ConnectionHandle to_adaptor(new TestConnection(adaptor));

    adaptor->notify(false);
    EXPECT_EQ(adaptor->notified, 1u);
    EXPECT_EQ(dependents_of(slot), (std::vector<NodeBase*>{&after, &before}));
    EXPECT_EQ(adaptor->adapted_slot.impl(), slot);
    // The handle and the adaptor. An adaptor notified by something other than its slot leaves the
    // list but keeps its reference until it is deleted.
    EXPECT_EQ(slot->ref_count, 2);
    EXPECT_FALSE(to_adaptor.connected());

    // Told again, a dead adaptor does nothing to the slot's list, even with
    // its old neighbours gone.
    slot->remove_dependency(&before);
    adaptor->notify(false);
    EXPECT_EQ(dependents_of(slot), std::vector<NodeBase*>{&after});

    slot->notify(false);
    EXPECT_EQ(after.heard, std::vector<bool>{true});
    EXPECT_EQ(adaptor->ref_count, 1) << "the slot's death no longer reaches the adaptor";
    adaptor_handle = SlotHandle();
    EXPECT_EQ(Adaptor::live, 0);
    EXPECT_EQ(slot->ref_count, 1);
}

TEST_F(AdaptorTest, AdaptorNotifiedByItsSlotThenFromElsewhereDoesNothingMore)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    auto* adaptor = new Adaptor(&proxy_b, handle);
    SlotHandle adaptor_handle(adaptor);
    slot->notify(false);
    ASSERT_EQ(adaptor->adapted_slot.impl(), nullptr);
    // Joins after the adaptor has gone from the list, so a removal that wrongly touched the head
    // would lose it.
    Dependent late;
    slot->add_dependency(&late);
    adaptor->notify(false);
    // The slot's walk took the adaptor off the list itself, so at no point does the adaptor ask to
    // be removed.
    EXPECT_EQ(slot->remove_calls, 0);
    EXPECT_EQ(dependents_of(slot), std::vector<NodeBase*>{&late});
}

// The adaptor's connections are its only holders: it is deleted at the end
// of its own notification, and the slot's walk goes on to the next one.
TEST_F(AdaptorTest, AdaptorHeldOnlyByItsConnectionsGoesDuringTheWalk)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    Dependent older;
    slot->add_dependency(&older);
    auto* adaptor = new Adaptor(&proxy_b, handle);
    ConnectionHandle first(new TestConnection(adaptor));
    ConnectionHandle second(new TestConnection(adaptor));
    ASSERT_EQ(adaptor->ref_count, 2);
    bool adaptor_gone_before_older_heard = false;
    // `older` joined first, so it is told after the adaptor. By then the adaptor is freed, which
    // means the walk cannot go back to the adaptor's link to find the next node.
    older.on_notify = [&](bool) { adaptor_gone_before_older_heard = Adaptor::live == 0; };

    slot->notify(false);
    EXPECT_TRUE(adaptor_gone_before_older_heard);
    EXPECT_EQ(older.heard, std::vector<bool>{true});
    EXPECT_FALSE(first.connected());
    EXPECT_FALSE(second.connected());
    EXPECT_EQ(slot->ref_count, 1);
}

TEST_F(AdaptorTest, DeletingALiveAdaptorLeavesTheListAndReleasesTheSlot)
{
    auto* slot = new CountingSlot;
    // The temporary handle takes the slot to 1 and the adaptor to 2; when the temporary dies at
    // the end of the statement, the adaptor's reference is the one that remains.
    auto* adaptor = new Adaptor(&proxy_b, SlotHandle(slot));
    Dependent newer;
    slot->add_dependency(&newer);
    ASSERT_EQ(slot->ref_count, 1) << "the adaptor holds the slot's only reference";
    std::vector<NodeBase*> list_at_death;
    // Runs from the slot's destructor while its list can still be read. Had the adaptor released
    // the slot before leaving the list, it would appear here behind `newer`.
    slot->on_destroy = [&] { list_at_death = dependents_of(slot); };

    SlotHandle(adaptor).clear(); // takes and drops the adaptor's only reference
    EXPECT_EQ(Adaptor::live, 0);
    EXPECT_EQ(CountingSlot::live, 0) << "the adaptor held the slot's last reference";
    EXPECT_EQ(list_at_death, std::vector<NodeBase*>{&newer})
        << "the adaptor left the list before it let go of the slot";
}

TEST_F(AdaptorTest, DeletingANotifiedAdaptorLeavesTheListAlone)
{
    auto* slot = new CountingSlot;
    SlotHandle handle(slot);
    SlotHandle adaptor(new Adaptor(&proxy_b, handle));
    adaptor.get()->notify(false);
    Dependent newer;
    slot->add_dependency(&newer);
    // Taken after the notification, so removals that it asked for are not charged to the deletion
    // below.
    const int removals = slot->remove_calls;
    adaptor = SlotHandle();
    EXPECT_EQ(Adaptor::live, 0);
    EXPECT_EQ(slot->remove_calls, removals);
    EXPECT_EQ(dependents_of(slot), std::vector<NodeBase*>{&newer});
    EXPECT_EQ(slot->ref_count, 1);
}

// What the release hook sees: the adaptor as it was, still in the list
// and still holding its slot.
struct HookSeen {
    int calls = 0;
    void* node = nullptr;
    bool in_list = false;
    int slot_count = 0;
    bool holds_slot = false;
};
// The hook is a plain function pointer and cannot capture anything, so it reports through globals.
// Tests that check it reset this first.
HookSeen hook_seen;
CountingSlot* hook_slot = nullptr;

void release_hook(void* node)
{
    auto* adaptor = static_cast<AdaptorBindSlotNode*>(node);
    ++hook_seen.calls;
    hook_seen.node = node;
    hook_seen.holds_slot = adaptor->adapted_slot.impl() == hook_slot;
    hook_seen.in_list = false;
    // `hook_slot` is null in tests that adapt no live slot or do not look at the list; the hook
    // then skips the walk and reports a count of 0.
    if (hook_slot)
        for (NodeBase* n : dependents_of(hook_slot))
            hook_seen.in_list |= n == adaptor;
    hook_seen.slot_count = hook_slot ? hook_slot->ref_count : 0;
}

TEST_F(AdaptorTest, BindAdaptorRunsItsHookOnceBeforeTearingDown)
{
    hook_seen = {};
    auto* slot = new CountingSlot;
    hook_slot = slot;
    SlotHandle handle(slot);
    auto* adaptor = new BindAdaptor(&proxy_b, handle, &release_hook);
    EXPECT_EQ(adaptor->release_hook, &release_hook);
    EXPECT_EQ(dependents_of(slot), std::vector<NodeBase*>{adaptor});
    SlotHandle(adaptor).clear();

    EXPECT_EQ(hook_seen.calls, 1);
    EXPECT_EQ(hook_seen.node, static_cast<void*>(adaptor));
    EXPECT_TRUE(hook_seen.in_list);
    EXPECT_TRUE(hook_seen.holds_slot);
    // The handle and the adaptor: the hook ran before the adaptor let go. Afterwards the count is
    // 1.
    EXPECT_EQ(hook_seen.slot_count, 2);
    EXPECT_EQ(slot->dependents, nullptr);
    EXPECT_EQ(slot->ref_count, 1);

    // Without a hook it is a plain adaptor.
    SlotHandle(new BindAdaptor(&proxy_b, handle, nullptr)).clear();
    EXPECT_EQ(hook_seen.calls, 1);
    EXPECT_EQ(slot->dependents, nullptr);
    // The slot is deleted when `handle` goes out of scope, and other tests use the same hook. A
    // pointer left here would make the hook walk a freed slot's list.
    hook_slot = nullptr;
}

// Around an empty handle or a dead slot an adaptor is born dead: in no
// list, reading as not connected, deleted as usual, its hook run once.
TEST_F(AdaptorTest, AdaptorAroundNoSlotIsBornDead)
{
    for (bool dead_slot : {false, true}) {
        for (bool bind : {false, true}) {
            SCOPED_TRACE(testing::Message() << "dead slot " << dead_slot << ", bind " << bind);
            hook_seen = {};
            SlotHandle around;
            CountingSlot* slot = nullptr;
            if (dead_slot) {
                slot = new CountingSlot;
                // Keeps the dead slot readable after `around` gives it up: the count is 2 with the
                // handle, then 1, which is what the check below expects.
                slot->reference();
                around = SlotHandle(slot);
                slot->notify(false);
            }
            // The two classes share a base but do not convert to each other, so one arm is cast to
            // the base to give the conditional a common type.
            AdaptorSlotNode* adaptor =
                bind ? new BindAdaptor(&proxy_b, around, &release_hook)
                     : static_cast<AdaptorSlotNode*>(new Adaptor(&proxy_b, around));
            EXPECT_EQ(adaptor->notified, 1u);
            EXPECT_EQ(adaptor->adapted_slot.impl(), nullptr);
            EXPECT_EQ(around.get(), nullptr) << "the handle was put through its test";
            SlotHandle handle(adaptor);
            // The test releases the adaptor's only reference, so this is where it is deleted and
            // where the hook of a bind adaptor runs.
            EXPECT_FALSE(handle.connected());
            EXPECT_EQ(Adaptor::live + BindAdaptor::live, 0);
            EXPECT_EQ(hook_seen.calls, bind ? 1 : 0);
            if (slot) {
                EXPECT_EQ(slot->dependents, nullptr);
                EXPECT_EQ(slot->ref_count, 1);
                slot->unreference();
            }
        }
    }
}

TEST_F(AdaptorTest, AdaptorOfTellsAdaptorsFromOtherSlots)
{
    auto* slot = new CountingSlot;
    SlotHandle slot_handle(slot);
    SlotHandle plain(new Adaptor(&proxy_b, slot_handle));
    // Wraps another adaptor, so the check on `bound` shows that adaptor_of returns the node it was
    // given and does not go on to the adapted one.
    SlotHandle bound(new BindAdaptor(&proxy_b, plain, &release_hook));
    EXPECT_EQ(AdaptorSlotNode::adaptor_of(slot), nullptr);
    EXPECT_EQ(AdaptorSlotNode::adaptor_of(plain.get()), plain.get());
    EXPECT_EQ(AdaptorSlotNode::adaptor_of(bound.get()), bound.get());
    EXPECT_EQ(AdaptorSlotNode::adaptor_of(nullptr), nullptr);
}

} // namespace
} // namespace zarn_test
