#pragma once

#include "kiv/renderer_backend.h"

namespace artifact_scan {

// Draws the stress scene from scratch into the backend's current draw
// target, a width × height surface: gradients, tiles, nested frames and a
// dotted diagonal, laid out in proportion to the size. The same size always
// gives the same picture, so every frame of a run equals the reference.
void draw_stress_scene(kiv::RendererBackend& backend, unsigned width, unsigned height);

}  // namespace artifact_scan
