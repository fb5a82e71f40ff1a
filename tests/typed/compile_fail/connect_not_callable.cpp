// Something that cannot be called at all is not a signature mismatch.
// expect-error: Zarn: the target is not callable
// expect-regex: not_callable_check<int>
// expect-error-count: 1
#include <zarn/zarn.h>

int main()
{
    Zarn::Signal<void(int)> signal;
    signal.connect(42);
}
