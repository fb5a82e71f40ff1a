// A property holds a value, not a reference.
// expect-error: Zarn::Property<T>: T must be a value type (not a reference, const or an array)
#include <zarn/zarn.h>

int main()
{
    int width = 0;
    Zarn::Property<int&> property(width);
}
