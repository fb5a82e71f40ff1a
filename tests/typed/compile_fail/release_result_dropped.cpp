// Dropping what release() gives up leaves a connection that nothing can
// break any more.
// compile-flags: -std=c++17 -Werror=unused-result
// expect-error: nodiscard
// expect-error-count: 1
#include <zarn/zarn.h>

void refresh() {}

int main()
{
    Zarn::Signal<void()> changed;
    Zarn::ScopedConnection scoped = changed.connect(&refresh);
    scoped.release();
}
