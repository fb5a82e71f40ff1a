// Disconnecting by object: every form of slot that calls into an object, of
// a plain class and of a trackable one, found by the object (by reference,
// pointer or smart pointer) and by object and method, from outside and from
// inside an emission. The heap's live blocks show that what is broken is
// freed and nothing else is.
#include "../support/live_blocks.h"

#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using zarn_test::live_blocks;

// An empty base adds no tracking, so View<NoBase> has the same methods as View<Zarn::Object> and
// differs in trackability alone.
struct NoBase {};

// Its long sits ahead of Listener in View, so the Listener part starts at a nonzero offset even
// when the first base is empty. Without it, a slot on Listener::hear could hold the same address
// as the whole object, and the lookup through a base would prove nothing.
struct Padding {
    long pad = 0;
};

// A second base, away from the start of the object.
struct Listener {
    std::vector<int>* heard;
    void hear(int) { heard->push_back(14); }
};

// The one body serves both the plain and the trackable case. Its methods append distinct codes
// from 10 to 15 to the caller's vector, except with_extra, which appends its second argument, and
// the const char* overload of picked, which is there to make &V::picked ambiguous unless a
// signature selects one.
template <class Base>
struct View : Base, Padding, Listener {
    // Inside the initialisers `log` is the parameter, not the member, so both pointers refer to
    // the caller's vector, which has to outlive the view's calls.
    explicit View(std::vector<int>& log) : Listener{&log}, log(&log) {}
    void first(int) { log->push_back(10); }
    void peek(int) const { log->push_back(11); }
    void widen(long) { log->push_back(12); }
    void with_extra(int, int extra) { log->push_back(extra); }
    void picked(int) { log->push_back(13); }
    void picked(const char*) {}
    void other(int) { log->push_back(15); }
    std::vector<int>* log;
};

using Plain = View<NoBase>;
using Tracked = View<Zarn::Object>;

using Signal = Zarn::Signal<void(int)>;

// One row of the table that both test templates walk: a way to connect, which object it connects
// to, and how to break it by method.
template <class V>
struct Form {
    // More than a label: breaks_every_form_by_object searches it for "once" to decide what to
    // expect, so a one-shot form must contain that word and no other form may.
    const char* name;
    // Connects to `view` or, for the smart-pointer forms, to `*owned`.
    std::function<Zarn::Connection(Signal&, V& view, std::shared_ptr<V>& owned)> connect;
    // True when `connect` ignores `view` and uses `*owned`. The tests pick the object to
    // disconnect by this flag, so a wrong value makes them look for an object that has no slot.
    bool on_owned;
    // disconnect(object, method) for the method it calls; null for callables.
    std::function<std::size_t(Signal&, V&)> by_method;
};

// Builds the rows afresh for V. The third parameter of the connecting lambdas is `auto&`, which
// stands for the shared_ptr<V> in the signature of Form::connect.
template <class V>
std::vector<Form<V>> forms()
{
    // The same method is named once through a reference and once through a pointer; the rows share
    // these two so that both overloads of disconnect get used.
    auto first = [](Signal& s, V& v) { return s.disconnect(v, &V::first); };
    auto first_by_pointer = [](Signal& s, V& v) { return s.disconnect(&v, &V::first); };
    std::vector<Form<V>> made = {
        {"slot(view, &V::m)", [](Signal& s, V& v, auto&) { return s.connect(Zarn::slot(v, &V::first)); }, false, first},
        {"slot(&view, &V::m)", [](Signal& s, V& v, auto&) { return s.connect(Zarn::slot(&v, &V::first)); }, false, first_by_pointer},
        {"connect(view, &V::m)", [](Signal& s, V& v, auto&) { return s.connect(v, &V::first); }, false, first},
        {"connect(&view, &V::m), a const method", [](Signal& s, V& v, auto&) { return s.connect(&v, &V::peek); }, false,
         [](Signal& s, V& v) { return s.disconnect(v, &V::peek); }},
        {"connect<&V::m>(view)", [](Signal& s, V& v, auto&) { return s.template connect<&V::first>(v); }, false, first_by_pointer},
        {"slot<&V::m>(&view), another signature", [](Signal& s, V& v, auto&) { return s.connect(Zarn::slot<&V::widen>(&v)); }, false,
         [](Signal& s, V& v) { return s.disconnect(v, &V::widen); }},
        {"connect(view, &Base::m), a base away from the start", [](Signal& s, V& v, auto&) { return s.connect(v, &Listener::hear); }, false,
         [](Signal& s, V& v) { return s.disconnect(v, &Listener::hear); }},
        {"slot<void(int)>(view, &V::overloaded)", [](Signal& s, V& v, auto&) { return s.connect(Zarn::slot<void(int)>(v, &V::picked)); }, false,
         [](Signal& s, V& v) { return s.disconnect(v, &V::picked); }},
        {"connect(view, &V::overloaded)", [](Signal& s, V& v, auto&) { return s.connect(v, &V::picked); }, false,
         [](Signal& s, V& v) { return s.disconnect(&v, &V::picked); }},
        {"connect_once(view, &V::m)", [](Signal& s, V& v, auto&) { return s.connect_once(v, &V::first); }, false, first},
        {"bind over slot(view, &V::m)", [](Signal& s, V& v, auto&) { return s.connect(Zarn::bind(Zarn::slot(v, &V::with_extra), 40)); }, false,
         [](Signal& s, V& v) { return s.disconnect(v, &V::with_extra); }},
        {"bind over hide over slot(view, &V::m)", [](Signal& s, V& v, auto&) { return s.connect(Zarn::bind(Zarn::hide<int>(Zarn::slot(v, &V::first)), 50)); }, false, first},
        {"retype over slot(view, &V::m)", [](Signal& s, V& v, auto&) { return s.connect(Zarn::retype<void(short)>(Zarn::slot(v, &V::widen))); }, false,
         [](Signal& s, V& v) { return s.disconnect(v, &V::widen); }},
        {"slot(shared_ptr, &V::m)", [](Signal& s, V&, auto& o) { return s.connect(Zarn::slot(o, &V::first)); }, true, first},
        {"slot(weak_ptr, &V::m)", [](Signal& s, V&, auto& o) { return s.connect(std::weak_ptr<V>(o), &V::first); }, true, first_by_pointer},
        {"connect<&V::m>(shared_ptr)", [](Signal& s, V&, auto& o) { return s.template connect<&V::first>(o); }, true, first},
        {"connect_once(shared_ptr, &V::m)", [](Signal& s, V&, auto& o) { return s.connect_once(o, &V::first); }, true, first},
        {"track(shared_ptr, &V::m)", [](Signal& s, V&, auto& o) { return s.connect(Zarn::track(o, &V::first)); }, true, first},
        {"track(shared_ptr, f)", [](Signal& s, V&, auto& o) { return s.connect(Zarn::track(o, [](int) {})); }, true, nullptr},
        {"track(weak_ptr, f)", [](Signal& s, V&, auto& o) { return s.connect(Zarn::track(std::weak_ptr<V>(o), [](int) {})); }, true, nullptr},
        {"retype over track(weak_ptr, f)", [](Signal& s, V&, auto& o) { return s.connect(Zarn::retype<void(int)>(Zarn::track<void(long)>(std::weak_ptr<V>(o), [](long) {}))); }, true, nullptr},
    };
    // For a plain V this branch is discarded at compile time, so tracking the view itself is
    // instantiated for trackable types alone.
    if constexpr (Zarn::detail::is_trackable_v<V>) {
        // The slot runs a lambda, so there is no method to name and by_method stays null; the test
        // by method skips such rows.
        made.push_back({"track(view, f)", [](Signal& s, V& v, auto&) { return s.connect(Zarn::track(v, [](int) {})); }, false, nullptr});
        made.push_back({"track<void(int)>(&view, &V::overloaded)", [](Signal& s, V& v, auto&) { return s.connect(Zarn::track<void(int)>(&v, &V::picked)); }, false,
                        [](Signal& s, V& v) { return s.disconnect(v, &V::picked); }});
        // The lambda takes two ints while the signal passes one; bind supplies the other.
        made.push_back({"bind over track(view, f)", [](Signal& s, V& v, auto&) { return s.connect(Zarn::bind(Zarn::track(v, [](int, int) {}), 1)); }, false, nullptr});
    }
    return made;
}

enum class Where { Outside, Inside };

// Runs the action from outside, or from the first slot of an emission.
void run(Signal& signal, Where where, const std::function<void()>& action)
{
    // The emission comes after the action, so the slots that are left still run, and a one-shot
    // bystander breaks here just as it does in the inside case.
    if (where == Where::Outside) {
        action();
        signal(1);
        return;
    }
    // std::exchange returns the old value, so the action runs on the trigger's first call and is
    // skipped on a later one. Connecting at the front places the trigger ahead of the slots under
    // test, which are therefore broken before the emission reaches them.
    bool fired = false;
    Zarn::Connection trigger = signal.connect_front([&](int) {
        if (!std::exchange(fired, true))
            action();
    });
    signal(1);
    // The trigger's lambda refers to locals of this function, so it must not outlive the call.
    // Removing it also keeps it out of the size and block counts that the caller checks.
    trigger.disconnect();
}

// Connects two objects in the same form, breaks one by object alone, then checks the count, the
// connections, the signal's size and the heap.
template <class V>
void breaks_every_form_by_object()
{
    for (Where where : {Where::Outside, Where::Inside}) {
        for (const Form<V>& form : forms<V>()) {
            SCOPED_TRACE(std::string(form.name) +
                         (where == Where::Outside ? ", from outside" : ", from inside"));
            std::vector<int> log;
            log.reserve(16); // the calls below add no block
            Signal signal;
            // Belongs to no object, so it has to survive and accounts for one of the slots in the
            // final size. Connecting it this early also puts anything the signal allocates for its
            // first slot into `before`.
            signal.connect([](int) {});
            V view(log);
            V bystander(log);
            auto owned = std::make_shared<V>(log);
            auto owned_bystander = std::make_shared<V>(log);
            if constexpr (Zarn::detail::is_trackable_v<V>) {
                // Their control blocks, which live as long as they do.
                for (V* object : {&view, &bystander, owned.get(), owned_bystander.get()})
                    object->control();
            }
            // Taken once the views, shared objects and log storage exist, so that the two
            // connections made next are what the later comparison measures.
            const long before = live_blocks;
            // The bystander goes in first, so the search has to pass over a slot of the same form
            // and type before it meets the right one.
            Zarn::Connection stays = form.connect(signal, bystander, owned_bystander);
            Zarn::Connection tied = form.connect(signal, view, owned);
            ASSERT_TRUE(tied.connected());
            std::size_t broken = 0;
            run(signal, where, [&] {
                if (!form.on_owned)
                    broken = where == Where::Outside ? signal.disconnect(view)
                                                     : signal.disconnect(&view);
                else
                    broken = where == Where::Outside ? signal.disconnect(owned.get())
                                                     : signal.disconnect(owned);
            });
            // The bystander's one-shot connection broke as it ran.
            const bool once = std::string(form.name).find("once") != std::string::npos;
            EXPECT_EQ(broken, 1u);
            EXPECT_FALSE(tied.connected());
            EXPECT_EQ(stays.connected(), !once) << "another object's connection stays";
            // Both operands are lvalues of V, so the condition yields the object itself and not a
            // copy, whose address would match nothing.
            EXPECT_EQ(signal.disconnect(form.on_owned ? *owned : view), 0u);
            // A repeating form leaves the free lambda and the bystander, 2; a one-shot form leaves
            // just the lambda, 1.
            EXPECT_EQ(signal.size(), once ? 1u : 2u);
            // This connection was broken through the signal, so its handle is emptied here to let
            // go of whatever it still holds before the blocks are compared.
            tied = {};
            stays.disconnect();
            EXPECT_EQ(live_blocks, before) << "the slots and their connections are freed";
        }
    }
}

// Puts three slots on the signal: the form on the target, the form on a bystander, and `other` on
// the target. Nothing is emitted, so one-shot forms are still connected when they are broken and
// count 1 like the rest.
template <class V>
void breaks_only_that_method()
{
    for (const Form<V>& form : forms<V>()) {
        if (!form.by_method)
            continue;
        SCOPED_TRACE(form.name);
        std::vector<int> log;
        Signal signal;
        V view(log);
        V bystander(log);
        auto owned = std::make_shared<V>(log);
        auto owned_bystander = std::make_shared<V>(log);
        V& target = form.on_owned ? *owned : view;
        Zarn::Connection tied = form.connect(signal, view, owned);
        Zarn::Connection stays = form.connect(signal, bystander, owned_bystander);
        signal.connect(target, &V::other);
        // Naming the bystander first shows that the method alone is not enough to match: `tied`
        // calls the same method on another object and stays.
        EXPECT_EQ(form.by_method(signal, form.on_owned ? *owned_bystander : bystander), 1u);
        EXPECT_TRUE(tied.connected());
        EXPECT_EQ(form.by_method(signal, target), 1u);
        EXPECT_FALSE(tied.connected());
        EXPECT_EQ(form.by_method(signal, target), 0u);
        EXPECT_FALSE(stays.connected());
        EXPECT_EQ(signal.size(), 1u) << "the object's other method stays";
    }
}

} // namespace

TEST(DisconnectObject, BreaksEveryFormOfSlotOnAPlainObject)
{
    breaks_every_form_by_object<Plain>();
}

// Runs the extra tracking rows too, and creates the control blocks before the heap is measured.
TEST(DisconnectObject, BreaksEveryFormOfSlotOnATrackableObject)
{
    breaks_every_form_by_object<Tracked>();
}

TEST(DisconnectObject, ByObjectAndMethodBreaksOnlyThatMethodOfThatObject)
{
    breaks_only_that_method<Plain>();
    breaks_only_that_method<Tracked>();
}

// What lies inside an object is part of it: a slot on a member calls into
// the object that holds it, and not into the member beside it or into the
// next object of an array.
TEST(DisconnectObject, AnObjectHoldsItsMembersAndNotItsNeighbours)
{
    struct Holder {
        Plain a;
        Plain b;
    };
    std::vector<int> log;
    Holder holders[2] = {{Plain(log), Plain(log)}, {Plain(log), Plain(log)}};
    Signal signal;
    for (Holder& holder : holders) {
        signal.connect(holder.a, &Plain::first);
        signal.connect<&Plain::first>(holder.b);
    }
    // Of four slots, b's goes first. The whole holder then accounts for 1, its member a, and a
    // repeat finds 0; had b still been connected, the holder would have given 2, as holders[1]
    // does at the end.
    EXPECT_EQ(signal.disconnect(holders[0].b), 1u);
    EXPECT_EQ(signal.disconnect(holders[0]), 1u);
    EXPECT_EQ(signal.disconnect(holders[0]), 0u);
    EXPECT_EQ(signal.size(), 2u);
    signal(1);
    // Both remaining slots belong to holders[1] and call first, which logs 10.
    EXPECT_EQ(log, (std::vector<int>{10, 10}));
    EXPECT_EQ(signal.disconnect(holders[1]), 2u);
}

// Nothing to break: no node yet, an empty or expired pointer.
TEST(DisconnectObject, NothingToFindBreaksNothing)
{
    std::vector<int> log;
    Signal signal;
    Plain view(log);
    EXPECT_EQ(signal.disconnect(view), 0u);
    EXPECT_EQ(signal.disconnect(view, &Plain::first), 0u);
    // Gives the null and empty cases below a live slot that they could wrongly break; the final
    // size of 1 shows that none did.
    signal.connect(&view, &Plain::first);
    EXPECT_EQ(signal.disconnect(static_cast<Plain*>(nullptr)), 0u);
    EXPECT_EQ(signal.disconnect(std::shared_ptr<Plain>()), 0u);
    EXPECT_EQ(signal.disconnect(std::weak_ptr<Plain>(), &Plain::first), 0u);
    // The object matches here and the method is null, so a null method must not be read as any
    // method of that object.
    EXPECT_EQ(signal.disconnect(view, static_cast<void (Plain::*)(int)>(nullptr)), 0u);
    EXPECT_EQ(signal.size(), 1u);
}
