// bind with more values than the slot has parameters: the message says so,
// and the only other error is the check of the values that follows from it
// (not a failure deep in the standard library while the signature of what is
// left is worked out).
// expect-error: more values than the slot has parameters
// expect-error: the bound values cannot be passed as the slot's trailing arguments
// expect-error-count: 2
#include <zarn/zarn.h>

void take_one(int) {}

int main()
{
    auto bound = Zarn::bind(&take_one, 1, 2);
    bound();
}
