// A typed signal does not hand out its node: Zarn::core(signal) reaches it
// on purpose.
// expect-regex: (impl\(\) const.*is inaccessible within this context|'impl' is a private member of 'Zarn::SignalBase')
#include <zarn/zarn.h>

int main()
{
    Zarn::Signal<void()> changed;
    return changed.impl() != nullptr;
}
