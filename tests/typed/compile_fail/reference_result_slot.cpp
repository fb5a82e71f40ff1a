// Nor can a slot: an empty one has nothing to refer to.
// expect-error: the result of a slot or signal cannot be a reference
// expect-error-count: 1
#include <zarn/zarn.h>

int value = 0;

int main()
{
    Zarn::Slot<int&()> current = []() -> int& { return value; };
    (void)current;
}
