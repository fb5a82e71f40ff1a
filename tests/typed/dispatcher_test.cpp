// Zarn::Dispatcher: delivery now and at update, order across types, and
// what handlers may do to the bus, their subscriptions and each other.
// Events carry a Counted, so that none leaks or is lost.
#include "counting.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using zarn_test::Counted;
using zarn_test::Tally;

// From a shared library built with hidden symbols (dispatcher_library/).
extern "C" void library_subscribe(Zarn::Dispatcher& bus, int* sum);
extern "C" void library_publish(Zarn::Dispatcher& bus, int value);
extern "C" void library_subscribe_both(Zarn::Dispatcher& bus, int* sum, long* other_sum);
extern "C" void library_publish_both(Zarn::Dispatcher& bus, int value, long other);

namespace {

static_assert(!std::is_copy_constructible_v<Zarn::Dispatcher> &&
              !std::is_move_constructible_v<Zarn::Dispatcher> &&
              !std::is_copy_assignable_v<Zarn::Dispatcher> &&
              !std::is_move_assignable_v<Zarn::Dispatcher>);

struct KeyPressed {
    int code;
};

struct Collision {
    Counted marker;
    int a;
    int b;
};

struct Spawned {
    std::string name;
};

// An event whose move throws while `fail` is set.
struct Fragile {
    Fragile(Tally& tally, int id, const bool& fail) : marker(tally, id), fail(&fail) {}
    Fragile(const Fragile&) = default;
    Fragile(Fragile&& other) : marker(std::move(other.marker)), fail(other.fail)
    {
        if (*fail)
            throw std::runtime_error("no room");
    }
    Fragile& operator=(const Fragile&) = delete;
    ~Fragile() = default;
    Counted marker;
    const bool* fail;
};

struct Hud : Zarn::Object {
    // Records only the code, so the tests can count and order the deliveries made through either
    // way of naming this method.
    void on_key(const KeyPressed& key) { keys.push_back(key.code); }
    std::vector<int> keys;
};

class DispatcherTest : public ::testing::Test {
protected:
    // The marker carries a as its value, so a handler can tell from the marker alone which event
    // it got. The tally counts the marker for as long as the event exists, whether in a queue or
    // in a local variable.
    Collision collision(int a, int b) { return Collision{Counted(tally, a), a, b}; }
    // Runs after the test body has returned, so the body's local buses and events are already gone
    // and a count above zero means an event was never destroyed. The tally is a fixture member
    // because it must outlive them.
    void TearDown() override { EXPECT_EQ(tally.live, 0) << "events leaked"; }

    Tally tally;
    std::vector<std::string> log;
};

TEST_F(DispatcherTest, PublishDeliversNowToEverythingConnectTakes)
{
    Zarn::Dispatcher bus;
    Hud hud;
    // The same object is subscribed three times: by method, by a tracked callable and by a
    // ready-made slot. Only this first handle is kept, so the later disconnect removes one of the
    // two method subscriptions and leaves the other.
    Zarn::Connection connection = bus.on<KeyPressed>(hud, &Hud::on_key);
    bus.on<KeyPressed>(Zarn::track(
        hud, [&](const KeyPressed& key) { log.push_back("tracked " + std::to_string(key.code)); }));
    bus.on<KeyPressed>(Zarn::slot(hud, &Hud::on_key));
    bus.publish(KeyPressed{27});
    // Two method subscriptions give two 27s; the tracked callable writes to the log instead.
    EXPECT_EQ(hud.keys, (std::vector<int>{27, 27}));
    EXPECT_EQ(log, (std::vector<std::string>{"tracked 27"}));

    connection.disconnect();
    bus.signal<KeyPressed>().emit(KeyPressed{1}); // the per-type signal itself
    EXPECT_EQ(hud.keys, (std::vector<int>{27, 27, 1}));
    // An event without subscribers is dropped at once: publishing must not leave it in the queue.
    bus.publish(Spawned{"nobody listens"});
    EXPECT_EQ(bus.pending(), 0u);
}

TEST_F(DispatcherTest, UpdateDeliversEveryTypeInEnqueueOrderAndLaterEventsWait)
{
    Zarn::Dispatcher bus;
    // Key 1 queues a fifth event while the update runs. The update must still stop after the four
    // that were pending when it began, which leaves one for the next call.
    bus.on<KeyPressed>([&](const KeyPressed& key) {
        log.push_back("key " + std::to_string(key.code));
        if (key.code == 1)
            bus.enqueue(Spawned{"from a handler"}); // waits for the next update
    });
    bus.on<Collision>([&](const Collision& hit) {
        log.push_back("hit " + std::to_string(hit.a));
        bus.publish(KeyPressed{100}); // delivered at once, inside the update
    });
    bus.on<Spawned>([&](const Spawned& spawned) { log.push_back(spawned.name); });

    bus.enqueue(KeyPressed{1});
    bus.enqueue(collision(2, 0));
    bus.enqueue(Spawned{"spawned"});
    bus.enqueue(KeyPressed{3});
    EXPECT_EQ(bus.pending(), 4u);
    EXPECT_EQ(bus.pending<KeyPressed>(), 2u);
    EXPECT_EQ(bus.pending<Collision>(), 1u);
    EXPECT_TRUE(log.empty());

    // Key 100 is published from inside a handler, so it shows up in the log right after hit 2, but
    // it never passed through the queue and is not part of the count of 4.
    EXPECT_EQ(bus.update(), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"key 1", "hit 2", "key 100", "spawned", "key 3"}));
    EXPECT_EQ(bus.pending(), 1u);
    EXPECT_EQ(bus.update(), 1u);
    EXPECT_EQ(log.back(), "from a handler");
    EXPECT_EQ(bus.update(), 0u);
}

TEST_F(DispatcherTest, UpdateOfOneTypeAndClearLeaveTheOthersInOrder)
{
    Zarn::Dispatcher bus;
    bus.on<KeyPressed>(
        [&](const KeyPressed& key) { log.push_back("key " + std::to_string(key.code)); });
    bus.on<Collision>([&](const Collision& hit) { log.push_back("hit " + std::to_string(hit.a)); });
    bus.enqueue(KeyPressed{1});
    bus.enqueue(collision(2, 0));
    bus.enqueue(KeyPressed{3});
    bus.enqueue(collision(4, 0));

    // Takes hits 2 and 4 from between the keys. Keys 1 and 3 are passed over and stay pending.
    EXPECT_EQ(bus.update<Collision>(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"hit 2", "hit 4"}));
    EXPECT_EQ(bus.pending(), 2u);
    // The queue is now key 1, key 3, hit 5; clearing the keys leaves hit 5 as the single pending
    // event.
    bus.enqueue(collision(5, 0));
    bus.clear<KeyPressed>();
    EXPECT_EQ(bus.pending(), 1u);
    EXPECT_EQ(bus.pending<KeyPressed>(), 0u);
    bus.enqueue(KeyPressed{6}); // after the cleared ones: not delivered in their place
    EXPECT_EQ(bus.update(), 2u);
    // If key 6 were matched with the place that key 1 or key 3 had in the order, it would be
    // delivered ahead of hit 5.
    EXPECT_EQ(log, (std::vector<std::string>{"hit 2", "hit 4", "hit 5", "key 6"}));

    bus.enqueue(collision(7, 0));
    bus.enqueue(KeyPressed{8});
    bus.clear();
    EXPECT_EQ(bus.pending(), 0u);
    EXPECT_EQ(bus.update(), 0u);
    EXPECT_EQ(bus.update<KeyPressed>(), 0u);
    EXPECT_EQ(bus.update<Spawned>(), 0u); // a type never used
}

// Many typed updates while another type waits: the entries they pass over
// are dropped as they pile up, and the order still holds.
TEST_F(DispatcherTest, TypedUpdatesKeepTheOrderOverManyEvents)
{
    Zarn::Dispatcher bus;
    std::vector<int> keys;
    bus.on<KeyPressed>([&](const KeyPressed& key) { keys.push_back(key.code); });
    bus.on<Collision>([&](const Collision&) {});
    // This key is queued first and no typed update delivers it, so it waits at the front through
    // the whole loop and must still come out first.
    bus.enqueue(KeyPressed{-1});
    for (int i = 0; i < 1000; ++i) {
        bus.enqueue(collision(i, 0));
        bus.enqueue(KeyPressed{i});
        // True for 0, 10 and so on up to 990, which makes 100 typed updates. Collisions 991 to 999
        // are still queued after the loop, and the clear below removes them.
        if (i % 10 == 0)
            bus.update<Collision>();
    }
    bus.clear<Collision>();
    // The 1000 keys of the loop and the one queued before it.
    EXPECT_EQ(bus.update(), 1001u);
    // Must be an ASSERT, since the loop below indexes the vector up to 1000.
    ASSERT_EQ(keys.size(), 1001u);
    // keys[0] is -1, keys[1] is 0 and keys[1000] is 999.
    for (int i = 0; i < 1001; ++i)
        ASSERT_EQ(keys[i], i - 1);
}

TEST_F(DispatcherTest, AnEventLeftBehindManyTypedDeliveriesKeepsItsPlace)
{
    Zarn::Dispatcher bus;
    std::vector<int> keys;
    bus.on<KeyPressed>([&](const KeyPressed& key) { keys.push_back(key.code); });
    bus.on<Collision>([&](const Collision&) {});
    bus.enqueue(KeyPressed{1});
    for (int i = 0; i < 100; ++i)
        bus.enqueue(collision(i, 0));
    // Enough delivered entries pile up behind the key for the order to be
    // compacted: the key, first of its type, stays.
    EXPECT_EQ(bus.update<Collision>(), 100u);
    // Queued after the compaction, so it must be placed behind key 1 and not at the front of a
    // rebuilt order.
    bus.enqueue(KeyPressed{2});
    EXPECT_EQ(bus.update(), 2u);
    EXPECT_EQ(keys, (std::vector<int>{1, 2}));
}

TEST_F(DispatcherTest, HandlersMayChangeSubscriptionsAndDestroyObjectsDuringDelivery)
{
    // Writes its name when hit, so the log shows which objects were still subscribed and in what
    // order they were called.
    struct Entity : Zarn::Object {
        explicit Entity(std::vector<std::string>& log, std::string name)
            : log(&log), name(std::move(name))
        {}
        void on_hit(const Collision&) { log->push_back(name); }
        std::vector<std::string>* log;
        std::string name;
    };
    Zarn::Dispatcher bus;
    auto first = std::make_unique<Entity>(log, "first");
    auto second = std::make_unique<Entity>(log, "second");
    std::unique_ptr<Entity> third;
    // Declared before the lambda that captures it by reference, and assigned when on returns, so
    // the handler can disconnect itself later.
    Zarn::Connection own;
    bus.on<Collision>(*first, &Entity::on_hit);
    own = bus.on<Collision>([&](const Collision& hit) {
        log.push_back("killer");
        // Only the first event has a equal to 0, so the handler acts on the second entity once and
        // takes the other branch for the events after it.
        if (hit.a == 0) {
            second.reset(); // another handler's object, before its turn
            third = std::make_unique<Entity>(log, "third");
            bus.on<Collision>(*third, &Entity::on_hit); // called in this delivery
        } else {
            first.reset();    // an object whose handler already ran
            own.disconnect(); // its own subscription
        }
    });
    bus.on<Collision>(*second, &Entity::on_hit);

    bus.publish(collision(0, 0));
    // The second entity was subscribed after the killer and is destroyed before its turn, so it is
    // missing. The third joins during the delivery and is still reached.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "killer", "third"}));
    log.clear();
    bus.enqueue(collision(1, 0));
    bus.enqueue(collision(2, 0));
    EXPECT_EQ(bus.update(), 2u);
    // Event 1 reaches first, killer and third, and the killer then removes first and itself. Event
    // 2 was queued before that, yet finds only third, because subscribers are looked up at
    // delivery and not at enqueue.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "killer", "third", "third"}));
    EXPECT_EQ(bus.signal<Collision>().empty(), false);
}

// A handler subscribed while an event is delivered is connected at the end
// of that type's signal, ahead of the delivery: it hears that same event,
// also during an update, and the events after it. One put at the head is
// behind the delivery and hears only the later ones.
TEST_F(DispatcherTest, AHandlerSubscribedDuringADeliveryHearsThatSameEvent)
{
    Zarn::Dispatcher bus;
    std::vector<int> heard;
    bus.on<KeyPressed>([&](const KeyPressed& key) {
        heard.push_back(key.code);
        if (key.code == 1 || key.code == 3) {
            bus.on<KeyPressed>([&heard, code = key.code](const KeyPressed& later) {
                heard.push_back(code * 100 + later.code);
            });
            bus.signal<KeyPressed>().connect_front(
                [&heard](const KeyPressed& later) { heard.push_back(-later.code); });
        }
    });
    bus.publish(KeyPressed{1});
    EXPECT_EQ(heard, (std::vector<int>{1, 101}));
    heard.clear();
    bus.enqueue(KeyPressed{2});
    bus.enqueue(KeyPressed{3});
    EXPECT_EQ(bus.update(), 2u);
    EXPECT_EQ(heard, (std::vector<int>{-2, 2, 102, -3, 3, 103, 303}));
}

TEST_F(DispatcherTest, AHandlerMayDestroyTheDispatcherDuringUpdate)
{
    auto bus = std::make_unique<Zarn::Dispatcher>();
    bus->on<Collision>([&](const Collision& hit) {
        log.push_back("hit " + std::to_string(hit.a));
        if (hit.a == 2)
            bus.reset();
    });
    bus->on<Collision>([&](const Collision&) { log.push_back("after"); });
    for (int i = 1; i <= 4; ++i)
        bus->enqueue(collision(i, 0));
    bus->enqueue(KeyPressed{5});
    // The handler resets the unique_ptr while update is running, so the call goes through a plain
    // pointer. It dangles once the call returns and must not be used again.
    Zarn::Dispatcher* raw = bus.get();
    // Hit 2 counts as delivered although its handler destroyed the bus. Hits 3 and 4 and the key
    // are not delivered.
    EXPECT_EQ(raw->update(), 2u);
    EXPECT_FALSE(bus);
    // "after" appears once: for hit 2 the second handler would have come next, but the bus was
    // gone by then.
    EXPECT_EQ(log, (std::vector<std::string>{"hit 1", "after", "hit 2"}));
    // TearDown: the events left were destroyed with it.
}

// The same during publish and during an update of one type.
TEST_F(DispatcherTest, AHandlerMayDestroyTheDispatcherDuringPublishOrATypedUpdate)
{
    for (const bool typed_update : {false, true}) {
        auto bus = std::make_unique<Zarn::Dispatcher>();
        int calls = 0;
        bus->on<Collision>([&](const Collision&) {
            ++calls;
            bus.reset();
        });
        bus->on<Collision>([&](const Collision&) { ++calls; });
        bus->enqueue(collision(1, 0));
        bus->enqueue(collision(2, 0));
        Zarn::Dispatcher* raw = bus.get();
        // The typed update delivers event 1 and never gets to event 2. In the other pass the
        // published event 3 is delivered at once, while 1 and 2 are still queued and are destroyed
        // with the bus. Either way one handler runs, and the second one is not reached.
        if (typed_update)
            EXPECT_EQ(raw->update<Collision>(), 1u);
        else
            raw->publish(collision(3, 0));
        EXPECT_FALSE(bus);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(DispatcherTest, AHandlerThatThrowsLeavesTheUndeliveredEventsQueued)
{
    Zarn::Dispatcher bus;
    bus.on<Collision>([&](const Collision& hit) {
        log.push_back("hit " + std::to_string(hit.a));
        if (hit.a == 2)
            throw std::runtime_error("bad collision");
    });
    for (int i = 1; i <= 3; ++i)
        bus.enqueue(collision(i, 0));
    EXPECT_THROW(bus.update(), std::runtime_error);
    // Event 2 is used up although its handler threw, so only event 3 is left. A retry therefore
    // goes on with the next event instead of throwing on the same one again.
    EXPECT_EQ(bus.pending(), 1u);
    // One live marker shows that event 2 was also destroyed while the exception was passing
    // through, not just taken off the count.
    EXPECT_EQ(tally.live, 1);
    EXPECT_EQ(bus.update(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"hit 1", "hit 2", "hit 3"}));

    bus.enqueue(collision(2, 0));
    bus.enqueue(collision(4, 0));
    // The same rule for a typed update: 2 is consumed by the throw, 4 stays queued until the
    // clear.
    EXPECT_THROW(bus.update<Collision>(), std::runtime_error);
    EXPECT_EQ(bus.pending<Collision>(), 1u);
    bus.clear();
}

// Moving an event out of the queue can throw too: the event, its place and
// the count stay, for update() and update<E>() alike.
TEST_F(DispatcherTest, AnEventWhoseMoveOutThrowsStaysEnqueuedInItsPlace)
{
    Zarn::Dispatcher bus;
    bool fail = false;
    std::vector<int> seen;
    bus.on<Fragile>([&](const Fragile& event) { seen.push_back(event.marker.value()); });
    bus.on<KeyPressed>([&](const KeyPressed& key) { seen.push_back(key.code); });
    bus.enqueue(Fragile(tally, 1, fail));
    bus.enqueue(KeyPressed{2});
    bus.enqueue(Fragile(tally, 3, fail));
    fail = true;
    EXPECT_THROW(bus.update(), std::runtime_error);
    EXPECT_EQ(bus.pending(), 3u);
    EXPECT_THROW(bus.update<Fragile>(), std::runtime_error);
    EXPECT_EQ(bus.pending(), 3u);
    EXPECT_EQ(bus.pending<Fragile>(), 2u);
    EXPECT_EQ(tally.live, 2);
    fail = false;
    EXPECT_EQ(bus.update(), 3u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(bus.pending(), 0u);
}

// The program's first event type and the library's share a number; each
// keeps its own channel, and neither is taken for the other.
TEST_F(DispatcherTest, ALibraryThatNumbersTypesOnItsOwnGetsChannelsOfItsOwn)
{
    Zarn::Dispatcher bus;
    std::vector<int> keys;
    bus.on<KeyPressed>([&](const KeyPressed& key) { keys.push_back(key.code); });
    int library_sum = 0;
    library_subscribe(bus, &library_sum);
    bus.publish(KeyPressed{1});
    library_publish(bus, 2);
    bus.enqueue(KeyPressed{3});
    // One of the two is key 3. The other was queued by library_publish, as nothing else here
    // enqueues.
    EXPECT_EQ(bus.pending(), 2u);
    EXPECT_EQ(bus.update(), 2u);
    // Neither 2 nor 20 shows up among the keys, and the sum below has no 1 or 3 in it, so no event
    // crossed over in either direction.
    EXPECT_EQ(keys, (std::vector<int>{1, 3}));
    EXPECT_EQ(library_sum, 2 + 20);
    bus.clear();
}

// With every number the program gave taken on this bus, both of the
// library's types collide; each still finds its own channel.
TEST_F(DispatcherTest, TwoLibraryTypesThatCollideKeepTheirOwnChannels)
{
    Zarn::Dispatcher bus;
    int program_events = 0;
    // The three program types are subscribed before the library touches the bus, so their numbers
    // are already taken when its types arrive.
    bus.on<KeyPressed>([&](const KeyPressed&) { ++program_events; });
    bus.on<Collision>([&](const Collision&) { ++program_events; });
    bus.on<Spawned>([&](const Spawned&) { ++program_events; });
    int sum = 0;
    long other_sum = 0;
    library_subscribe_both(bus, &sum, &other_sum);
    library_publish_both(bus, 3, 5);
    library_publish_both(bus, 4, 7);
    EXPECT_EQ(sum, 3 + 4);
    // The second type's values count double, so the expected sums are 7 and 24. An event sent to
    // the wrong channel would change at least one of them or the program's counter.
    EXPECT_EQ(other_sum, 2 * (5 + 7));
    EXPECT_EQ(program_events, 0);
}

TEST_F(DispatcherTest, EventsAreMovedInAndOut)
{
    Zarn::Dispatcher bus;
    int seen = 0;
    bus.on<Collision>([&](const Collision& hit) { seen = hit.marker.value(); });
    Collision kept = collision(9, 0);
    bus.enqueue(kept);             // copied
    bus.enqueue(collision(10, 0)); // moved
    EXPECT_EQ(tally.copies, 1);
    // Delivery hands the queued event to the handler by reference; the copy count checked below
    // must not grow.
    bus.update();
    EXPECT_EQ(seen, 10);
    EXPECT_EQ(tally.copies, 1);
    // The one marker left belongs to kept, which lives until the end of the test body. Both queued
    // events are already destroyed.
    EXPECT_EQ(tally.live, 1);
}

} // namespace
