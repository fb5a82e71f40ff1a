// track takes the object itself, not a smart pointer to it.
// expect-error: Zarn::track: the object is given by reference or pointer, not by std::shared_ptr
// expect-error-count: 1
#include <zarn/zarn.h>

#include <memory>

struct Window : Zarn::Object {};

int main()
{
    auto tracked = Zarn::track(std::make_shared<Window>(), [] {});
    (void)tracked;
}
