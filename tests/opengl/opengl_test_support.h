// SPDX-License-Identifier: MIT
// Shared by the OpenGL tests: a renderer on whatever EGL offers, skipping
// with the reason where it offers nothing. With KIV_REQUIRE_OPENGL=1 in the
// environment (CI on llvmpipe) a missing display fails instead of skipping.
#pragma once

#include "gpu_backend.h"
#include "kiv/opengl_backend.h"

namespace kiv_test {

inline GpuBackend opengl_backend() {
    return {"opengl", "KIV_REQUIRE_OPENGL",
            [](unsigned width, unsigned height, std::string& error) {
                return kiv::make_opengl_renderer(width, height, error);
            }};
}

}  // namespace kiv_test

// Declares `name`, an OpenGL renderer of width × height, or skips the test
// (fails it where OpenGL is required) with the reason none can be made.
#define KIV_OPENGL_RENDERER(name, width, height) \
    KIV_GPU_RENDERER_OF(kiv_test::opengl_backend(), name, width, height)
