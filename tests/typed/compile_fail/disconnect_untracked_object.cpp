// Slots of a class that does not derive from Zarn::Object are found by the
// object they call into, given by reference or pointer, with or without the
// method.
// expect: compiles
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
    signal.disconnect(&plain);
    signal.disconnect(plain, &Plain::update);
    signal.disconnect(&plain, &Plain::update);
}
