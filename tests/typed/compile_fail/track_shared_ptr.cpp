// track holds a std::shared_ptr's object weakly: a temporary one may be its
// last owner, so the slot would never be called.
// expect-error: Zarn::track: the std::shared_ptr is a temporary, and the slot holds the object weakly
// expect-error-count: 1
#include <zarn/zarn.h>

#include <memory>

struct Window : Zarn::Object {};

int main()
{
    auto tracked = Zarn::track(std::make_shared<Window>(), [] {});
    (void)tracked;
}
