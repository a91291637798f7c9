// SPDX-License-Identifier: MIT
#pragma once

// The GPU stress scene's suite, instantiated once per GPU backend the build
// has (gpu_scene_on_<backend>.cpp).

#include "gpu_backend.h"

namespace kiv_test {

class GpuSceneTest : public GpuBackendTest {};

}  // namespace kiv_test
