// What the checks of the debug library share: the one line they end the
// program with, and the deepest that emissions nest. Not the checks, which
// stand beside the code they check. A program built against libzarn_d (the
// library's Debug configuration) gets ZARN_DEBUG defined, and a misuse that
// would corrupt the graph silently ends the program instead, with one line
// on stderr that names it. Without ZARN_DEBUG every check expands to nothing.
#pragma once

#if defined(ZARN_DEBUG)

#include "zarn/export.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Zarn {
class NodeBase;
class SlotNode;
class SignalNode;
class ConnectionNode;
class SignalConnectionNode;
class ObjectBase;
} // namespace Zarn

// Weak in programs where the platform has it: a program built with
// ZARN_DEBUG that ends up running on the release library finds them null and
// skips them. Strong in the library itself, so that a static libzarn_d.a
// brings them along.
#if defined(__GNUC__) && !defined(_WIN32) && !defined(ZARN_BUILDING)
#define ZARN_DEBUG_HOOK ZARN_API __attribute__((weak))
#define ZARN_DEBUG_HOOK_PRESENT(hook) (::Zarn::detail::hook != nullptr)
#else
#define ZARN_DEBUG_HOOK ZARN_API
#define ZARN_DEBUG_HOOK_PRESENT(hook) true
#endif
#define ZARN_DEBUG_NOTE(hook, ...)                                                                 \
    (ZARN_DEBUG_HOOK_PRESENT(hook) ? ::Zarn::detail::hook(__VA_ARGS__) : static_cast<void>(0))

namespace Zarn::detail {

// The debug library's table of what is alive: each slot, signal and
// connection node from its construction to its destruction, and each
// trackable object. Zarn::debug::describe() and graph() read it.
ZARN_DEBUG_HOOK void debug_slot_made(const SlotNode* slot) noexcept;
ZARN_DEBUG_HOOK void debug_signal_made(const SignalNode* signal) noexcept;
ZARN_DEBUG_HOOK void debug_connection_made(const ConnectionNode* connection) noexcept;
ZARN_DEBUG_HOOK void debug_node_gone(const NodeBase* node) noexcept;
// A connection just linked into its signal's list.
ZARN_DEBUG_HOOK void debug_connected(const SignalNode* signal,
                                     const SignalConnectionNode* connection) noexcept;
ZARN_DEBUG_HOOK void debug_object_made(const ObjectBase* object) noexcept;
ZARN_DEBUG_HOOK void debug_object_gone(const ObjectBase* object) noexcept;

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
#define ZARN_DEBUG_NOTE(hook, ...) static_cast<void>(0)

#endif
