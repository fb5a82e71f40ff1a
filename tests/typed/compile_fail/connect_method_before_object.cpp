// The method before the object, the object by reference.
// expect-error: put the object first: connect(obj, &T::m)
// expect-error-count: 1
// expect-lines-at-most: 20
#include <zarn/zarn.h>

struct View {
    void update(int) {}
};

int main()
{
    Zarn::Signal<void(int)> signal;
    View view;
    signal.connect_front(&View::update, view);
}
