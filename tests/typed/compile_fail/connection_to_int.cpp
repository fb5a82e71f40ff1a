// A connection handle converts to bool, and to no other arithmetic type.
// expect-regex: (use of deleted function|invokes a deleted function)
// expect-error-count: 1
#include <zarn/zarn.h>

void refresh() {}

int main()
{
    Zarn::Signal<void()> changed;
    Zarn::Connection connection = changed.connect(&refresh);
    int count = connection;
    (void)count;
}
