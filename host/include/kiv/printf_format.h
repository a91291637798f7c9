// SPDX-License-Identifier: MIT
// KIV_PRINTF_FORMAT, put on every tracef: lets the compiler check printf-style format strings
// against their arguments.
#pragma once

// With MinGW, C++ code formats through mingw-w64's own stdio (libstdc++ turns on
// __USE_MINGW_ANSI_STDIO), which follows the GNU conventions (%zu, %lld) rather than
// msvcrt's, so check against those.
#if defined(__MINGW32__)
#define KIV_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#elif defined(__GNUC__)
#define KIV_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define KIV_PRINTF_FORMAT(fmt, first)
#endif
