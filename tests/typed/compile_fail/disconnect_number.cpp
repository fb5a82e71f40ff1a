// Boost.Signals2's disconnect of a group by its number: the message says
// what disconnect takes.
// expect-error: Zarn::Signal::disconnect takes an object (by reference, pointer or smart pointer), an object and a method of it, or Zarn::group(n); to break one connection, call disconnect() on the Connection that connect() returned
// expect-error-count: 1
// expect-lines-at-most: 20
#include <zarn/zarn.h>

int main()
{
    Zarn::Signal<void(int)> signal;
    signal.disconnect(1);
}
