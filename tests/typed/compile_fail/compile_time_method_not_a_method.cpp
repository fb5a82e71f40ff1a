// The compile-time method slot takes a pointer to a member function.
// expect-error: the method must be a pointer to a member function
// expect-error-count: 1
#include <zarn/zarn.h>

struct Window {
    void on_resize(int, int) {}
};

void resize(int, int) {}

int main()
{
    Window window;
    auto wrong = Zarn::slot<&resize>(window);
    (void)wrong;
}
