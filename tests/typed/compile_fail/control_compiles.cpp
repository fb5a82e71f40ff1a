// The mistakes of the programs beside this one, done right: it compiles
// cleanly, so their failures come from those mistakes and not the harness.
// expect: compiles
#include <zarn/zarn.h>

#include <string>

struct Window : Zarn::Object {
    void on_resize(int, int) {}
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
    signal.connect(generic);
    (void)resize;
    signal(1);
}
