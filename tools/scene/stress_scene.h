// SPDX-License-Identifier: MIT
// The software renderer's stress scene, made of nothing but the drawing calls every backend
// has, so that any backend given a name in renderer_choice.cpp can draw it.
#pragma once

#include <memory>

#include "kiv/renderer_backend.h"
#include "scene/frame_scene.h"

namespace artifact_scan {

// The stress scene drawn with the backend's drawing calls alone (gradients,
// tiles, nested frames and a dotted diagonal, laid out in proportion to a
// width × height surface), so any backend can draw it. The same size always
// gives the same picture.
std::unique_ptr<FrameScene> make_stress_scene(kiv::RendererBackend& backend, unsigned width, unsigned height);

}  // namespace artifact_scan
