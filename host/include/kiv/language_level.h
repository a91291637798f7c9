// SPDX-License-Identifier: MIT
// The language level the kit's headers are written in, checked in one place:
// every public header that needs it gets here, through kiv/kiv_export.h or
// directly, before any code of its own.
#pragma once

// MSVC keeps __cplusplus at 199711L unless told /Zc:__cplusplus; _MSVC_LANG
// carries its /std: level either way.
#if defined(_MSVC_LANG)
#define KIV_LANGUAGE_LEVEL _MSVC_LANG
#else
#define KIV_LANGUAGE_LEVEL __cplusplus
#endif

// Stated here, at the first kit header a host includes, so that a build
// without C++20 fails with this one line ahead of the errors that follow from it.
#if KIV_LANGUAGE_LEVEL < 202002L
#error "the kiv_x32 headers need C++20 or later: compile with -std=c++20 (MSVC: /std:c++20)"
#endif
#undef KIV_LANGUAGE_LEVEL
