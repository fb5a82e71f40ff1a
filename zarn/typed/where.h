// Where a connection was made. Every connect call of a Signal takes one
// more, defaulted parameter, ZARN_CONNECT_SITE, that the caller never
// spells: with ZARN_DEBUG it carries the file, line and function of the
// call into the debug library, which keeps them beside the connection; in
// a release build it is nothing at all, and the calls are as they were.
#pragma once

#include "zarn/debug.h"

#if defined(ZARN_DEBUG)

#include <typeinfo>

#if __cplusplus >= 202002L && defined(__has_include)
#if __has_include(<source_location>)
#include <source_location>
#endif
#endif

namespace Zarn::detail {

// The connect call that is running on this thread, for as long as it runs.
// The outermost one counts: the front end's own connect calls inside it do
// not replace it. The strings must outlive the connection (literals).
ZARN_DEBUG_HOOK void enter_connect_site(const char* file, unsigned line, const char* function,
                                        const std::type_info* signature) noexcept;
ZARN_DEBUG_HOOK void leave_connect_site() noexcept;

class ConnectSite {
public:
#if defined(__cpp_lib_source_location)
    ConnectSite(const std::source_location& where, const std::type_info* signature) noexcept
    {
        ZARN_DEBUG_NOTE(enter_connect_site, where.file_name(), where.line(), where.function_name(),
                        signature);
    }
#endif
    ConnectSite(const char* file, unsigned line, const char* function,
                const std::type_info* signature) noexcept
    {
        ZARN_DEBUG_NOTE(enter_connect_site, file, line, function, signature);
    }
    ConnectSite(const ConnectSite&) = delete;
    ConnectSite& operator=(const ConnectSite&) = delete;
    ~ConnectSite()
    {
        if (ZARN_DEBUG_HOOK_PRESENT(leave_connect_site))
            leave_connect_site();
    }
};

} // namespace Zarn::detail

#if defined(__GXX_RTTI) || defined(_CPPRTTI)
#define ZARN_DETAIL_SIGNATURE_TYPE (&typeid(signature))
#else
#define ZARN_DETAIL_SIGNATURE_TYPE nullptr
#endif

// The default argument is evaluated where the call is written; the
// temporary lives until the end of the caller's full expression, past the
// whole connect.
#if defined(__cpp_lib_source_location)
#define ZARN_CONNECT_SITE                                                                          \
    , const ::Zarn::detail::ConnectSite& =                                                         \
          ::Zarn::detail::ConnectSite(std::source_location::current(), ZARN_DETAIL_SIGNATURE_TYPE)
#elif defined(__GNUC__) || defined(__clang__)
#define ZARN_CONNECT_SITE                                                                          \
    , const ::Zarn::detail::ConnectSite& = ::Zarn::detail::ConnectSite(                            \
          __builtin_FILE(), __builtin_LINE(), __builtin_FUNCTION(), ZARN_DETAIL_SIGNATURE_TYPE)
#else
#define ZARN_CONNECT_SITE                                                                          \
    , const ::Zarn::detail::ConnectSite& =                                                         \
          ::Zarn::detail::ConnectSite(nullptr, 0, nullptr, ZARN_DETAIL_SIGNATURE_TYPE)
#endif

#else

#define ZARN_CONNECT_SITE

#endif
