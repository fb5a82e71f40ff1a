// connect_extended hands the slot its own connection first.
// expect-error: must take const Zarn::Connection& (its own connection) first
// expect-error-count: 1
#include <zarn/zarn.h>

int main()
{
    Zarn::Signal<void(int)> signal;
    signal.connect_extended([](int, int) {});
}
