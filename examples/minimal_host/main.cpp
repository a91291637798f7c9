// SPDX-License-Identifier: MIT
// A minimal host of the artifact scanner: it loads the module, feeds it
// frames made from its own pixels, reads the results and shuts down in order.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "kiv/artifact_scanner_interface.h"
#include "kiv/log_mgr.h"
#include "kiv/plugin_module.h"
#include "kiv/software_backend.h"
#include "kiv/utils.h"

// The host's own log: the scanner's artifact lines arrive here, from its worker thread.
struct PrintingSink final : kiv::LogSink {
    void write(const kiv::LogRecord& record) override { std::printf("log: %s\n", record.message.c_str()); }
};

int fail(const std::string& message) {
    std::fprintf(stderr, "minimal_host: %s\n", message.c_str());
    return 2;
}

// The module: the path given first on the command line, or else the one the
// build names (the example's CMakeLists.txt takes it from the kit's imported
// target; with pkg-config, pass `pkg-config --variable=plugin kiv_x32`).
std::string module_path(int argc, char** argv) {
    if (argc > 1) return argv[1];
#ifdef MINIMAL_HOST_PLUGIN
    return MINIMAL_HOST_PLUGIN;
#else
    return {};
#endif
}

int main(int argc, char** argv) {
    const std::string path = module_path(argc, argv);
    if (path.empty()) return fail("usage: minimal_host MODULE (pkg-config --variable=plugin kiv_x32 names it)");
    std::string error;
    const auto module = kiv::PluginModule::load(path, error);
    if (!module) return fail(error);
    kiv::Plugin* plugin = module->create();
    if (plugin->get_type() != kiv::PLUGIN_TYPE_ARTIFACT_SCANNER) {
        module->destroy(plugin);
        return fail(path + " is not an artifact scanner");
    }
    auto& scanner = static_cast<kiv::ArtifactScannerInterface&>(*plugin);
    kiv::LogMgr::get().set_sink(std::make_shared<PrintingSink>());

    // Our frames: 64 x 32 pixels we fill ourselves, shown through a software framebuffer.
    auto backend = std::make_unique<kiv::SoftwareBackend>(64, 32);
    const auto frame = backend->framebuffer();
    kiv::Renderer renderer(std::move(backend));
    std::fill(frame.begin(), frame.end(), kiv::vec4u8{0, 0, 96, 255});

    scanner.initialize();
    scanner.start();
    scanner.scan_frame(&renderer, false);  // the first frame becomes the reference
    frame[3 * 64 + 10] = frame[3 * 64 + 11] = kiv::vec4u8{255, 255, 255, 255};  // two wrong pixels
    scanner.scan_frame(&renderer, false);
    std::printf("sync: %d artifacts, the first at (%d, %d)\n", scanner.get_num_artifacts(),
                scanner.get_artifact_x(), scanner.get_artifact_y());

    // The worker looks for the first artifact; its result shows at the next hand-over,
    // which is refused while the worker is still busy.
    scanner.scan_frame_async(&renderer, false);
    while (!scanner.scan_frame_async(&renderer, false)) kiv::utils::thread_sleep(1);
    std::printf("async: %d artifact at (%d, %d), %d in all\n", scanner.get_num_artifacts(),
                scanner.get_artifact_x(), scanner.get_artifact_y(), scanner.get_total_num_artifacts());

    scanner.stop();
    scanner.terminate();
    scanner.release_resources(&renderer);
    module->destroy(plugin);
    kiv::LogMgr::get().set_sink(nullptr);
    return 0;
}
