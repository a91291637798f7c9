// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace artifact_scan::png {

// Makes the pages of freshly allocated memory present before it is first
// written, on a few threads at once for a large buffer: the kernel's work at
// the first write to each page costs about as much as inflating into it,
// and done page by page it would all lie on the decoding thread's path.
void populate_fresh_pages(void* begin, std::size_t size);

}  // namespace artifact_scan::png
