// The message names the first parameter that cannot take its argument.
// expect-error: one of its parameters cannot take the signal's argument
// expect-regex: parameter_check<1, int, std::[^,]*string
// expect-error-count: 1
#include <zarn/zarn.h>

#include <string>

int main()
{
    Zarn::Signal<void(int, int, int)> signal;
    signal.connect([](int, std::string, int) {});
}
