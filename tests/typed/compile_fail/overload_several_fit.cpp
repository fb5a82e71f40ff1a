// Two overloads that both fit the signal exactly make the choice ambiguous.
// expect-regex: OverloadFittingTheSignal.*is ambiguous|is ambiguous.*OverloadFittingTheSignal
#include <zarn/zarn.h>

struct View {
    void update(int) {}
    void update(int) const {}
};

int main()
{
    Zarn::Signal<void(int)> signal;
    View view;
    signal.connect(view, &View::update);
}
