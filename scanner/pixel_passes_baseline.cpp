#include "pixel_pass_kernels.h"
#include "pixel_pass_versions.h"

namespace kiv::pixel_compare {

const PixelPassVersion baseline_passes{"baseline", &count_differences_here, &find_first_difference_here};

}  // namespace kiv::pixel_compare
