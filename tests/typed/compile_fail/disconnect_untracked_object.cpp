// Slots of a class that does not derive from Zarn::Object are not tied to
// its objects, so there is nothing to find by object.
// expect-error: the object must derive from Zarn::Object
// expect-error-count: 1
#include <zarn/zarn.h>

struct Plain {
    void update(int) {}
};

int main()
{
    Zarn::Signal<void(int)> signal;
    Plain plain;
    signal.connect(plain, &Plain::update);
    signal.disconnect(plain);
}
