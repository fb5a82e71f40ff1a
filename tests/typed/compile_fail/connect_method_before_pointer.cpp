// The order of sigslot and Qt, the method before the object, is named back
// in Zarn's order.
// expect-error: Zarn::Signal::connect: put the object first: connect(obj, &T::m)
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
    signal.connect(&View::update, &view);
}
