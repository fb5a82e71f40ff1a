// A typed slot does not hand out its node: Zarn::core(slot) reaches it on
// purpose.
// expect-regex: (operator->.*is inaccessible within this context|'operator->' is a private member of 'Zarn::SlotBase')
#include <zarn/zarn.h>

void refresh() {}

int main()
{
    Zarn::Slot<void()> slot = Zarn::slot(&refresh);
    return slot->ref_count;
}
