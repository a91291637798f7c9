// SPDX-License-Identifier: MIT
// Where there is no other version to choose, the baseline is the choice.
#include "pixel_pass_versions.h"

namespace kiv::pixel_compare {

std::span<const PixelPassVersion> runnable_versions() { return {&baseline_passes, 1}; }

const PixelPassVersion& chosen_version() { return baseline_passes; }

}  // namespace kiv::pixel_compare
