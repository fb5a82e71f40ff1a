// Zarn::slot cannot deduce the signature of a callable whose call operator
// is for rvalues only: name the signature.
// expect-error: the signature of this callable cannot be deduced
// expect-error-count: 1
#include <zarn/zarn.h>

struct OnlyOnce {
    void operator()(int) && {}
};

int main()
{
    auto slot = Zarn::slot(OnlyOnce{});
    (void)slot;
}
