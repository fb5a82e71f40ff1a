// A connection handle is no number: arithmetic on it does not compile.
// expect-regex: (use of deleted function|use of overloaded operator '\+' is ambiguous)
// expect-error-count: 1
#include <zarn/zarn.h>

void refresh() {}

int main()
{
    Zarn::Signal<void()> changed;
    Zarn::Connection connection = changed.connect(&refresh);
    return connection + 1;
}
