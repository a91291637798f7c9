// The Vulkan scene in builds without the Vulkan backend: the tool still
// links, and asking for the scene says why it cannot be had.
#include "gpu_scene.h"

namespace artifact_scan {

std::unique_ptr<GpuScene> make_vulkan_scene(kiv::RendererBackend& /*backend*/, std::string& error,
                                            unsigned /*layers*/) {
    error = "the GPU scene needs the Vulkan backend, which this build does not have";
    return nullptr;
}

}  // namespace artifact_scan
