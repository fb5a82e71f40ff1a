// bind with a value that the slot's trailing parameter cannot take.
// expect-error: the bound values cannot be passed as the slot's trailing arguments
// expect-error-count: 1
#include <zarn/zarn.h>

#include <string>

void take_two(int, std::string) {}

int main()
{
    auto bound = Zarn::bind(Zarn::slot(&take_two), 42);
    (void)bound;
}
