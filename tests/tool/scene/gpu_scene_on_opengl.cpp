// SPDX-License-Identifier: MIT
// The GPU stress scene's suite on the OpenGL backend.

#include "gpu_scene_test.h"
#include "opengl_test_support.h"

namespace kiv_test {

INSTANTIATE_TEST_SUITE_P(OpenGl, GpuSceneTest, testing::Values(opengl_backend()), backend_test_name);

}  // namespace kiv_test
