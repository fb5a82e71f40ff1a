// A tracked slot on a temporary object would die before it is ever called.
// expect-error: Zarn::track: the object is a temporary
// expect-error-count: 1
#include <zarn/zarn.h>

struct Window : Zarn::Object {};

int main()
{
    Zarn::Signal<void()> refresh;
    refresh.connect(Zarn::track(Window(), [] {}));
}
