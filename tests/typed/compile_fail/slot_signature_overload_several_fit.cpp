// Two overloads that both fit the signature exactly make the choice
// ambiguous, for track<Signature>(object, &T::m) as for slot<Signature>.
// expect-regex: OverloadFittingTheSignal.*is ambiguous|is ambiguous.*OverloadFittingTheSignal
#include <zarn/zarn.h>

#include <memory>

struct View {
    void update(int) {}
    void update(int) const {}
};

int main()
{
    auto view = std::make_shared<View>();
    auto slot = Zarn::track<void(int)>(view, &View::update);
    static_cast<void>(slot);
}
