// SPDX-License-Identifier: MIT
// Whether a GPU backend is required rather than skipped, and two pixmaps' difference told as
// their sizes, or the first pixel that differs and how many do.
#include "gpu_backend.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace kiv_test {

// Only the exact value "1" makes a backend required; unset, empty or "true" leaves it optional.
// KIV_GPU_RENDERER_OF asks this once make has returned nothing, to choose between failing and
// skipping.
bool required(const GpuBackend& backend) {
    const char* value = std::getenv(backend.required_variable);
    return value != nullptr && std::string_view(value) == "1";
}

std::string pixmap_difference(const kiv::Texture& actual, const kiv::Texture& expected) {
    std::ostringstream out;
    // A size difference ends the comparison, since an index stands for another column and row when
    // the widths differ.
    if (actual.get_width() != expected.get_width() || actual.get_height() != expected.get_height()) {
        out << "size " << actual.get_width() << "x" << actual.get_height() << ", expected " << expected.get_width()
            << "x" << expected.get_height();
        return out.str();
    }
    const auto a = actual.pixels();
    const auto e = expected.pixels();
    // Large surfaces are mostly equal; find that out at memory speed.
    if (a.size() == e.size() && std::memcmp(a.data(), e.data(), a.size_bytes()) == 0) return {};
    std::size_t differing = 0;
    for (std::size_t index = 0; index < a.size() && index < e.size(); ++index) {
        if (a[index] == e[index]) continue;
        // Only the first difference is written out; at width 13, index 30 is reported as pixel (4,
        // 2).
        if (differing++ == 0)
            out << "pixel (" << index % actual.get_width() << ", " << index / actual.get_width() << ") is "
                << int{a[index].x} << "," << int{a[index].y} << "," << int{a[index].z} << "," << int{a[index].w}
                << ", expected " << int{e[index].x} << "," << int{e[index].y} << "," << int{e[index].z} << ","
                << int{e[index].w};
    }
    // The loop stops at the shorter span, so a texture with a size but fewer pixels is reported
    // here.
    if (a.size() != e.size()) out << "; " << a.size() << " pixels, expected " << e.size();
    if (differing > 1) out << "; " << differing << " pixels differ";
    return out.str();
}

}  // namespace kiv_test
