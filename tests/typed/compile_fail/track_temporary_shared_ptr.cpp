// A temporary shared_ptr may be the object's last owner: the slot would be
// tied to an object that is gone when the statement ends.
// expect-error: the std::shared_ptr is a temporary
// expect-error-count: 1
#include <zarn/zarn.h>

#include <memory>

struct Model {};

int main()
{
    auto dangling = Zarn::track(std::make_shared<Model>(), [] {});
    (void)dangling;
}
