// A count of the live heap blocks of an executable: its operator new and
// delete count each block and pass it on to the next definition, the
// run-time's own or that of a checker (AddressSanitizer, valgrind) that keeps
// its own books. Include it in one file of an executable only (the
// replacements are definitions), and link it with the dl library.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace zarn_test {
inline long live_blocks = 0;

template <class Function>
Function next_definition(const char* name)
{
    void* found = dlsym(RTLD_NEXT, name);
    Function function;
    std::memcpy(&function, &found, sizeof function);
    return function;
}
} // namespace zarn_test

void* operator new(std::size_t size)
{
    static auto next = zarn_test::next_definition<void* (*)(std::size_t)>("_Znwm");
    void* block = next(size);
    ++zarn_test::live_blocks;
    return block;
}

void operator delete(void* block) noexcept
{
    static auto next = zarn_test::next_definition<void (*)(void*)>("_ZdlPv");
    if (block) {
        --zarn_test::live_blocks;
        next(block);
    }
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}
