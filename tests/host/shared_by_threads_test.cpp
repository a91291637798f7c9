// SPDX-License-Identifier: MIT
// The host library used from several threads at once: the texture manager,
// the log and the renderers, as a run on several devices uses them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv/log_mgr.h"
#include "kiv/software_backend.h"
#include "kiv/texture_mgr.h"
#include "kiv/thread.h"

namespace {

using kiv::TextureMgr;

void log_lines_from_worker(void* count) {
    for (int line = 0; line < *static_cast<int*>(count); ++line)
        kiv::LogMgr::get().write(kiv::LogLevel::info, "worker", "line");
}

// Several hosts' threads at once, as a run on several devices has them: each
// draws and reads back on its own renderer, takes and gives back textures
// of the one manager, logs under its own context and starts a worker that
// logs too. Nothing may be lost or counted for the wrong thread (and the
// thread sanitizer must see no race).
TEST(HostLayer, SeveralThreadsShareTheTextureManagerAndTheLog) {
    constexpr int threads = 4;
    constexpr int frames = 150;
    int worker_lines = 40;
    TextureMgr& textures = *TextureMgr::get();
    const std::size_t live_before = textures.live_texture_count();
    auto sink = std::make_shared<kiv::MemoryLogSink>();
    auto previous = kiv::LogMgr::get().set_sink(sink);
    std::atomic<int> failures{0};
    std::vector<std::thread> hosts;
    for (int index = 0; index < threads; ++index)
        hosts.emplace_back([&, index] {
            kiv::set_thread_log_context("device " + std::to_string(index));
            kiv::platform::ThreadHandle worker;
            if (!worker.create(&log_lines_from_worker, &worker_lines)) failures.fetch_add(1);
            auto renderer = kiv::make_software_renderer(16, 8);
            for (int frame = 0; frame < frames; ++frame) {
                renderer->backend().clear({static_cast<std::uint8_t>(index), 0, 0, 255});
                kiv::Texture* texture = textures.create_texture();
                if (texture == nullptr || !texture->update_pixmap_rgba_u8_from_framebuffer(renderer.get()) ||
                    texture->pixels()[0].x != index || !textures.is_live(texture) ||
                    textures.release_texture(renderer.get(), texture, nullptr) != kiv::texture_released)
                    failures.fetch_add(1);
                kiv::LogMgr::get().write(kiv::LogLevel::info, "host", "frame");
            }
            worker.join();
        });
    for (std::thread& host : hosts) host.join();
    kiv::LogMgr::get().set_sink(previous);

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(textures.live_texture_count(), live_before);
    std::map<std::string, std::map<std::string, int>> lines;  // context, then source
    for (const kiv::LogRecord& record : sink->records()) ++lines[record.context][record.source];
    ASSERT_EQ(lines.size(), std::size_t{threads});
    for (int index = 0; index < threads; ++index) {
        SCOPED_TRACE(index);
        const auto& of_thread = lines["device " + std::to_string(index)];
        EXPECT_EQ(of_thread.at("host"), frames);
        EXPECT_EQ(of_thread.at("worker"), worker_lines);
    }
}

}  // namespace
