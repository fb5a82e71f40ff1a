// Of an overloaded method, connect picks the overload whose parameters are
// exactly the signal's; with none, the call fails.
// expect-regex: (no matching function for call to|no matching member function for call to)
#include <zarn/zarn.h>

struct View {
    void update(int) {}
    void update(const char*) {}
};

int main()
{
    Zarn::Signal<void(long)> signal;
    View view;
    signal.connect(view, &View::update);
}
