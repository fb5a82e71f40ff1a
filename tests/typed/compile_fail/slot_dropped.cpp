// A slot made and dropped is built for nothing (the connect was forgotten).
// compile-flags: -std=c++17 -Werror=unused-result
// expect-error: nodiscard
// expect-error-count: 1
#include <zarn/zarn.h>

void refresh() {}

int main()
{
    Zarn::slot(&refresh);
}
