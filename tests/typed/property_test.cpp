// Properties and bindings: notification only on change, glitch-free and
// once-per-change evaluation, loops, every way a dependency or an observer
// goes away, reentrant handlers, batches, and what it all allocates.
#include <zarn/zarn.h>

#include "../support/replaced_new.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

long allocations = 0;
long deallocations = 0;

long live_blocks()
{
    return allocations - deallocations;
}

} // namespace

void* replaced_new::allocate(std::size_t size, std::size_t alignment)
{
    ++allocations;
    return from_heap(size, alignment);
}

void replaced_new::deallocate(void* memory) noexcept
{
    if (!memory)
        return;
    ++deallocations;
    std::free(memory);
}

namespace {

using Zarn::Property;

// Records each value a property's observers hear.
template <class T>
struct Heard {
    explicit Heard(Property<T>& property)
        : connection(property.changed.connect([this](const T& value) { values.push_back(value); }))
    {}
    std::vector<T> values;
    Zarn::ScopedConnection connection;
};

// A type without ==: every set counts as a change.
struct NoEquality {
    int value = 0;
};

TEST(Property, ReadsAndNotifiesOnlyWhenTheValueDiffers)
{
    struct Case {
        int first, second;
        std::vector<int> heard;
    };
    const Case cases[] = {{1, 2, {1, 2}}, {1, 1, {1}}, {0, 0, {}}, {0, 3, {3}}};
    for (const Case& c : cases) {
        Property<int> p;
        Heard<int> heard(p);
        p.set(c.first);
        p.set(c.second);
        EXPECT_EQ(p.value(), c.second);
        EXPECT_EQ(p(), c.second);
        EXPECT_EQ(heard.values, c.heard) << c.first << ", " << c.second;
    }

    Property<NoEquality> without;
    int heard = 0;
    without.changed.connect([&](const NoEquality&) { ++heard; });
    without.set(NoEquality{});
    without.set(NoEquality{});
    EXPECT_EQ(heard, 2);
}

TEST(Property, APlainPropertyAllocatesNothing)
{
    const long before = allocations;
    {
        Property<int> p;
        Property<std::string> text{std::string("x")};
        for (int i = 0; i < 10; ++i) {
            p.set(i);
            (void)p.value();
        }
        EXPECT_FALSE(p.bound());
        p.unbind();
        Zarn::PropertyBatch batch;
        p.set(99);
    }
    EXPECT_EQ(allocations, before);

    // With an observer: the connection, and nothing per change.
    Property<int> observed;
    int heard = 0;
    observed.changed.connect([&](const int&) { ++heard; });
    const long connected = allocations;
    for (int i = 1; i <= 10; ++i)
        observed.set(i);
    EXPECT_EQ(heard, 10);
    EXPECT_EQ(allocations, connected);
}

TEST(Property, BindingsAtSteadyStateAllocateNothing)
{
    Property<int> a{1}, b{2};
    Property<int> sum;
    sum.bind([&] { return a() + b(); });
    EXPECT_EQ(sum(), 3);
    const long bound = allocations;
    for (int i = 0; i < 10; ++i)
        a.set(i);
    EXPECT_EQ(sum(), 11);
    EXPECT_EQ(allocations, bound);
}

// a -> b, a -> c, (b, c) -> d.
struct Diamond {
    Property<int> a{1}, b, c, d;
    int b_runs = 0, c_runs = 0, d_runs = 0;
    std::vector<std::string> seen; // what d's observer reads
    Diamond()
    {
        b.bind([this] { return ++b_runs, a() * 10; });
        c.bind([this] { return ++c_runs, a() + 1; });
        d.bind([this] { return ++d_runs, b() + c(); });
        d.changed.connect([this](const int& value) {
            seen.push_back(std::to_string(value) + "=" + std::to_string(b()) + "+" +
                           std::to_string(c()));
        });
        b_runs = c_runs = d_runs = 0;
    }
};

TEST(Property, ADiamondUpdatesItsJoinOncePerChangeWithBothInputsNew)
{
    Diamond g;
    g.a.set(2);
    g.a.set(3);
    g.a.set(3);
    EXPECT_EQ(g.b_runs, 2);
    EXPECT_EQ(g.c_runs, 2);
    EXPECT_EQ(g.d_runs, 2);
    EXPECT_EQ(g.seen, (std::vector<std::string>{"23=20+3", "34=30+4"}));
}

TEST(Property, ADeepGraphRunsEachBindingOnceAndNeverMixesValues)
{
    // A chain of 50 from a, and a join of a with the chain's end: the join
    // must wait for the whole chain. The join is bound first, so that a
    // change reaches it from a before it does through the chain.
    constexpr int length = 50;
    Property<int> a{0};
    std::vector<std::unique_ptr<Property<int>>> chain;
    for (int i = 0; i < length; ++i)
        chain.push_back(std::make_unique<Property<int>>());
    std::vector<int> runs(length, 0);
    int join_runs = 0;
    Property<int> join;
    join.bind([&] { return ++join_runs, a() + (*chain.back())(); });
    for (int i = 0; i < length; ++i) {
        Property<int>& from = i == 0 ? a : *chain[i - 1];
        chain[i]->bind([&, i] { return ++runs[i], from() + 1; });
    }
    std::vector<int> heard;
    join.changed.connect([&](const int& value) {
        EXPECT_EQ(value, 2 * a() + length);
        heard.push_back(value);
    });
    std::fill(runs.begin(), runs.end(), 0);
    join_runs = 0;
    a.set(1);
    a.set(5);
    EXPECT_EQ(runs, std::vector<int>(length, 2));
    EXPECT_EQ(join_runs, 2);
    EXPECT_EQ(heard, (std::vector<int>{2 + length, 10 + length}));
}

// Random graphs whose bindings read different properties depending on the
// values: after every change each binding has run at most once, every value
// equals what its formula gives from scratch, and so does every value that
// any observer can see while it is being notified.
TEST(Property, RandomGraphsRunEachBindingOnceAndShowNoMixedValues)
{
    constexpr int sources = 5;
    constexpr int size = 40;
    struct Formula {
        int test, left, right;
        std::vector<int> always;
    };
    std::mt19937 random(20270103);
    for (int graph = 0; graph < 20; ++graph) {
        std::vector<Formula> formulas(size);
        for (int i = sources; i < size; ++i) {
            auto earlier = [&] { return static_cast<int>(random() % static_cast<unsigned>(i)); };
            formulas[i] = {earlier(), earlier(), earlier(), {}};
            for (unsigned n = random() % 3; n > 0; --n)
                formulas[i].always.push_back(earlier());
        }
        std::vector<std::unique_ptr<Property<int>>> p;
        for (int i = 0; i < size; ++i)
            p.push_back(std::make_unique<Property<int>>(i));
        std::vector<int> runs(size, 0);
        auto compute = [&](int i, auto&& value_of) {
            const Formula& f = formulas[i];
            int sum = i + (value_of(f.test) % 2 ? value_of(f.left) : value_of(f.right));
            for (int j : f.always)
                sum += value_of(j);
            return sum % 1000;
        };
        std::function<int(int)> expected = [&](int i) {
            return i < sources ? (*p[i])() : compute(i, expected);
        };
        int mixed = 0;
        for (int i = sources; i < size; ++i) {
            p[i]->bind([&, i] {
                ++runs[i];
                return compute(i, [&](int j) { return (*p[j])(); });
            });
            p[i]->changed.connect([&](const int&) {
                for (int j = sources; j < size; ++j)
                    mixed += (*p[j])() != expected(j);
            });
        }
        for (int step = 0; step < 40; ++step) {
            std::fill(runs.begin(), runs.end(), 0);
            p[random() % sources]->set(static_cast<int>(random() % 100));
            for (int i = 0; i < size; ++i) {
                EXPECT_LE(runs[i], 1) << "graph " << graph << ", property " << i;
                EXPECT_EQ((*p[i])(), expected(i)) << "graph " << graph << ", property " << i;
            }
        }
        EXPECT_EQ(mixed, 0) << "graph " << graph;
    }
}

TEST(Property, ABindingRunsAgainOnlyForWhatItReadLastTime)
{
    Property<bool> use_left{true};
    Property<int> left{1}, right{2};
    Property<int> picked;
    int runs = 0;
    picked.bind([&] { return ++runs, use_left() ? left() : right(); });
    EXPECT_EQ(picked(), 1);
    right.set(20); // not read
    EXPECT_EQ(runs, 1);
    use_left.set(false);
    EXPECT_EQ(picked(), 20);
    left.set(10); // no longer read
    EXPECT_EQ(runs, 2);
    right.set(21);
    EXPECT_EQ(picked(), 21);
    EXPECT_EQ(runs, 3);
}

TEST(Property, ANewlyReadPropertyThatIsBehindIsBroughtUpToDateFirst)
{
    // The change of a reaches `shown` (through `visible`) before `scaled`,
    // which `shown` starts to read in that very run.
    Property<int> a{0}, scaled, shown;
    Property<bool> visible;
    int scaled_runs = 0;
    scaled.bind([&] { return ++scaled_runs, a() * 10; });
    visible.bind([&] { return a() > 0; });
    shown.bind([&] { return visible() ? scaled() : -1; });
    Heard<int> heard(shown);
    scaled_runs = 0;
    a.set(1);
    EXPECT_EQ(shown(), 10);
    EXPECT_EQ(heard.values, std::vector<int>{10});
    EXPECT_EQ(scaled_runs, 1);
    a.set(2);
    EXPECT_EQ(shown(), 20);
}

TEST(Property, AnUnchangedBindingResultStopsThePropagation)
{
    Property<int> a{1};
    Property<bool> positive;
    positive.bind([&] { return a() > 0; });
    int label_runs = 0;
    Property<std::string> label;
    label.bind([&] { return ++label_runs, std::string(positive() ? "yes" : "no"); });
    Heard<bool> heard(positive);
    label_runs = 0;
    a.set(2);
    a.set(3);
    EXPECT_EQ(label_runs, 0);
    EXPECT_TRUE(heard.values.empty());
    a.set(-1);
    EXPECT_EQ(label(), "no");
    EXPECT_EQ(label_runs, 1);
}

TEST(Property, ABindLoopThrowsAndLeavesThePropertyAsItWas)
{
    Property<int> a{1}, b, c;
    b.bind([&] { return a() + 1; });
    c.bind([&] { return b() + 1; });
    struct Case {
        const char* name;
        Property<int>* target;
        std::function<int()> binding;
    };
    const std::vector<Case> cases = {
        {"itself", &a, [&] { return a() + 1; }},
        {"through one", &b, [&] { return c() + 1; }},
        {"through two", &a, [&] { return c() * 2; }},
        {"after other reads", &a, [&] { return b() + c(); }},
    };
    for (const Case& loop : cases) {
        const long live = live_blocks();
        const bool was_bound = loop.target->bound();
        const int was = loop.target->value();
        try {
            loop.target->bind(loop.binding);
            ADD_FAILURE() << loop.name << ": no BindingLoop";
        } catch (const Zarn::BindingLoop& error) {
            const bool direct = loop.target == &a && std::string(loop.name) == "itself";
            EXPECT_EQ(std::string(error.what()).find("its own property") != std::string::npos,
                      direct)
                << loop.name << ": " << error.what();
        }
        EXPECT_EQ(loop.target->bound(), was_bound) << loop.name;
        EXPECT_EQ(loop.target->value(), was) << loop.name;
        EXPECT_EQ(live_blocks(), live) << loop.name;
    }
    a.set(5); // the former bindings still work
    EXPECT_EQ(c(), 7);
    static_assert(std::is_base_of_v<std::logic_error, Zarn::BindingLoop>);
}

TEST(Property, ALoopClosedByAChangeOfDependenciesBreaksThatBinding)
{
    Property<bool> through{false};
    Property<int> a{1}, b;
    a.bind([&] { return through() ? b() : 1; });
    b.bind([&] { return a() + 1; });
    EXPECT_THROW(through.set(true), Zarn::BindingLoop);
    EXPECT_FALSE(a.bound());
    EXPECT_TRUE(b.bound());
    EXPECT_EQ(a(), 1);
    a.set(4);
    EXPECT_EQ(b(), 5);
}

TEST(Property, SetUnbindAndBindReplaceTheBinding)
{
    Property<int> a{1}, b{10}, p;
    p.bind([&] { return a() * 2; });
    EXPECT_TRUE(p.bound());

    p.bind([&] { return b() * 3; }); // replaces: a no longer counts
    EXPECT_EQ(p(), 30);
    a.set(2);
    EXPECT_EQ(p(), 30);

    p.unbind(); // keeps the value
    EXPECT_FALSE(p.bound());
    EXPECT_EQ(p(), 30);
    b.set(11);
    EXPECT_EQ(p(), 30);

    p.bind([&] { return a() + b(); });
    Heard<int> heard(p);
    p.set(7); // removes the binding, as a plain set
    EXPECT_FALSE(p.bound());
    a.set(100);
    EXPECT_EQ(p(), 7);
    EXPECT_EQ(heard.values, std::vector<int>{7});
}

TEST(Property, ASourceThatDiesFirstLeavesItsBindingsWithTheirLastValue)
{
    auto width = std::make_unique<Property<int>>(2);
    Property<int> height{3}, area;
    int runs = 0;
    area.bind([&] { return ++runs, (*width)() * height(); });
    width.reset();
    EXPECT_FALSE(area.bound());
    EXPECT_EQ(area(), 6);
    height.set(4); // would read the dead width (AddressSanitizer would see it)
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(area(), 6);
}

TEST(Property, ABoundPropertyThatDiesFirstLeavesNothingBehind)
{
    Property<int> a{1};
    const long live = live_blocks();
    {
        auto doubled = std::make_unique<Property<int>>();
        doubled->bind([&] { return a() * 2; });
        auto quadrupled = std::make_unique<Property<int>>();
        quadrupled->bind([&] { return (*doubled)() * 2; });
        Heard<int> heard(*quadrupled);
        doubled.reset(); // quadrupled loses its binding too
        a.set(3);
        EXPECT_EQ((*quadrupled)(), 4);
        EXPECT_TRUE(heard.values.empty());
    }
    a.set(4);
    EXPECT_EQ(live_blocks(), live + 1) << "a keeps its node, nothing else";
}

TEST(Property, EveryGraphGivesBackWhatItAllocated)
{
    const long live = live_blocks();
    {
        Diamond g;
        g.a.set(7);
        Property<int> extra;
        extra.bind([&] { return g.d() + g.a(); });
        g.d.unbind();
        g.a.set(8);
        g.b.set(1);
    }
    {
        Property<int> a{1};
        Property<int> b;
        b.bind([&] { return a() + 1; });
        Zarn::PropertyBatch batch;
        a.set(2);
        b.changed.connect([](const int&) {});
    }
    EXPECT_EQ(live_blocks(), live);
}

TEST(Property, ABindingThatDestroysPropertiesWhileItRunsLeavesTheGraphSound)
{
    const long live = live_blocks();
    {
        Property<int> trigger{0};
        // Destroys a source it has read: the run's value stays, the binding
        // goes (it would read the dead source next time).
        auto source = std::make_unique<Property<int>>(5);
        Property<int> reader;
        reader.bind([&] {
            const int sum = (*source)() + trigger();
            if (trigger() == 1)
                source.reset();
            return sum;
        });
        // Destroys its own property, beside a binding of the same change.
        auto own = std::make_unique<Property<int>>();
        own->bind([&] {
            if (trigger() == 1)
                own.reset();
            return trigger();
        });
        Property<int> sibling;
        sibling.bind([&] { return trigger() * 2; });
        Heard<int> heard(sibling);

        trigger.set(1);
        EXPECT_FALSE(reader.bound());
        EXPECT_EQ(reader(), 6);
        EXPECT_FALSE(own);
        EXPECT_EQ(heard.values, std::vector<int>{2});
        trigger.set(2);
        EXPECT_EQ(reader(), 6);
        EXPECT_EQ(sibling(), 4);
    }
    EXPECT_EQ(live_blocks(), live);
}

TEST(Property, ABindingThatDestroysWhatAPulledBindingReadsLeavesTheGraphSound)
{
    // On a change of a, `first` runs before `middle` and `last`, starts to
    // read `last`, and so brings it up to date first; on the way, `middle`'s
    // run destroys `victim`, which `last` reads, and `last` loses its binding
    // while its dependencies are being looked at.
    const long live = live_blocks();
    {
        Property<int> a{0};
        auto victim = std::make_unique<Property<int>>(100);
        Property<int> middle, last, first;
        middle.bind([&] {
            if (a() == 1)
                victim.reset();
            return a() * 10;
        });
        last.bind([&] { return middle() + (*victim)(); });
        first.bind([&] { return a() > 0 ? last() : -1; });
        EXPECT_EQ(last(), 100);
        a.set(1);
        EXPECT_FALSE(victim);
        EXPECT_FALSE(last.bound());
        EXPECT_EQ(last(), 100); // its last value
        EXPECT_EQ(middle(), 10);
        EXPECT_EQ(first(), 100);
        a.set(2);
        EXPECT_EQ(first(), 100);
        EXPECT_EQ(middle(), 20);
    }
    EXPECT_EQ(live_blocks(), live);
}

struct Model : Zarn::Object {
    Property<int> width{2}, height{3}, area;
    Model()
    {
        area.bind([this] { return width() * height(); });
    }
};

struct View : Zarn::Object {
    std::vector<int> shown;
    void show(const int& value) { shown.push_back(value); }
};

TEST(Property, ObserversThatGoAwayHearNothingMore)
{
    Model model;
    // Disconnected by its own handler, by another's, and through its object.
    std::vector<int> heard;
    Zarn::Connection self;
    self = model.area.changed.connect([&](const int& value) {
        heard.push_back(value);
        self.disconnect();
    });
    auto view = std::make_unique<View>();
    model.area.changed.connect(*view, &View::show);
    Zarn::Connection later;
    model.area.changed.connect([&](const int&) { later.disconnect(); });
    int later_heard = 0;
    later = model.area.changed.connect([&](const int&) { ++later_heard; });
    model.width.set(4);
    EXPECT_EQ(view->shown, std::vector<int>{12});
    view.reset();
    model.height.set(5);
    model.width.set(1);
    EXPECT_EQ(heard, std::vector<int>{12});
    EXPECT_EQ(later_heard, 0);
    EXPECT_EQ(model.area(), 5);
}

TEST(Property, AHandlerMaySetWhatItsOwnChangeDependsOn)
{
    // Clamps the source from the handler of a value computed from it: the
    // second change is heard after the first, each with consistent values.
    Property<int> input{0}, doubled;
    doubled.bind([&] { return input() * 2; });
    std::vector<std::pair<int, int>> heard;
    doubled.changed.connect([&](const int& value) {
        heard.emplace_back(value, input());
        if (input() > 10)
            input.set(10);
    });
    input.set(50);
    EXPECT_EQ(input(), 10);
    EXPECT_EQ(doubled(), 20);
    EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{100, 50}, {20, 10}}));
}

TEST(Property, HandlersSetBindAndUnbindDuringTheRound)
{
    Property<int> a{1}, follower, other{0};
    std::vector<std::string> order;
    Heard<int> heard_other(other);
    a.changed.connect([&](const int& value) {
        order.push_back("a" + std::to_string(value));
        other.set(value * 100);
        if (!follower.bound())
            follower.bind([&] { return a() + 1; });
        else
            follower.unbind();
    });
    other.changed.connect([&](const int& value) {
        order.push_back("other" + std::to_string(value));
        EXPECT_EQ(a(), value / 100); // consistent: a is new already
    });
    a.set(2);
    EXPECT_TRUE(follower.bound());
    EXPECT_EQ(follower(), 3);
    a.set(3);
    EXPECT_FALSE(follower.bound());
    EXPECT_EQ(follower(), 4);
    EXPECT_EQ(order, (std::vector<std::string>{"a2", "other200", "a3", "other300"}));
}

TEST(Property, AHandlerMayDestroyPropertiesAndTheObjectHoldingThem)
{
    auto model = std::make_unique<Model>();
    Property<int> outside{0};
    outside.bind([&] { return model->area() + 1; });
    int after = 0;
    // area and outside both change in one round; area's handler destroys
    // the model, outside then loses its binding and is still heard.
    model->area.changed.connect([&](const int&) { model.reset(); });
    model->area.changed.connect([&](const int&) { ++after; });
    Heard<int> heard_outside(outside);
    model->width.set(10);
    EXPECT_FALSE(model);
    EXPECT_EQ(after, 0);
    EXPECT_FALSE(outside.bound());
    EXPECT_EQ(heard_outside.values, std::vector<int>{31});

    // A property destroyed while its notification waits in a batch.
    auto pending = std::make_unique<Property<int>>();
    int pending_heard = 0;
    pending->changed.connect([&](const int&) { ++pending_heard; });
    {
        Zarn::PropertyBatch batch;
        pending->set(1);
        pending.reset();
    }
    EXPECT_EQ(pending_heard, 0);

    // A property destroyed by its own handler, before a later one's turn.
    auto self_destroying = std::make_unique<Property<int>>();
    Property<int> second;
    self_destroying->changed.connect([&](const int& value) {
        const int kept = value; // value is the property's own, gone with it
        self_destroying.reset();
        second.set(kept);
    });
    self_destroying->set(5);
    EXPECT_EQ(second(), 5);
}

TEST(Property, ABatchNotifiesEachChangedPropertyOnceAtItsEnd)
{
    Property<int> width{1}, height{1}, area;
    area.bind([&] { return width() * height(); });
    Heard<int> heard_width(width), heard_area(area);
    std::vector<int> seen_inside;
    {
        Zarn::PropertyBatch batch;
        width.set(3);
        height.set(4);
        seen_inside.push_back(area()); // up to date inside the batch
        {
            Zarn::PropertyBatch nested;
            width.set(5);
        }
        EXPECT_TRUE(heard_area.values.empty());
        width.set(6);
    }
    EXPECT_EQ(seen_inside, std::vector<int>{12});
    EXPECT_EQ(heard_width.values, std::vector<int>{6});
    EXPECT_EQ(heard_area.values, std::vector<int>{24});

    // Changed and changed back: heard once, with the value at the end.
    {
        Zarn::PropertyBatch batch;
        width.set(7);
        width.set(6);
    }
    EXPECT_EQ(heard_width.values, (std::vector<int>{6, 6}));
    EXPECT_EQ(heard_area.values, (std::vector<int>{24, 24}));

    // A batch inside a handler joins the running round.
    std::vector<std::string> order;
    Property<int> trigger{0};
    trigger.changed.connect([&](const int&) {
        Zarn::PropertyBatch batch;
        width.set(1);
        height.set(2);
        order.push_back("handler done");
    });
    area.changed.connect([&](const int& value) { order.push_back(std::to_string(value)); });
    trigger.set(1);
    EXPECT_EQ(order, (std::vector<std::string>{"handler done", "2"}));
}

TEST(Property, ABatchRethrowsAHandlersExceptionUnlessOneIsLeavingAlready)
{
    Property<int> noisy{0};
    Property<int> quiet{0};
    int quiet_heard = 0;
    noisy.changed.connect([](const int&) { throw std::runtime_error("handler"); });
    quiet.changed.connect([&](const int&) { ++quiet_heard; });
    auto batch_of = [&](int value, bool then_throw) {
        Zarn::PropertyBatch batch;
        noisy.set(value);
        quiet.set(value);
        if (then_throw)
            throw std::out_of_range("body");
    };
    EXPECT_THROW(batch_of(1, false), std::runtime_error);
    EXPECT_EQ(quiet_heard, 1);
    EXPECT_THROW(batch_of(2, true), std::out_of_range); // the handler's is dropped
    EXPECT_EQ(quiet_heard, 2);
}

TEST(Property, ABindingMayNotChangeTheGraphWhileItComputes)
{
    Property<int> a{1}, b{2}, plain{0};
    Property<int> p;
    Property<int> reader;
    reader.bind([&] { return b(); });
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"set a property bindings read", [&] { b.set(3); }},
        {"bind", [&] { p.bind([] { return 1; }); }},
        {"unbind", [&] { reader.unbind(); }},
    };
    for (const Case& c : cases) {
        Property<int> computing;
        EXPECT_THROW(computing.bind([&] {
            c.change();
            return a();
        }),
                     std::logic_error)
            << c.name;
        EXPECT_FALSE(computing.bound()) << c.name;
    }
    // A plain property that nothing reads may be set.
    Property<int> computing;
    computing.bind([&] {
        plain.set(a() + 1);
        return a();
    });
    EXPECT_EQ(plain(), 2);
    EXPECT_TRUE(reader.bound());
}

TEST(Property, ExceptionsReachTheCallerAfterTheRound)
{
    // From a first run: bind() throws and the property keeps its state.
    Property<int> a{1}, p{5};
    EXPECT_THROW(p.bind([&]() -> int { throw std::runtime_error("first run"); }),
                 std::runtime_error);
    EXPECT_FALSE(p.bound());
    EXPECT_EQ(p(), 5);

    // From a later run: the others still update and are heard; the thrower
    // keeps its value and its binding.
    Property<int> fragile, sturdy;
    fragile.bind([&] {
        if (a() == 2)
            throw std::runtime_error("two");
        return a();
    });
    sturdy.bind([&] { return a() * 10; });
    Heard<int> heard(sturdy);
    EXPECT_THROW(a.set(2), std::runtime_error);
    EXPECT_EQ(sturdy(), 20);
    EXPECT_EQ(heard.values, std::vector<int>{20});
    EXPECT_EQ(fragile(), 1);
    a.set(3);
    EXPECT_EQ(fragile(), 3);

    // From a handler: the later handlers still run.
    int later = 0;
    a.changed.connect([](const int&) { throw std::runtime_error("handler"); });
    sturdy.changed.connect([&](const int&) { ++later; });
    EXPECT_THROW(a.set(4), std::runtime_error);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(sturdy(), 40);
}

} // namespace
