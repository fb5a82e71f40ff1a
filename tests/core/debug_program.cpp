// A program built with ZARN_DEBUG, for the debug library, that runs on the
// release library: the debug library's hooks are weak in programs, and it
// finds them missing and skips them.
#include <zarn/zarn.h>

struct Window : Zarn::Object {
    int total = 0;
    void add(int value) { total += value; }
};

int main()
{
    Zarn::Signal<void(int)> signal;
    Window window;
    int total = 0;
    signal.connect([&](int value) { total += value; });
    signal.connect(window, &Window::add);
    signal.connect_once([&](int value) { total += value; });
    signal(2);
    signal(3);
    return total == 7 && window.total == 5 ? 0 : 1;
}
