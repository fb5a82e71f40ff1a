// Zarn::slot cannot deduce the signature of a generic lambda.
// expect-error: the signature of this callable cannot be deduced
// expect-error-count: 1
#include <zarn/zarn.h>

int main()
{
    auto generic = Zarn::slot([](auto) {});
    (void)generic;
}
