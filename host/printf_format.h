#pragma once

// Lets the compiler check printf-style format strings against their
// arguments. MinGW's stdio follows the GNU conventions, so say so there.
#if defined(__MINGW32__)
#define KIV_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#elif defined(__GNUC__)
#define KIV_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define KIV_PRINTF_FORMAT(fmt, first)
#endif
