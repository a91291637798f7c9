// The GPU scene in builds without the OpenGL backend: the tool still links,
// and asking for the scene says why it cannot be had.
#include "gpu_scene.h"

namespace artifact_scan {

std::unique_ptr<GpuScene> GpuScene::create(kiv::RendererBackend& /*backend*/, std::string& error,
                                           unsigned /*layers*/) {
    error = "the GPU scene needs the OpenGL backend, which this build does not have";
    return nullptr;
}

void GpuScene::draw() {}

std::string GpuScene::device_description() const { return {}; }

void GpuScene::draw_faults(const std::vector<std::uint32_t>& /*flat_indices*/) {}

}  // namespace artifact_scan
