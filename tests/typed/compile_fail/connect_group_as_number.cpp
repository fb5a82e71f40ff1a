// A Boost.Signals2 group given as a number.
// expect-error: use Zarn::group(1)
// expect-error-count: 1
// expect-lines-at-most: 20
#include <zarn/zarn.h>

void print(int) {}

int main()
{
    Zarn::Signal<void(int)> signal;
    signal.connect(1, &print);
}
