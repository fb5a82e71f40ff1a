// Queue::post takes a call without arguments.
// expect-error: Zarn::Queue::post: the callable must be callable with no arguments
#include <zarn/zarn.h>

int main()
{
    Zarn::Queue queue;
    queue.post([](int) {});
}
