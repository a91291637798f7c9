// SPDX-License-Identifier: MIT
// The GPU stress scene's suite, instantiated once per GPU backend the build
// has (gpu_scene_on_<backend>.cpp).
#pragma once

#include "gpu_backend.h"

namespace kiv_test {

class GpuSceneTest : public GpuBackendTest {};

}  // namespace kiv_test
