// Built with -mavx2: the same loops as the baseline, in 32-byte vectors. Only
// reached once the CPU and the OS are known to run AVX2 code.
#include "pixel_pass_kernels.h"
#include "pixel_pass_versions.h"

namespace kiv::pixel_compare {

const PixelPassVersion avx2_passes{"avx2", &count_differences_here, &find_first_difference_here};

}  // namespace kiv::pixel_compare
