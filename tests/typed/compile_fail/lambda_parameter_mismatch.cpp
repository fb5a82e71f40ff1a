// A lambda whose parameter cannot take the signal's argument.
// expect-error: the slot cannot be connected to this signal
// expect-error: one of its parameters cannot take the signal's argument
// expect-regex: parameter_check<0, int, std::[^,]*string
// expect-regex: slot_signature_check<[^,]*lambda[^,]*, void ?\(int\)>
// expect-error-count: 1
#include <zarn/zarn.h>

#include <string>

int main()
{
    Zarn::Signal<void(int)> signal;
    signal.connect([](std::string) {});
}
