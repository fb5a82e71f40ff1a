// A method connected through a temporary shared_ptr: the slot holds the
// object weakly, so the sole owner goes at once and the slot never calls it.
// expect-error: Zarn::slot: the std::shared_ptr is a temporary
// expect-error: pass a std::shared_ptr that lives on (an lvalue) or a std::weak_ptr
// expect-error-count: 1
#include <zarn/zarn.h>

#include <memory>

struct Model {
    void update(int) {}
};

int main()
{
    Zarn::Signal<void(int)> changed;
    changed.connect(std::make_shared<Model>(), &Model::update);
}
