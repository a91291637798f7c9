// SPDX-License-Identifier: MIT
// The page's small pictures of a wrong frame: shrunk to fit, with every difference still
// visible.
#pragma once

#include "image/rgba_image.h"

namespace artifact_scan {

// A small picture of where `frame` differs from `reference` (same size): the
// frame dimmed and shrunk by a whole factor to at most `max_width` pixels
// wide, and every shrunk pixel that holds a difference marked in magenta
// and grown by a pixel around it, so a single wrong pixel of a 4K frame
// still shows.
RgbaImage difference_thumbnail(const RgbaImage& frame, const RgbaImage& reference, unsigned max_width);

}  // namespace artifact_scan
