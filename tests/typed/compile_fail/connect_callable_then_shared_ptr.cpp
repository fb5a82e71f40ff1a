// sigslot's tracking form, the callable followed by the pointer that it
// tracks.
// expect-error: use Zarn::track(ptr, callable)
// expect-error-count: 1
// expect-lines-at-most: 20
#include <zarn/zarn.h>

#include <memory>

struct Model {};

int main()
{
    Zarn::Signal<void(int)> signal;
    auto model = std::make_shared<Model>();
    signal.connect([](int) {}, model);
}
