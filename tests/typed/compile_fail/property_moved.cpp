// A property cannot be moved: the message says why.
// expect-error: Zarn::Property cannot be moved (referred to by address)
#include <zarn/zarn.h>

#include <utility>

int main()
{
    Zarn::Property<int> width{1};
    Zarn::Property<int> moved(std::move(width));
    return moved();
}
