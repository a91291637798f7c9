// Built with -mavx2: the full-stride loops of the baseline in 32-byte
// vectors. Only reached once the CPU and the OS are known to run AVX2 code.
//
// The fast stride keeps the baseline's loop: built for AVX2, it picks the
// even pixels with lane-crossing shuffles (vpermd and a blend for every 8
// visited pixels of each image) that cost more than the baseline's in-lane
// ones, and measured slower than the baseline at 1920x1080.
#include "pixel_pass_kernels.h"
#include "pixel_pass_versions.h"

namespace kiv::pixel_compare {

namespace {

CountResult count_differences_avx2(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                   bool fast_scan) {
    if (fast_scan) return baseline_passes.count_differences(reference, frame, length, true);
    return count_in_chunks<1>(reference, frame, length);
}

std::uint32_t find_first_difference_avx2(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                         bool fast_scan) {
    if (fast_scan) return baseline_passes.find_first_difference(reference, frame, length, true);
    return find_in_chunks<1>(reference, frame, length);
}

}  // namespace

const PixelPassVersion avx2_passes{"avx2", &count_differences_avx2, &find_first_difference_avx2};

}  // namespace kiv::pixel_compare
