// A poster is made from a Signal or a Slot; a bare callable needs its
// signature named.
// expect-error: Zarn::Queue::poster: give a Zarn::Signal or a Zarn::Slot, or name the signature
// expect-error-count: 1
#include <zarn/zarn.h>

int main()
{
    Zarn::Queue queue;
    auto poster = queue.poster([](int) {});
    (void)poster;
}
