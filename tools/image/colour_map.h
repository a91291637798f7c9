// SPDX-License-Identifier: MIT
// The colour scale the heat map counts with, chosen so that more always looks brighter.
#pragma once

#include "kiv/vec4u8.h"

namespace artifact_scan {

// A perceptually ordered colour scale for 0 ≤ t ≤ 1: lightness rises evenly
// (in the OKLab colour space) from a saturated purple through red and orange
// to a pale yellow, so a larger value always looks brighter, also in grey
// print and to colour-blind readers. Values outside [0, 1] are clamped.
kiv::vec4u8 perceptual_colour(double t);

}  // namespace artifact_scan
