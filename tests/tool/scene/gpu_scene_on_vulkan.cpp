// SPDX-License-Identifier: MIT
// The GPU stress scene's suite on the Vulkan backend, under the validation
// layer.

#include "gpu_scene_test.h"
#include "vulkan_test_support.h"

namespace kiv_test {

INSTANTIATE_TEST_SUITE_P(Vulkan, GpuSceneTest, testing::Values(vulkan_backend()), backend_test_name);

}  // namespace kiv_test
