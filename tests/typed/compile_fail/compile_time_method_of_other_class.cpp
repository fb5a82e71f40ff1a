// The method must belong to the object's class or one of its bases.
// expect-error: the method must belong to the object's class
// expect-error-count: 1
#include <zarn/zarn.h>

struct Window {
    void on_resize(int, int) {}
};

struct Button {};

int main()
{
    Button button;
    Zarn::Signal<void(int, int)> resized;
    resized.connect<&Window::on_resize>(button);
}
