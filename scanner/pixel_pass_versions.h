// SPDX-License-Identifier: MIT
// The compiled versions of the pixel pass, one file each, for the choice
// among them.
#pragma once

#include "pixel_compare.h"

// The compiled versions of the passes, each defined in its own file; the
// choice among them is made in pixel_pass_choice_*.cpp, one per platform.
namespace kiv::pixel_compare {

extern const PixelPassVersion baseline_passes;  // the build's own instruction set
extern const PixelPassVersion avx2_passes;      // x86 only

}  // namespace kiv::pixel_compare
