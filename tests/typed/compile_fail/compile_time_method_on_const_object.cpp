// A non-const method cannot run on a const object.
// expect-error: a non-const method cannot be called on a const object
// expect-error-count: 1
#include <zarn/zarn.h>

struct Window {
    void on_resize(int, int) {}
};

int main()
{
    const Window window{};
    auto wrong = Zarn::slot<&Window::on_resize>(window);
    (void)wrong;
}
