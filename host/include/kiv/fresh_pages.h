// SPDX-License-Identifier: MIT
// Fresh memory made ready before its first write, on a few threads: what the library's
// textures use, and what a host may use for its own frame-sized buffers.
#pragma once

#include <cstddef>

#include "kiv/kiv_export.h"

namespace kiv {

// Makes the pages of freshly allocated memory present before it is first
// written, on a few threads at once, for a buffer of a frame's size: the
// kernel's work at the first write to each page costs more than the write,
// and done page by page it would all lie on the thread that fills the
// buffer. Smaller buffers are left as they are; where the system cannot do
// it, nothing happens. The contents are not changed. The host library's
// textures use it, and so may a host for its own frame-sized buffers.
KIV_API void populate_fresh_pages(void* begin, std::size_t size);

}  // namespace kiv
