// A method slot made from a temporary shared_ptr, moved from a named one.
// expect-error: Zarn::slot: the std::shared_ptr is a temporary
// expect-error-count: 1
#include <zarn/zarn.h>

#include <memory>
#include <utility>

struct Model {
    void update(int) {}
};

int main()
{
    auto model = std::make_shared<Model>();
    auto update = Zarn::slot(std::move(model), &Model::update);
    (void)update;
}
