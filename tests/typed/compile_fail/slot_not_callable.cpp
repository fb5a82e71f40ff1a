// A class without a call operator cannot make a slot either.
// expect-error: Zarn: the target is not callable
// expect-regex: not_callable_check<[^>]*Settings>
// expect-error-count: 1
#include <zarn/zarn.h>

struct Settings {
    int width = 0;
};

int main()
{
    auto settings = Zarn::slot(Settings{});
    (void)settings;
}
