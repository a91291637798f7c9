// A minimal host: loads the plug-in module from beside itself, prints its
// identity, scans a few software-rendered frames and shuts it down.
#include <cstdio>
#include <string>

#include "host/module_loader.h"
#include "host/plugin_module.h"
#include "host/software_backend.h"
#include "host/texture_mgr.h"
#include "scanner/artifact_scanner_interface.h"

// Takes one scanner through its whole life: load the module, create the scanner, initialize and
// start it, scan four frames, then stop, terminate, release and destroy it. A module that cannot
// be loaded ends the run with exit code 2. The renderer is still alive when the scanner releases
// its resources against it.
int main() {
    std::string error;
    const auto module = kiv::PluginModule::load(
        kiv::platform::executable_directory() + kiv::platform::module_file_name("plugin_kiv_as_x32"), error);
    if (!module) {
        std::fprintf(stderr, "plugin_demo: %s\n", error.c_str());
        return 2;
    }
    auto* scanner = static_cast<kiv::ArtifactScannerInterface*>(module->create());
    const kiv::PluginVersion version = scanner->get_version();
    std::printf("%s %d.%d.%d (type %d)\n%s\n%s\n%s\n", scanner->get_name(), version.major, version.minor,
                version.patch, static_cast<int>(scanner->get_type()), scanner->get_description(),
                scanner->get_author(), scanner->get_build_info());

    auto renderer = kiv::make_software_renderer(64, 32);
    scanner->initialize();
    scanner->start();
    for (int frame = 0; frame < 4; ++frame) {
        renderer->backend().clear({16, 32, 64, 255});
        // Only frame 2 gets the red rectangle; frame 3 is a plain clear again, so its line shows
        // the current count beside the total and maximum kept across frames.
        if (frame == 2) renderer->backend().fill_rect(5, 3, 2, 2, {255, 0, 0, 255});
        scanner->scan_frame(renderer.get(), false);
        std::printf("frame %d: %d artifacts (total %d, max %d, first at %d, %d)\n", frame,
                    scanner->get_num_artifacts(), scanner->get_total_num_artifacts(),
                    scanner->get_max_num_artifacts(), scanner->get_artifact_x(), scanner->get_artifact_y());
    }
    scanner->stop();
    scanner->terminate();
    scanner->release_resources(renderer.get());
    // The module that made the scanner also destroys it, while its code is still loaded.
    module->destroy(scanner);
    std::printf("textures left: %zu\n", kiv::TextureMgr::get()->live_texture_count());
    return 0;
}
