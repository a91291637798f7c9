#pragma once

// Shared by the OpenGL tests: a renderer on whatever EGL offers, skipping
// with the reason where it offers nothing. With KIV_REQUIRE_OPENGL=1 in the
// environment (CI on llvmpipe) a missing display fails instead of skipping.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "kiv/opengl_backend.h"
#include "kiv/texture.h"

namespace kiv_test {

inline bool opengl_required() {
    const char* required = std::getenv("KIV_REQUIRE_OPENGL");
    return required != nullptr && std::string_view(required) == "1";
}

// Differences of two pixmaps as text, empty when they are equal: the size,
// or the first differing pixel and how many differ.
inline std::string pixmap_difference(const kiv::Texture& actual, const kiv::Texture& expected) {
    std::ostringstream out;
    if (actual.get_width() != expected.get_width() || actual.get_height() != expected.get_height()) {
        out << "size " << actual.get_width() << "x" << actual.get_height() << ", expected " << expected.get_width()
            << "x" << expected.get_height();
        return out.str();
    }
    const auto a = actual.pixels();
    const auto e = expected.pixels();
    std::size_t differing = 0;
    for (std::size_t index = 0; index < a.size() && index < e.size(); ++index) {
        if (a[index] == e[index]) continue;
        if (differing++ == 0)
            out << "pixel (" << index % actual.get_width() << ", " << index / actual.get_width() << ") is "
                << int{a[index].x} << "," << int{a[index].y} << "," << int{a[index].z} << "," << int{a[index].w}
                << ", expected " << int{e[index].x} << "," << int{e[index].y} << "," << int{e[index].z} << ","
                << int{e[index].w};
    }
    if (a.size() != e.size()) out << "; " << a.size() << " pixels, expected " << e.size();
    if (differing > 1) out << "; " << differing << " pixels differ";
    return out.str();
}

}  // namespace kiv_test

// Declares `name`, an OpenGL renderer of width × height, or skips the test
// (fails it where OpenGL is required) with the reason none can be made.
#define KIV_OPENGL_RENDERER(name, width, height)                              \
    std::string name##_error;                                                 \
    auto name = kiv::make_opengl_renderer((width), (height), name##_error);   \
    if (!name) {                                                              \
        if (kiv_test::opengl_required()) FAIL() << name##_error;              \
        GTEST_SKIP() << "no OpenGL renderer: " << name##_error;               \
    }                                                                         \
    static_assert(true, "")
