// A collector written as a Boost.Signals2 combiner, called once over the
// range of results: the message names what a collector needs.
// expect-error: the collector must be a class with bool collect(R)
// expect-error-count: 1
// expect-lines-at-most: 20
#include <zarn/zarn.h>

struct Maximum {
    using result_type = int;
    template <class Iterator>
    int operator()(Iterator first, Iterator last) const
    {
        int best = 0;
        for (; first != last; ++first)
            best = *first > best ? *first : best;
        return best;
    }
};

int main()
{
    Zarn::Signal<int(int), Maximum> signal;
    signal.connect([](int value) { return value; });
    return signal(1);
}
