// SPDX-License-Identifier: MIT
// Shared by the tests of the GPU backends: suites that hold every backend to the same checks,
// the software backend's bytes and the scanner's results.
#pragma once

// The suites in this folder take the backend as their parameter; each GPU
// test program instantiates them with its own (KIV_INSTANTIATE_GPU_SUITES).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kiv/renderer.h"
#include "kiv/texture.h"

namespace kiv_test {

struct GpuBackend {
    std::string name;  // as --renderer names it: "opengl", "vulkan"
    // With this variable set to 1 in the environment (./scripts/test does),
    // a renderer that cannot be made fails the test instead of skipping it.
    const char* required_variable;
    std::function<std::unique_ptr<kiv::Renderer>(unsigned width, unsigned height, std::string& error)> make;
};

bool required(const GpuBackend& backend);

// Differences of two pixmaps as text, empty when they are equal: the size,
// or the first differing pixel and how many differ.
std::string pixmap_difference(const kiv::Texture& actual, const kiv::Texture& expected);

class GpuBackendTest : public testing::TestWithParam<GpuBackend> {};
class GpuDrawing : public GpuBackendTest {};
class GpuScan : public GpuBackendTest {};

}  // namespace kiv_test

// Declares `variable`, a renderer of `backend` of width × height, or skips
// the test (fails it where the backend is required) with the reason none can
// be made.
#define KIV_GPU_RENDERER_OF(backend, variable, width, height)                      \
    std::string variable##_error;                                                  \
    auto variable = (backend).make((width), (height), variable##_error);           \
    if (!variable) {                                                               \
        if (kiv_test::required(backend)) FAIL() << variable##_error;               \
        GTEST_SKIP() << "no " << (backend).name << " renderer: " << variable##_error; \
    }                                                                              \
    static_assert(true, "")

// The same, on the backend the parameterised test runs on.
#define KIV_GPU_RENDERER(variable, width, height) KIV_GPU_RENDERER_OF(GetParam(), variable, width, height)

#define KIV_INSTANTIATE_GPU_SUITES(prefix, backend)                                                     \
    INSTANTIATE_TEST_SUITE_P(prefix, GpuDrawing, testing::Values(backend), kiv_test::backend_test_name); \
    INSTANTIATE_TEST_SUITE_P(prefix, GpuScan, testing::Values(backend), kiv_test::backend_test_name)

namespace kiv_test {
inline std::string backend_test_name(const testing::TestParamInfo<GpuBackend>& info) { return info.param.name; }
}  // namespace kiv_test
