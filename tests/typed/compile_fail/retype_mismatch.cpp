// retype to a signature whose arguments the slot cannot take.
// expect-error: the slot cannot be connected to this signal
// expect-regex: slot_signature_check<void ?\(std::[^,]*string[^,]*\), void ?\(int\)>
// expect-error-count: 1
#include <zarn/zarn.h>

#include <string>

void take_text(std::string) {}

int main()
{
    auto retyped = Zarn::retype<void(int)>(Zarn::slot(&take_text));
    (void)retyped;
}
