// A slot of a signature whose parameter cannot take the signal's argument.
// expect-error: the slot cannot be connected to this signal
// expect-regex: parameter_check<0, int, const std::[^,]*string[^,]*&
// expect-regex: slot_signature_check<void ?\(std::[^,]*string[^,]*\), void ?\(int\)>
// expect-error-count: 1
#include <zarn/zarn.h>

#include <string>

void take_text(std::string) {}

int main()
{
    Zarn::Signal<void(int)> signal;
    Zarn::Slot<void(std::string)> text_slot = Zarn::slot(&take_text);
    signal.connect(text_slot);
}
