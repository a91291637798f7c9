// The GPU scene on the OpenGL backend: the noise shader compiled by the
// driver at run time.
#include "embedded/fractal_noise.glsl.h"
#include "gpu_scene.h"
#include "kiv/opengl_backend.h"
#include "noise_layers.h"

namespace artifact_scan {

namespace {

class OpenGlScene final : public GpuScene {
public:
    OpenGlScene(kiv::OpenGlBackend& backend, kiv::OpenGlBackend::ShaderHandle shader, unsigned layers)
        : backend_(backend), shader_(shader), layers_(layers) {}

    // Both draws go through the shared template, with the shader and the layer count fixed at
    // construction.
    void draw() override { draw_noise_layers(backend_, shader_, layers_); }
    std::string device_description() const override { return backend_.device_description(); }
    void draw_faults(const std::vector<std::uint32_t>& flat_indices) override { backend_.invert_pixels(flat_indices); }

private:
    // Borrowed, not owned: the backend must outlive the scene.
    kiv::OpenGlBackend& backend_;
    kiv::OpenGlBackend::ShaderHandle shader_;
    unsigned layers_;
};

}  // namespace

std::unique_ptr<GpuScene> make_opengl_scene(kiv::RendererBackend& backend, std::string& error, unsigned layers) {
    // The scene uses calls of the concrete OpenGL backend, so another kind of renderer is turned
    // down here with an error and a null pointer.
    auto* opengl = dynamic_cast<kiv::OpenGlBackend*>(&backend);
    if (opengl == nullptr) {
        error = std::string("the OpenGL scene needs the opengl renderer, not ") + backend.name();
        return nullptr;
    }
    const auto shader = opengl->compile_fullscreen_shader(fractal_noise_glsl, error);
    // Handle 0 means the shader failed to compile. The text put in front tells the caller which
    // step the message in error belongs to.
    if (shader == 0) {
        error = "the GPU scene's shader: " + error;
        return nullptr;
    }
    return std::make_unique<OpenGlScene>(*opengl, shader, layers);
}

}  // namespace artifact_scan
