// SPDX-License-Identifier: MIT
// The picture of where a frame differs from its reference, as compare --diff and the frames a
// stress run saves show it.
#pragma once

#include "image/rgba_image.h"

namespace artifact_scan {

// A picture of where `frame` differs from `reference`, in the frame's size:
// the frame dimmed, every differing pixel the scan visits in full magenta.
// Pixels are paired by flat index over the smaller pixel count, as the
// scanner pairs them; with `fast_scan` only even indices are compared.
RgbaImage diff_picture(const RgbaImage& reference, const RgbaImage& frame, bool fast_scan);

}  // namespace artifact_scan
