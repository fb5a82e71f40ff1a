// A lambda whose result does not convert to the signal's result.
// expect-error: the slot cannot be connected to this signal
// expect-error: its result does not convert to the signal's result
// expect-regex: result_check<std::[^,]*string[^,]*, int>
// expect-regex: slot_signature_check<[^,]*lambda[^,]*, int ?\(\)>
// expect-error-count: 1
#include <zarn/zarn.h>

#include <string>

int main()
{
    Zarn::Signal<int()> signal;
    signal.connect([] { return std::string("text"); });
}
