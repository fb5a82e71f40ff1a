// The export macros of the core's headers: what the shared library exports,
// and which members defined in the headers it still emits.
#pragma once

#if defined(ZARN_STATIC)
#define ZARN_API
#elif defined(_WIN32)
#if defined(ZARN_BUILDING)
#define ZARN_API __declspec(dllexport)
#else
#define ZARN_API __declspec(dllimport)
#endif
#else
#define ZARN_API __attribute__((visibility("default")))
#endif

// Members that are defined in the headers, so that the front end's hot
// paths inline them, and that the library still emits and exports.
#if defined(ZARN_BUILDING) && defined(__GNUC__)
#define ZARN_INLINE __attribute__((used))
#else
#define ZARN_INLINE
#endif
