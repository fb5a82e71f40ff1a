// slot<Signature>(object, &T::m) picks the overload whose parameters are
// exactly the signature's; with none, the call fails.
// expect-regex: (no matching function for call to|no matching function for call to)
#include <zarn/zarn.h>

struct View {
    void update(int) {}
    void update(const char*) {}
};

int main()
{
    View view;
    auto slot = Zarn::slot<void(long)>(view, &View::update);
    static_cast<void>(slot);
}
