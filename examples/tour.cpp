// A tour of Zarn: every kind of slot, connections and the tools that manage
// them, adaptors, collectors, what a slot may do while an emission runs, and
// properties. Each step prints what happens.
#include <zarn/zarn.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void section(const char* title)
{
    std::printf("\n== %s\n", title);
}

// Deriving from Zarn::Object is what lets a connection end with the window. In the constructor the
// parameter hides the member, so `std::move(name)` moves from the argument into the member.
struct Window : Zarn::Object {
    std::string name;
    explicit Window(std::string name) : name(std::move(name)) {}
    void on_resize(int width, int height)
    {
        std::printf("  %s resized to %dx%d\n", name.c_str(), width, height);
    }
};

// Not a Zarn::Object, so its life has to be followed another way: main connects it through a
// std::weak_ptr.
struct Model {
    void update(int width, int height) { std::printf("  model updated to %dx%d\n", width, height); }
};

// Has no tracking of its own, so main keeps its logger in the outer scope, where it outlives every
// emission of `resized`.
struct Logger {
    void log(int width, int height) const { std::printf("  logger saw %dx%d\n", width, height); }
};

void free_function(int width, int height)
{
    std::printf("  free function got %dx%d\n", width, height);
}

void print_three(int a, int b, int c)
{
    std::printf("  print_three(%d, %d, %d)\n", a, b, c);
}

void print_one(int a)
{
    std::printf("  print_one(%d)\n", a);
}

struct Event {
    std::string name;
};

// The two overloads make `&Label::show` ambiguous by itself; the signature of the signal being
// connected settles which one is meant.
struct Label : Zarn::Object {
    void show(int value) { std::printf("  label shows the number %d\n", value); }
    void show(const std::string& text) { std::printf("  label shows \"%s\"\n", text.c_str()); }
};

// Breaks its slots first, so that nothing calls into it while it is half
// destroyed.
struct Panel : Zarn::Object {
    // The panel keeps a reference to the signal and emits it again from its destructor, so the
    // signal must outlive the panel.
    explicit Panel(Zarn::Signal<void()>& closing) : closing(closing)
    {
        closing.connect(*this, &Panel::on_closing);
    }
    ~Panel() override
    {
        // Has to come before the emission below: the base class's destructor runs only after this
        // body, so the connection would still stand and on_closing() would be called on a panel
        // being destroyed.
        Zarn::disconnect_all(*this);
        std::printf("  the panel goes; the closing() it emits no longer reaches it\n");
        closing();
    }
    void on_closing() { std::printf("  the panel hears it is closing\n"); }
    Zarn::Signal<void()>& closing;
};

} // namespace

int main()
{
    section("connecting and emitting");
    // Shared by several sections. The four connections made in this one are never removed, so they
    // answer every later emission, including the forwarded one near the end.
    Zarn::Signal<void(int, int)> resized;
    std::printf("  a new signal is empty: %s\n", resized.empty() ? "yes" : "no");
    Logger logger;
    resized.connect(&free_function);
    resized.connect([](int w, int h) { std::printf("  lambda got %dx%d\n", w, h); });
    resized.connect(Zarn::slot(logger, &Logger::log));
    // Connected last yet runs first; the other three follow in the order they were connected.
    resized.connect_front(
        [](int, int) { std::printf("  connected at the front, called first\n"); });
    resized.emit(640, 480);

    section("trackable objects break their connections when destroyed");
    {
        // The inner block sets the window's lifetime: 800x600 reaches both of its slots, while
        // 1024x768, emitted after the brace, reaches only the four older ones.
        Window window("main window");
        resized.connect(Zarn::slot(window, &Window::on_resize));
        resized.connect(
            Zarn::track(window, [](int, int) { std::printf("  tracked lambda runs\n"); }));
        resized(800, 600);
        std::printf("  destroying the window\n");
    }
    resized(1024, 768);

    section("objects owned by std::shared_ptr, held weakly");
    auto model = std::make_shared<Model>();
    // Passing a weak_ptr leaves `model` as the only owner, so the reset() below really destroys
    // the Model. A slot holding a shared_ptr would keep it alive.
    Zarn::Connection model_connection =
        resized.connect(Zarn::slot(std::weak_ptr<Model>(model), &Model::update));
    resized(320, 240);
    model.reset();
    std::printf("  model released; next emission finds it expired\n");
    resized(160, 120);
    std::printf("  model connection connected: %s\n", model_connection.connected() ? "yes" : "no");

    section("blocking and disconnecting");
    Zarn::Signal<void(int)> changed;
    Zarn::Connection connection = changed.connect(&print_one);
    // Blocking keeps the connection in place, so of the values 1, 2 and 3 only 2 is printed: 1
    // arrives while blocked, 3 after the disconnect.
    connection.block();
    std::printf("  blocked: %s\n", connection.blocked() ? "yes" : "no");
    changed(1);
    connection.unblock();
    changed(2);
    connection.disconnect();
    std::printf("  connected after disconnect: %s\n", connection.connected() ? "yes" : "no");
    changed(3);
    {
        Zarn::ScopedConnection scoped = changed.connect(&print_one);
        changed(4);
    }
    std::printf("  the scoped connection is gone with its scope\n");
    changed(5);

    section("counting, blocking for a scope, and bags of connections");
    // Prints 0, since both earlier connections are gone; after the two connects below it prints 2.
    std::printf("  connections: %zu\n", changed.size());
    Zarn::Connection printer = changed.connect(&print_one);
    changed.connect([](int v) { std::printf("  second listener got %d\n", v); });
    std::printf("  connections: %zu\n", changed.size());
    {
        // With only `printer` blocked, 6 still reaches the second listener; once the whole signal
        // is blocked, 7 reaches nobody. Both blockers end at the brace, so 8 reaches both
        // listeners.
        Zarn::Blocker quiet(printer);
        std::printf("  one connection blocked for a scope\n");
        changed(6);
        Zarn::Blocker all(changed);
        std::printf("  the whole signal blocked: %s\n", changed.blocked() ? "yes" : "no");
        changed(7);
    }
    changed(8);
    {
        Zarn::ScopedConnections subs;
        subs += changed.connect([](int) { std::printf("  a bagged connection runs\n"); });
        subs += changed.connect_front([](int) { std::printf("  another bagged one runs\n"); });
        changed(9);
        std::printf("  the bag holds %zu; it breaks them at the brace\n", subs.size());
    }
    // Removes `printer` and the second listener, so the next section starts from an empty signal.
    changed.clear();

    section("one-shot and extended connections");
    changed.connect_once([&changed](int v) {
        std::printf("  the one-shot slot runs once (%d)\n", v);
        changed(v + 1); // a nested emission does not reach it again
    });
    // The slot receives its own connection as the first argument, so it needs no captured variable
    // to disconnect itself.
    changed.connect_extended([](const Zarn::Connection& self, int v) {
        std::printf("  the extended slot got %d\n", v);
        if (v >= 12)
            self.disconnect();
    });
    // The one-shot slot takes 10 and emits 11 from inside, so the extended slot sees 11 before 10.
    // Neither reaches its limit; the 12 below does, which leaves 0 connections.
    changed(10);
    changed(12);
    std::printf("  left: %zu\n", changed.size());

    section("ordering with groups");
    // Groups run in ascending order, whatever the order of connecting: background, content, first
    // of group 10, overlay. Disconnecting group 10 then removes two.
    Zarn::Signal<void()> draw;
    draw.connect([] { std::printf("  content (group 0)\n"); });
    draw.connect(Zarn::group(10), [] { std::printf("  overlay (group 10)\n"); });
    draw.connect(Zarn::group(-10), [] { std::printf("  background (group -10)\n"); });
    draw.connect_front(Zarn::group(10), [] { std::printf("  first of group 10\n"); });
    draw();
    std::printf("  group 10 disconnected: %zu\n", draw.disconnect(Zarn::group(10)));

    section("disconnecting by object, and overloaded methods");
    Zarn::Signal<void(int)> numbers;
    Zarn::Signal<void(std::string)> texts;
    Label label;
    numbers.connect(label, &Label::show); // show(int), without a cast
    texts.connect(label, &Label::show);   // show(const std::string&)
    numbers(42);
    texts("hello");
    // Breaks only this signal's connection; the one in `texts` lasts until disconnect_all() below.
    std::printf("  numbers broke %zu connection to the label\n", numbers.disconnect(label));
    Zarn::disconnect_all(label);
    texts("unheard");
    std::printf("  texts after disconnect_all: %zu\n", texts.size());
    Zarn::Signal<void()> closing;
    {
        Panel panel(closing);
        closing();
    }

    section("tracking any shared_ptr");
    auto cache = std::make_shared<int>(0);
    Zarn::Signal<void()> looked_up;
    // Captures `cache` by reference on purpose: a copy in the lambda would be a second owner, and
    // reset() would no longer destroy the int.
    looked_up.connect(Zarn::track(cache, [&cache] { std::printf("  cache hit %d\n", ++*cache); }));
    looked_up();
    cache.reset();
    looked_up();
    std::printf("  the tracked slot broke with its object: %s\n", looked_up.empty() ? "yes" : "no");

    section("a collector that takes exceptions");
    Zarn::Signal<void(const Event&), Zarn::CollectExceptions> notify;
    notify.connect([](const Event&) { throw std::runtime_error("disk full"); });
    notify.connect([](const Event& e) { std::printf("  still notified of %s\n", e.name.c_str()); });
    // The first slot's throw doesn't stop the second; it comes back as the single entry of this
    // vector.
    std::vector<std::exception_ptr> errors = notify(Event{"save"});
    for (const std::exception_ptr& error : errors) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            std::printf("  the emission returned: %s\n", caught.what());
        }
    }

    section("a signal is a slot too");
    Zarn::Signal<void(int, int)> forwarded;
    forwarded.connect(resized.slot());
    forwarded(5, 6);

    section("slots are callable, and adaptors change their call");
    Zarn::Slot<void(int, int)> direct = Zarn::slot(&free_function);
    direct(7, 8);
    auto bound = Zarn::bind(Zarn::slot(&print_three), 7);
    bound(1, 2);
    auto hidden = Zarn::hide<int>(Zarn::slot(&print_one));
    hidden(9, 10);
    Zarn::Signal<void(double)> measured;
    // The double is converted to print_one's int, so 3.7 arrives as 3.
    measured.connect(Zarn::retype<void(double)>(Zarn::slot(&print_one)));
    measured(3.7);

    section("collectors decide the result");
    // The emission stops at the first slot that returns true, so the order of connecting decides
    // who gets the event.
    Zarn::Signal<bool(const Event&), Zarn::UntilTrue> event;
    event.connect([](const Event& e) {
        std::printf("  first handler sees %s, declines\n", e.name.c_str());
        return false;
    });
    event.connect([](const Event& e) {
        std::printf("  second handler takes %s\n", e.name.c_str());
        return true;
    });
    event.connect([](const Event&) {
        std::printf("  never reached\n");
        return true;
    });
    std::printf("  handled: %s\n", event(Event{"click"}) ? "yes" : "no");
    Zarn::Signal<int(int), Zarn::CollectAll<int>> squares;
    squares.connect([](int x) { return x * x; });
    squares.connect([](int x) { return x * x * x; });
    // Results come in connection order: 9, then 27.
    auto results = squares(3);
    std::printf("  results: %d %d\n", results[0], results[1]);
    Zarn::Signal<int()> last;
    last.connect([] { return 1; });
    last.connect([] { return 2; });
    std::printf("  default collector returns the last result: %d\n", last());

    section("slots may change the signal while it runs");
    Zarn::Signal<void()> tick;
    // Declared before the connect because the lambda refers to it; it is assigned by the time
    // tick() runs the slot.
    Zarn::Connection once;
    once = tick.connect([&] {
        std::printf("  a one-shot slot disconnects itself\n");
        once.disconnect();
    });
    tick.connect([&] {
        std::printf("  this slot connects another at the end\n");
        // Every emission would add one more of these slots, hence the clear() after a single
        // tick().
        tick.connect([] { std::printf("  the new slot already runs in this emission\n"); });
    });
    tick();
    tick.clear();
    tick();
    std::printf("  after clear(), nothing runs; empty: %s\n", tick.empty() ? "yes" : "no");

    section("properties keep computed values up to date");
    Zarn::Property<int> width{2}, height{3}, area;
    area.bind([&] { return width() * height(); });
    // Connected after the bind, so the first area, 6, is not announced; the first news is 12, from
    // width 4.
    area.changed.connect([](const int& value) { std::printf("  area is now %d\n", value); });
    width.set(4);
    {
        // Without the batch, setting width to 5 would announce 15 while height is still 3. Here
        // area() already reads 30, and the listener hears of it when the batch ends at the brace.
        Zarn::PropertyBatch batch;
        width.set(5);
        height.set(6);
        std::printf("  inside a batch the value is current (%d), the news waits\n", area());
    }
    return 0;
}
