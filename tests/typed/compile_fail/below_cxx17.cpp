// Built below C++17, the headers say so once.
// compile-flags: -std=c++14
// expect-error: Zarn needs C++17 or later: compile with -std=c++17
// expect-error-count: 1
#include <zarn/zarn.h>

int main() {}
