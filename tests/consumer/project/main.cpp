// Uses the installed headers and library the way a program would: a signal,
// a function slot, a method slot on a trackable object, emissions, and a
// connection that breaks when its object is destroyed.
#include <zarn/zarn.h>

#include <cstdio>

namespace {

int total = 0;

void add(int value)
{
    total += value;
}

struct Counter : Zarn::Object {
    int calls = 0;
    void count(int) { ++calls; }
};

} // namespace

int main()
{
    Zarn::Signal<void(int)> changed;
    Zarn::Connection to_add = changed.connect(Zarn::slot(&add));
    Zarn::Connection to_counter;
    {
        Counter counter;
        to_counter = changed.connect(counter, &Counter::count);
        changed.emit(40);
        changed(2);
        if (counter.calls != 2)
            return 1;
    }
    changed.emit(0);
    to_add.disconnect();
    changed.emit(1000);

    if (total != 42 || to_add.connected() || to_counter.connected() || !changed.empty()) {
        std::printf("zarn consumer: wrong result %d\n", total);
        return 1;
    }
#if defined(ZARN_DEBUG)
    std::printf("zarn consumer: received %d, debug checks on\n", total);
#else
    std::printf("zarn consumer: received %d, debug checks off\n", total);
#endif
    return 0;
}
