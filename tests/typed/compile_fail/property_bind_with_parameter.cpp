// A binding takes no arguments: one with a parameter is refused with one
// message.
// expect-error: Zarn::Property::bind: the binding must be callable with no arguments
// expect-error-count: 1
#include <zarn/zarn.h>

int main()
{
    Zarn::Property<int> width;
    width.bind([](int base) { return base * 2; });
}
