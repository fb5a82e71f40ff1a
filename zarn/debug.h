// What the checks of the debug library share: the one line they end the
// program with, and the deepest that emissions nest. Not the checks, which
// stand beside the code they check. A program built against libzarn_d (the
// library's Debug configuration) gets ZARN_DEBUG defined, and a misuse that
// would corrupt the graph silently ends the program instead, with one line
// on stderr that names it. Without ZARN_DEBUG every check expands to nothing.
#pragma once

#if defined(ZARN_DEBUG)

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Zarn::detail {

// The deepest that emissions of one signal may nest on one thread: a slot
// that emits its own signal without end is told so before the stack runs out.
inline constexpr int max_emission_depth = 4096;

// Writes "Zarn: <message>" as one line, so that lines of several threads do
// not interleave, and ends the program.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void debug_failure(const char* format,
                                                                             ...)
{
    char line[512];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "Zarn: %s\n", line);
    std::fflush(stderr);
    std::abort();
}

} // namespace Zarn::detail

#define ZARN_DEBUG_CHECK(condition, ...)                                                           \
    ((condition) ? static_cast<void>(0) : ::Zarn::detail::debug_failure(__VA_ARGS__))

#else

#define ZARN_DEBUG_CHECK(condition, ...) static_cast<void>(0)

#endif
