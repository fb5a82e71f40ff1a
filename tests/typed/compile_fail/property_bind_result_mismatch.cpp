// A binding whose result does not convert to the property's type is refused
// with one message.
// expect-error: Zarn::Property::bind: the binding's result must convert to the property's type
// expect-error-count: 1
#include <zarn/zarn.h>

#include <string>

int main()
{
    Zarn::Property<int> width;
    width.bind([] { return std::string("wide"); });
}
