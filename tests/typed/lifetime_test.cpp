// Lifetimes that loop back: slots whose callables or bound values own the
// object they are tied to, and signals that end while their own slots'
// destructors reach back into them. Every operator new of the process is
// counted, so each case also proves that every node, callable, control block
// and object it made is freed exactly once.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include "../support/live_blocks.h"

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

using zarn_test::live_blocks;

namespace {

using Window = struct Window;
using Owner = std::shared_ptr<Window>;
// Declared ahead because Window names it in a method signature, while its own members need the
// complete Window.
struct Reference;

// Counts live and destroyed objects apart: a live count of zero alone could not show that an
// object was destroyed once. Copying is deleted, so no uncounted Window can appear.
struct Window : Zarn::Object {
    static inline int live = 0;
    static inline int destroyed = 0;

    Window() { ++live; }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() override
    {
        --live;
        ++destroyed;
    }

    // The hook may end the connection whose slot owns this window, so the call is counted first
    // and no member is touched after the hook returns.
    void on()
    {
        ++calls;
        if (hook)
            hook();
    }
    // The Owner is the value bound to the slot, passed as the second argument. It is ignored,
    // since the bound value is there to own the window, not to be used.
    void take(int, const Owner&) { on(); }
    void take_reference(int, const Reference&) { on(); }

    int calls = 0;
    std::function<void()> hook;
    // Dies with the window. A slot connected here that also owns the window closes a loop: window,
    // signal, slot, window.
    Zarn::Signal<void(int)> own_signal;
};

// A counted reference to a managed Zarn::Object, as a program's own handle
// to one keeps it.
struct Reference {
    // Takes one reference, which the destructor gives back; a copy takes its own. The pointer is
    // used unchecked, so it must not be null.
    explicit Reference(Window* window) : window(window) { window->reference(); }
    Reference(const Reference& other) : window(other.window) { window->reference(); }
    Reference& operator=(const Reference&) = delete;
    ~Reference() { window->unreference(); }
    Window* window;
};

// One way for a slot to own the object it is tied to. The slot it makes
// holds the only owner of the object once the case lets go of its own.
struct Ownership {
    const char* name;
    bool signal_in_object; // the slot is connected to the object's own signal
    // Must leave the returned slot owning the window through the given owner, as run_case drops
    // its own right after the call.
    Zarn::Slot<void(int)> (*make)(const Owner&);
    // The object is managed and owned through its Zarn references; the
    // shared_ptr that make() gets owns nothing.
    bool managed = false;
};

// 13 ownerships, each run with the 7 endings below, make 91 cases.
const Ownership ownerships[] = {
    {"TrackedCallableOwnsObject", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         return Zarn::track(*w, [w](int) { w->on(); });
     }},
    {"BoundValueOwnsObject", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         return Zarn::bind(Zarn::slot(*w, &Window::take), w);
     }},
    {"BoundValueOwnsObjectOfTrackedCallable", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         return Zarn::bind(Zarn::track(*w, [](int, const Owner& o) { o->on(); }), w);
     }},
    {"RetypeOverOwningSlot", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         return Zarn::retype<void(int)>(Zarn::track(*w, [w](long) { w->on(); }));
     }},
    {"ConvertedOwningSlot", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         // The inner slot is a named handle that goes away on return, so the converted slot must
         // keep the inner one alive by itself.
         Zarn::Slot<void(short)> inner = Zarn::track(*w, [w](short) { w->on(); });
         return inner;
     }},
    {"HideOverOwningSlot", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         return Zarn::hide<int>(Zarn::track(*w, [w] { w->on(); }));
     }},
    {"ChainBindHideOverOwningSlot", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         // Two adaptors deep: bind appends 0 to the emitted int, hide drops both, and the
         // innermost callable, which owns the window, is called without arguments.
         return Zarn::bind(Zarn::hide<int, int>(Zarn::track(*w, [w] { w->on(); })), 0);
     }},
    {"WeakSlotUnderOwningBind", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         // The inner slot only watches the window. It stays callable because the outer bind holds
         // the shared_ptr.
         return Zarn::bind(Zarn::slot(std::weak_ptr<Window>(w), &Window::take), w);
     }},
    {"ObjectOwnsTheSignal", true,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         return Zarn::track(*w, [w](int) { w->on(); });
     }},
    {"ObjectOwnsTheSignalThroughBind", true,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         return Zarn::bind(Zarn::slot(*w, &Window::take), w);
     }},
    {"TrackedCallableHoldsTheLastReferenceOfAManagedObject", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         const Reference reference(w.get());
         return Zarn::track(*w, [reference](int) { reference.window->on(); });
     },
     true},
    {"BoundValueHoldsTheLastReferenceOfAManagedObject", false,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         return Zarn::bind(Zarn::slot(*w, &Window::take_reference), Reference(w.get()));
     },
     true},
    {"ManagedObjectOwnsTheSignal", true,
     [](const Owner& w) -> Zarn::Slot<void(int)> {
         const Reference reference(w.get());
         return Zarn::track(*w, [reference](int) { reference.window->on(); });
     },
     true},
};

enum class Ending {
    Disconnect,
    Clear,
    DestroySignal,
    DropLastSlotHandle,
    SelfDisconnectDuringEmission,
    SelfClearDuringEmission,
    SelfDestroySignalDuringEmission,
};

const std::pair<Ending, const char*> endings[] = {
    {Ending::Disconnect, "Disconnect"},
    {Ending::Clear, "Clear"},
    {Ending::DestroySignal, "DestroySignal"},
    {Ending::DropLastSlotHandle, "DropLastSlotHandle"},
    {Ending::SelfDisconnectDuringEmission, "SelfDisconnectDuringEmission"},
    {Ending::SelfClearDuringEmission, "SelfClearDuringEmission"},
    {Ending::SelfDestroySignalDuringEmission, "SelfDestroySignalDuringEmission"},
};

// Makes the window, hands its ownership to a slot, connects that slot, then ends it in the given
// way. The checks at the end are the same for all combinations.
void run_case(const Ownership& ownership, Ending ending)
{
    Window::live = 0;
    Window::destroyed = 0;
    // Read before the inner scope opens and compared after it closes, so that the locals of the
    // case are freed as well.
    const long blocks_before = live_blocks;
    {
        auto outside = std::make_unique<Zarn::Signal<void(int)>>();
        Zarn::Connection connection;

        Owner owner;
        if (ownership.managed) {
            auto* managed = new Window;
            managed->set_manage();
            // The deleter does nothing: a managed object is freed when its last Zarn reference is
            // dropped, and a deleting shared_ptr would free it a second time.
            owner = Owner(managed, [](Window*) {});
        } else {
            owner = std::make_shared<Window>();
        }
        Window* window = owner.get();
        // For the window's own signal this pointer is valid only as long as the window lives, so
        // it must not be used once the ending has run.
        Zarn::Signal<void(int)>* signal =
            ownership.signal_in_object ? &window->own_signal : outside.get();
        auto destroy_signal = [&] {
            // A member cannot be destroyed ahead of its object, so the signal is moved out,
            // connections included, and the new one is destroyed. That frees the slot and with it
            // the window, which is why window is not used afterwards.
            if (ownership.signal_in_object) {
                auto taken =
                    std::make_unique<Zarn::Signal<void(int)>>(std::move(window->own_signal));
                taken.reset();
            } else {
                outside.reset();
            }
        };
        switch (ending) {
        case Ending::SelfDisconnectDuringEmission:
            // Captured by reference because the connection is still empty here; it is filled in
            // before the emission that runs this hook.
            window->hook = [&connection] { connection.disconnect(); };
            break;
        case Ending::SelfClearDuringEmission:
            window->hook = [signal] { signal->clear(); };
            break;
        case Ending::SelfDestroySignalDuringEmission:
            window->hook = destroy_signal;
            break;
        default:
            break;
        }

        Zarn::Slot<void(int)> slot = ownership.make(owner);
        ASSERT_TRUE(slot.connected());
        // From here on the window lives only through the slot. The raw window pointer does not
        // keep it.
        owner.reset();
        ASSERT_EQ(Window::live, 1) << "the slot owns the object";
        // The excluded ending never connects, so the local handle stays the sole holder of the
        // slot and dropping it must free everything.
        if (ending != Ending::DropLastSlotHandle) {
            connection = signal->connect(slot);
            // Without this the local handle would keep the slot and its window alive past the
            // ending, and the live count below would be 1.
            slot = {};
            ASSERT_TRUE(connection.connected());
        }

        switch (ending) {
        case Ending::Disconnect:
            connection.disconnect();
            break;
        case Ending::Clear:
            // When the signal is the window's own, clearing it destroys the window, and so the
            // signal itself, while clear is still running.
            signal->clear();
            break;
        case Ending::DestroySignal:
            destroy_signal();
            break;
        case Ending::DropLastSlotHandle:
            slot = {};
            break;
        // The emission calls on(), whose hook ends the connection from inside the slot being
        // called. The window may die only after that call has returned.
        case Ending::SelfDisconnectDuringEmission:
        case Ending::SelfClearDuringEmission:
        case Ending::SelfDestroySignalDuringEmission:
            (*signal)(1);
            break;
        }

        EXPECT_EQ(Window::live, 0);
        EXPECT_EQ(Window::destroyed, 1) << "each object is destroyed exactly once";
        EXPECT_FALSE(connection.connected());
    }
    EXPECT_EQ(live_blocks, blocks_before) << "every node and block is freed";
}

// {what owns what} x {how the connection ends}.
TEST(OwningSlots, EveryOwnershipEndsEveryWayFreeingEachNodeAndObjectOnce)
{
    for (const Ownership& ownership : ownerships) {
        for (const auto& [ending, ending_name] : endings) {
            // Names the failing combination. An ASSERT inside run_case returns from that function
            // alone, so the remaining combinations still run.
            SCOPED_TRACE(std::string(ownership.name) + " x " + ending_name);
            run_case(ownership, ending);
        }
    }
}

// A callable that runs an action when it is destroyed, and records its calls.
struct OnDestroy {
    explicit OnDestroy(std::function<void()> action, std::vector<int>* calls = nullptr, int id = 0)
        : action(std::move(action)), calls(calls), id(id)
    {}
    OnDestroy(const OnDestroy& other) = default;
    // Takes the action out of the source, since a moved-from std::function is not guaranteed to be
    // empty. If it kept the action, each temporary on the way into a slot would run it too.
    OnDestroy(OnDestroy&& other) noexcept
        : action(std::exchange(other.action, {})), calls(other.calls), id(other.id)
    {}
    OnDestroy& operator=(const OnDestroy&) = delete;
    ~OnDestroy()
    {
        if (action)
            action();
    }
    void operator()(int) const
    {
        if (calls)
            calls->push_back(id);
    }

    std::function<void()> action;
    std::vector<int>* calls;
    int id;
};

class DyingSignal : public ::testing::Test {
protected:
    void SetUp() override { blocks_before = live_blocks; }
    void TearDown() override
    {
        // Swapping with a temporary frees the vector's storage. A plain clear() would keep the
        // capacity allocated and be counted as a leak.
        std::vector<Zarn::Connection>().swap(added);
        std::vector<int>().swap(calls);
        EXPECT_EQ(live_blocks, blocks_before) << "nothing leaks";
    }

    long blocks_before = 0;
    std::vector<int> calls;
    std::vector<Zarn::Connection> added;
};

TEST_F(DyingSignal, ACallableDestructorGetsAnEmptyConnection)
{
    {
        auto signal = std::make_unique<Zarn::Signal<void(int)>>();
        // The callable's destructor needs the address while the signal is being destroyed, when
        // the unique_ptr's reset has already made it null.
        Zarn::Signal<void(int)>* dying = signal.get();
        signal->connect(
            OnDestroy([&] { added.push_back(dying->connect(OnDestroy({}, &calls, 9))); }));
        signal.reset();
    }
    // The destructor did run, once, and its connect returned normally, but with a connection that
    // was refused.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(added[0].connected());
}

// Each refused callable's destructor connects again, a few times over.
struct Reconnector {
    Zarn::Signal<void(int)>* signal;
    std::vector<Zarn::Connection>* added;
    int depth;
    bool armed = true;

    Reconnector(Zarn::Signal<void(int)>* signal, std::vector<Zarn::Connection>* added, int depth)
        : signal(signal), added(added), depth(depth)
    {}
    Reconnector(const Reconnector& other) = default;
    // Disarms the source, so a callable moved several times reconnects once and the number of
    // connections depends on depth alone.
    Reconnector(Reconnector&& other) noexcept
        : signal(other.signal), added(other.added), depth(other.depth),
          armed(std::exchange(other.armed, false))
    {}
    Reconnector& operator=(const Reconnector&) = delete;
    ~Reconnector()
    {
        // Each destructor tries to connect a successor with a depth one lower, whose refusal runs
        // the next destructor; depth 0 ends the chain.
        if (armed && depth > 0)
            added->push_back(signal->connect(Reconnector(signal, added, depth - 1)));
    }
    void operator()(int) const {}
};

TEST_F(DyingSignal, DestructorsThatConnectAgainAndAgainLeakNothing)
{
    {
        Zarn::Signal<void(int)> signal;
        signal.connect(Reconnector(&signal, &added, 5));
    }
    // One refused connection for each of the depths 5, 4, 3, 2 and 1.
    EXPECT_EQ(added.size(), 5u);
    for (const Zarn::Connection& connection : added)
        EXPECT_FALSE(connection.connected());
}

TEST_F(DyingSignal, NothingAddedWhileItEndsIsCalledByTheRunningEmission)
{
    {
        auto signal = std::make_unique<Zarn::Signal<void(int)>>();
        Zarn::Signal<void(int)>* dying = signal.get();
        // Destroys the signal from its first slot, while the emission still has the two slots
        // below ahead of it.
        signal->connect([&](int) { signal.reset(); });
        signal->connect(
            OnDestroy([&] { added.push_back(dying->connect(OnDestroy({}, &calls, 2))); }));
        signal->connect(OnDestroy({}, &calls, 3));
        (*signal)(0);
        EXPECT_EQ(signal, nullptr);
    }
    // Neither the slot with id 3, connected before the emission, nor the one with id 2, added
    // during the destruction, may be called.
    EXPECT_EQ(calls, std::vector<int>{});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(added[0].connected());
}

TEST_F(DyingSignal, ASecondSignalEndingInsideTheFirstCannotConnectToIt)
{
    {
        auto first = std::make_unique<Zarn::Signal<void(int)>>();
        Zarn::Signal<void(int)>* dying = first.get();
        auto second = std::make_shared<Zarn::Signal<void(int)>>();
        second->connect(
            OnDestroy([&] { added.push_back(dying->connect(OnDestroy({}, &calls, 1))); }));
        // The first signal's callable is the second signal's only owner.
        first->connect([second](int) {});
        second.reset();
        // Destroying the first signal frees its callable, which destroys the second signal, whose
        // own callable then tries to connect to the first, still in the middle of its destructor.
        first.reset();
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(added[0].connected());
    EXPECT_EQ(calls, std::vector<int>{});
}

// A signal that is only cleared stays open: what its slots' destructors
// connect while it clears belongs to it afterwards.
TEST_F(DyingSignal, AClearedSignalStillTakesConnections)
{
    Zarn::Signal<void(int)> signal;
    signal.connect(OnDestroy([&] { added.push_back(signal.connect(OnDestroy({}, &calls, 4))); }));
    signal.clear();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].connected());
    // The clear removed the old slot but not the one its destructor added, so this emission
    // records the 4.
    signal(0);
    EXPECT_EQ(calls, std::vector<int>{4});
    // The remaining callable has an empty action, so this clear adds nothing and the signal ends
    // empty.
    signal.clear();
}

// An object's death: whatever user code it runs (a tracked callable's or a
// bound value's destructor that emits) finds every slot tied to the object
// dead already, in whichever form it was connected, and whichever of them
// was connected first.

struct Gadget : Zarn::Object {
    explicit Gadget(std::vector<std::string>& log) : log(&log) {}
    void show(int) { log->push_back(name); }
    void show_plain() { log->push_back(name); }
    void show_with(int, int) { log->push_back(name); }
    void show_holding(int, const OnDestroy&) { log->push_back(name); }
    std::string name = std::string(64, 'g'); // on the heap: ASan sees a read after its death
    std::vector<std::string>* log;
};

struct TiedForm {
    const char* name;
    void (*connect)(Zarn::Signal<void(int)>&, Gadget&);
};

const TiedForm tied_forms[] = {
    {"method", [](auto& s, Gadget& g) { s.connect(g, &Gadget::show); }},
    {"method by pointer", [](auto& s, Gadget& g) { s.connect(&g, &Gadget::show); }},
    {"compile-time method", [](auto& s, Gadget& g) { s.template connect<&Gadget::show>(g); }},
    {"grouped method", [](auto& s, Gadget& g) { s.connect(Zarn::group(1), g, &Gadget::show); }},
    {"front method", [](auto& s, Gadget& g) { s.connect_front(g, &Gadget::show); }},
    {"once method", [](auto& s, Gadget& g) { s.connect_once(g, &Gadget::show); }},
    {"tracked lambda",
     [](auto& s, Gadget& g) { s.connect(Zarn::track(g, [&g](int) { g.show(0); })); }},
    {"bound method",
     [](auto& s, Gadget& g) { s.connect(Zarn::bind(Zarn::slot(g, &Gadget::show_with), 1)); }},
    {"hidden method",
     [](auto& s, Gadget& g) { s.connect(Zarn::hide<int>(Zarn::slot(g, &Gadget::show_plain))); }},
};

// The user code that the death runs: a destructor that emits the signal, or
// calls a slot of the object that it holds the only handle to.
struct Trigger {
    const char* name;
    void (*connect)(Zarn::Signal<void(int)>&, Gadget&);
};

const Trigger triggers[] = {
    {"tracked callable's destructor",
     [](auto& s, Gadget& g) { s.connect(Zarn::track(g, OnDestroy([&s] { s(7); }))); }},
    {"bound value's destructor",
     [](auto& s, Gadget& g) {
         s.connect(Zarn::bind(Zarn::slot(g, &Gadget::show_holding), OnDestroy([&s] { s(7); })));
     }},
    {"once tracked callable's destructor",
     [](auto& s, Gadget& g) { s.connect_once(Zarn::track(g, OnDestroy([&s] { s(7); }))); }},
    {"tracked callable's destructor calling a slot handle",
     [](auto& s, Gadget& g) {
         Zarn::Slot<void(int)> handle = Zarn::slot(g, &Gadget::show);
         s.connect(Zarn::track(g, OnDestroy([&s, handle] {
                                   handle(8);
                                   s(7);
                               })));
     }},
};

// {how the object's slot is tied} x {what user code the death runs} x
// {which of the two was tied first} x {death or disconnect_all}.
TEST(ObjectDeath, UserCodeItRunsReachesNoSlotOfTheObject)
{
    for (bool dies : {true, false}) {
        for (const TiedForm& form : tied_forms) {
            for (const Trigger& trigger : triggers) {
                for (bool tied_first : {true, false}) {
                    SCOPED_TRACE(std::string(dies ? "death, " : "disconnect_all, ") + form.name +
                                 ", " + trigger.name +
                                 (tied_first ? ", tied first" : ", tied last"));
                    const long blocks_before = live_blocks;
                    {
                        std::vector<std::string> log;
                        Zarn::Signal<void(int)> signal;
                        signal.connect([&](int value) { log.push_back(std::to_string(value)); });
                        auto gadget = std::make_unique<Gadget>(log);
                        if (tied_first)
                            form.connect(signal, *gadget);
                        trigger.connect(signal, *gadget);
                        if (!tied_first)
                            form.connect(signal, *gadget);
                        ASSERT_EQ(signal.size(), 3u);
                        if (dies)
                            gadget.reset();
                        else
                            Zarn::disconnect_all(*gadget);
                        EXPECT_EQ(log, std::vector<std::string>{"7"})
                            << "the destructor's emission reaches the one untied slot alone";
                        EXPECT_EQ(signal.size(), 1u);
                    }
                    EXPECT_EQ(live_blocks, blocks_before) << "every node and block is freed";
                }
            }
        }
    }
}

// A handle assigned anew while the slot of the connection it held owns the
// very object that holds the handle: the new connection is stored before the
// old one breaks, so the old slot's release destroys a holder that holds the
// new connection, which breaks with it; nothing is written into the freed
// holder, and nothing leaks.
struct Holder {
    static inline int live = 0;
    Holder() { ++live; }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { --live; }
    Zarn::ScopedConnection sub;
    Zarn::ScopedConnections bag;
};

struct Reassignment {
    const char* name;
    void (*first)(Holder&, Zarn::Connection);
    void (*again)(Holder&, Zarn::Connection);
};

const Reassignment reassignments[] = {
    {"ScopedConnection = Connection", [](Holder& h, Zarn::Connection c) { h.sub = c; },
     [](Holder& h, Zarn::Connection c) { h.sub = c; }},
    {"ScopedConnection = ScopedConnection&&",
     [](Holder& h, Zarn::Connection c) { h.sub = Zarn::ScopedConnection(c); },
     [](Holder& h, Zarn::Connection c) { h.sub = Zarn::ScopedConnection(c); }},
    {"ScopedConnections = ScopedConnections&&", [](Holder& h, Zarn::Connection c) { h.bag += c; },
     [](Holder& h, Zarn::Connection c) {
         Zarn::ScopedConnections other;
         other += c;
         h.bag = std::move(other);
     }},
};

TEST(ScopedAssignment, AnOldSlotThatOwnsTheHolderDestroysItAfterTheNewConnectionIsStored)
{
    for (const Reassignment& reassignment : reassignments) {
        SCOPED_TRACE(reassignment.name);
        const long blocks_before = live_blocks;
        {
            Zarn::Signal<void()> first;
            Zarn::Signal<void()> second;
            auto holder = std::make_shared<Holder>(); // nothing else keeps its memory
            Holder* raw = holder.get();
            reassignment.first(*raw, first.connect([holder] {}));
            holder.reset();
            ASSERT_EQ(Holder::live, 1) << "the first slot owns the holder";
            int calls = 0;
            reassignment.again(*raw, second.connect([&calls] { ++calls; }));
            EXPECT_EQ(Holder::live, 0);
            EXPECT_TRUE(first.empty());
            EXPECT_TRUE(second.empty()) << "the holder broke the new connection as it went";
            second();
            EXPECT_EQ(calls, 0);
        }
        EXPECT_EQ(live_blocks, blocks_before) << "every node and block is freed";
    }
}

// The connection an assignment breaks leaves the list of its slot, which
// lives on (a handle shares it) and is connected and let go again.
TEST(ScopedAssignment, TheConnectionItBreaksLeavesItsSlotsList)
{
    for (const Reassignment& reassignment : reassignments) {
        SCOPED_TRACE(reassignment.name);
        const long blocks_before = live_blocks;
        {
            Zarn::Signal<void()> signal;
            int calls = 0;
            Zarn::Slot<void()> kept = Zarn::slot([&calls] { ++calls; });
            Holder holder;
            reassignment.first(holder, signal.connect(kept));
            reassignment.again(holder, signal.connect([] {}));
            EXPECT_EQ(signal.size(), 1u);
            Zarn::Connection again = signal.connect(kept);
            Zarn::Connection more = signal.connect(kept);
            again.disconnect();
            signal();
            EXPECT_EQ(calls, 1);
            kept = {};
            signal.clear();
        }
        EXPECT_EQ(live_blocks, blocks_before) << "every node and block is freed";
    }
}

// A trackable object owned by a shared_ptr whose destructor emits: its weak
// method slot finds the object expired, and dies leaving the object's list
// at once; the object's death, right after, then meets no freed slot.
struct Emitter : Zarn::Object {
    ~Emitter() override { (*signal)(1); }
    void on(int) { ++calls; }
    Zarn::Signal<void(int)>* signal = nullptr;
    int calls = 0;
};

TEST(ObjectDeath, AWeakMethodSlotThatFindsItsObjectExpiredInItsDestructorLeavesItsList)
{
    const long blocks_before = live_blocks;
    {
        Zarn::Signal<void(int)> signal;
        auto emitter = std::make_shared<Emitter>();
        emitter->signal = &signal;
        signal.connect(emitter, &Emitter::on);
        signal.connect(std::weak_ptr<Emitter>(emitter), &Emitter::on);
        signal(0);
        ASSERT_EQ(emitter->calls, 2);
        emitter.reset();
        EXPECT_TRUE(signal.empty());
    }
    EXPECT_EQ(live_blocks, blocks_before) << "every node and block is freed";
}

} // namespace
