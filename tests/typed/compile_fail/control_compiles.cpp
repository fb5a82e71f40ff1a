// The mistakes of the programs beside this one, done right: it compiles
// cleanly, so their failures come from those mistakes and not the harness.
// expect: compiles
#include <zarn/zarn.h>

#include <string>

struct Window : Zarn::Object {
    void on_resize(int, int) {}
    int size() const { return 0; }
};

void take_number(long) {}

int main()
{
    Zarn::Signal<void(int)> signal;
    signal.connect([](long) {});
    signal.connect(Zarn::Slot<void(long)>(Zarn::slot(&take_number)));
    Zarn::Signal<long()> numbers;
    numbers.connect([] { return 1; });
    auto generic = Zarn::slot<void(int)>([](auto) {});
    Window window;
    auto resize = Zarn::slot(window, &Window::on_resize);
    auto known_resize = Zarn::slot<&Window::on_resize>(window);
    const Window& view = window;
    auto resize_view = Zarn::slot<&Window::size>(view);
    Zarn::Signal<void(int, int)> resized;
    resized.connect<&Window::on_resize>(&window);
    signal.connect(generic);
    (void)resize;
    (void)known_resize;
    (void)resize_view;
    signal(1);
}
