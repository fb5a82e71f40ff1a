// A compile-time method slot on a temporary object would call it after it is gone.
// expect-error: the object is a temporary
// expect-error-count: 1
#include <zarn/zarn.h>

struct Window : Zarn::Object {
    void on_resize(int, int) {}
};

int main()
{
    auto dangling = Zarn::slot<&Window::on_resize>(Window{});
    (void)dangling;
}
