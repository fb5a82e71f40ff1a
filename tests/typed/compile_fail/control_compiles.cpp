// The mistakes of the programs beside this one, done right: it compiles
// cleanly, so their failures come from those mistakes and not the harness.
// expect: compiles
#include <zarn/zarn.h>

#include <memory>
#include <string>

// Connects each accepted kind of target to a signal that fits it, then uses the returned handles
// as conditions. Window derives from Zarn::Object, so slots can be tracked by it, while Model does
// not and is held through shared and weak pointers. The void casts keep variables that only have
// to compile from causing unused warnings.
struct Window : Zarn::Object {
    void on_resize(int, int) {}
    int size() const { return 0; }
};

struct Model {
    void update(int) {}
};

struct Job {};

void take_number(long) {}
void take_two(int, int) {}

int main()
{
    Zarn::Signal<void(int)> signal;
    signal.connect([](long) {});
    signal.connect(Zarn::Slot<void(long)>(Zarn::slot(&take_number)));
    Zarn::Signal<long()> numbers;
    numbers.connect([] { return 1; });
    // The signature is spelled out because an auto parameter gives nothing to deduce it from.
    auto generic = Zarn::slot<void(int)>([](auto) {});
    Window window;
    auto resize = Zarn::slot(window, &Window::on_resize);
    auto known_resize = Zarn::slot<&Window::on_resize>(window);
    const Window& view = window;
    // Works on a const object because size is a const method.
    auto resize_view = Zarn::slot<&Window::size>(view);
    Zarn::Signal<void(int, int)> resized;
    resized.connect<&Window::on_resize>(&window);
    signal.connect(generic);
    (void)resize;
    (void)known_resize;
    (void)resize_view;
    signal(1);

    Zarn::Signal<void()> refresh;
    refresh.connect(Zarn::track(window, [] {}));
    refresh.connect(Zarn::track(&window, [] {}));
    auto model = std::make_shared<Model>();
    signal.connect(model, &Model::update);
    signal.connect(std::weak_ptr<Model>(model), &Model::update);
    auto update = Zarn::slot(model, &Model::update);
    Zarn::Signal<void(int, int)> pair;
    pair.connect(&take_two);
    pair.connect(Zarn::hide<int>(Zarn::slot(&take_number)));
    // Passing by && lets a slot that takes the pointer by value move it out of the argument.
    Zarn::Signal<void(std::unique_ptr<Job>&&)> handed_over;
    handed_over.connect([](std::unique_ptr<Job>) {});
    Zarn::Signal<void(const std::unique_ptr<Job>&)> shown;
    shown.connect([](const std::unique_ptr<Job>&) {});
    // Static, so the lambda can name it without a capture and the returned pointer stays valid.
    static int value = 0;
    Zarn::Signal<int*()> current;
    current.connect([] { return &value; });
    (void)update;

    // Handles test as conditions; the core's Connection also converts to bool.
    Zarn::Connection connection = signal.connect(&take_number);
    bool connected = connection;
    if (connection && !connection.blocked() && generic)
        connected = !connection;
    (void)connected;
    Zarn::ScopedConnection scoped = signal.connect(&take_number);
    // The plain handle takes over from the scoped one.
    Zarn::Connection kept = scoped.release();
    (void)kept;
    // The machinery, reached on purpose.
    const Zarn::Signal<void(int)>& shown_signal = signal;
    (void)Zarn::core(signal).impl()->exec_count;
    (void)core(shown_signal).empty();
    (void)Zarn::core(generic)->ref_count;
}
