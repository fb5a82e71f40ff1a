// A typed slot tests as a condition, and converts to bool only explicitly.
// expect-regex: (cannot convert .*Zarn::Slot<void\(\)>.* to .*bool|no viable conversion from .*Zarn::Slot<void \(\)>.* to .*bool)
// expect-error-count: 1
#include <zarn/zarn.h>

void refresh() {}

int main()
{
    Zarn::Slot<void()> slot = Zarn::slot(&refresh);
    bool alive = slot;
    (void)alive;
}
