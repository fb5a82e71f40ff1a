// slot<Signature>(object, method) with a method that cannot take the
// signature's arguments.
// expect-error: Zarn::slot<Signature>(object, method): the method's parameters cannot take the signature's arguments
// expect-error-count: 1
// expect-lines-at-most: 20
#include <zarn/zarn.h>

#include <string>

struct View {
    void update(const std::string&) {}
};

int main()
{
    View view;
    auto slot = Zarn::slot<void(int)>(view, &View::update);
    static_cast<void>(slot);
}
