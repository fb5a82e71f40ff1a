// Boost.Signals2's disconnect of a function, which is no object that a slot
// calls into.
// expect-error: Zarn::Signal::disconnect takes an object
// expect-error-count: 1
// expect-lines-at-most: 20
#include <zarn/zarn.h>

void print(int) {}

int main()
{
    Zarn::Signal<void(int)> signal;
    signal.connect(&print);
    signal.disconnect(&print);
}
