// A slot that takes fewer parameters than the signal passes.
// expect-error: it takes another number of parameters than the signal passes
// expect-regex: parameter_count_check<1, 2>
// expect-error-count: 1
#include <zarn/zarn.h>

void take_one(int) {}

int main()
{
    Zarn::Signal<void(int, int)> signal;
    signal.connect(&take_one);
}
