// A signal cannot return a reference: an emission that calls no slot has
// nothing to refer to.
// expect-error: the result of a slot or signal cannot be a reference
// expect-error: return a pointer (T*) instead
// expect-error-count: 1
#include <zarn/zarn.h>

int value = 0;

int main()
{
    Zarn::Signal<int&()> current;
    current.connect([]() -> int& { return value; });
    current();
}
