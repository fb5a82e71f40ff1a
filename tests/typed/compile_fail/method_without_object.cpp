// A method connected without the object it runs on.
// expect-error: Zarn: a method needs the object it runs on: connect(object, &Class::method)
// expect-error-count: 1
#include <zarn/zarn.h>

struct Window {
    void on_resize(int) {}
};

int main()
{
    Zarn::Signal<void(int)> resized;
    resized.connect(&Window::on_resize);
}
