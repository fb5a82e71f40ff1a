// A poster cannot queue a call whose parameter is a non-const lvalue
// reference: the slot would write into a copy that nobody sees.
// expect-error: Zarn::Poster: cannot queue arguments of this type: a parameter is a non-const lvalue reference
#include <zarn/zarn.h>

int main()
{
    Zarn::Queue queue;
    Zarn::Signal<void(int&)> changed;
    auto poster = queue.poster(changed);
    int value = 0;
    poster(value);
}
