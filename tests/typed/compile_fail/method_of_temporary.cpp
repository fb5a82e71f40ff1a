// A method slot on a temporary object would call it after it is gone.
// expect-error: the object is a temporary
// expect-error-count: 1
#include <zarn/zarn.h>

struct Window : Zarn::Object {
    void on_resize(int, int) {}
};

int main()
{
    auto dangling = Zarn::slot(Window{}, &Window::on_resize);
    (void)dangling;
}
