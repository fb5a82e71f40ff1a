// track(object, method) ties the slot to a trackable object only.
// expect-error: Zarn::track: the object must derive from Zarn::Object
// expect-error-count: 1
// expect-lines-at-most: 20
#include <zarn/zarn.h>

struct View {
    void update(int) {}
};

int main()
{
    View view;
    auto slot = Zarn::track(view, &View::update);
    static_cast<void>(slot);
}
