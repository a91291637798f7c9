// The host-framework layer on its own: textures and their manager, the
// software renderer and its read-backs, the log, and the platform seams.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kiv/module_loader.h"
#include "kiv/plugin_module.h"
#include "kiv/software_backend.h"
#include "kiv/texture_mgr.h"
#include "kiv/thread.h"
#include "kiv/thread_failures.h"
#include "kiv/utils.h"
#include "scanner_host.h"

namespace {

using kiv::TextureMgr;

// The manager is shared by the whole process, so the counts are compared with the one taken at the
// start and not with zero.
TEST(TextureMgr, ReleasingAnythingButALiveTextureFailsAndChangesNothing) {
    TextureMgr& textures = *TextureMgr::get();
    const std::size_t before = textures.live_texture_count();
    kiv::Texture* texture = textures.create_texture_2d(3, 2, kiv::PIXEL_FORMAT_RGBA8, true);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(textures.live_texture_count(), before + 1);
    // This texture was made on the stack and not by the manager, which therefore has to refuse it
    // although the pointer is valid.
    kiv::Texture stranger;

    EXPECT_EQ(textures.release_texture(nullptr, nullptr, nullptr), kiv::texture_null);
    EXPECT_EQ(textures.release_texture(nullptr, &stranger, nullptr), kiv::texture_unknown);
    EXPECT_EQ(textures.live_texture_count(), before + 1);
    EXPECT_EQ(textures.release_texture(nullptr, texture, nullptr), kiv::texture_released);
    // The same pointer again is now unknown. Were it accepted twice, the live count would fall
    // below where it started.
    EXPECT_EQ(textures.release_texture(nullptr, texture, nullptr), kiv::texture_unknown);
    EXPECT_EQ(textures.live_texture_count(), before);
}

TEST(TextureMgr, TexturesHaveTheRequestedShape) {
    TextureMgr& textures = *TextureMgr::get();
    struct Case {
        const char* what;
        unsigned width, height;
        kiv::PIXEL_FORMAT format;
        bool with_pixmap;
        bool created;
        bool has_pixmap;
    };
    // A refused case expects no texture at all, so its has_pixmap is never looked at. The two
    // oversized cases exceed the limit by one, each in a different dimension.
    const Case cases[] = {
        {"RGBA8 with pixmap", 5, 3, kiv::PIXEL_FORMAT_RGBA8, true, true, true},
        {"RGBA8 without pixmap", 5, 3, kiv::PIXEL_FORMAT_RGBA8, false, true, false},
        {"other formats have no CPU copy", 5, 3, kiv::PIXEL_FORMAT_RGB8, true, false, false},
        {"too wide", kiv::max_texture_dimension + 1, 1, kiv::PIXEL_FORMAT_RGBA8, true, false, false},
        {"too high", 1, kiv::max_texture_dimension + 1, kiv::PIXEL_FORMAT_RGBA8, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kiv::Texture* texture = textures.create_texture_2d(c.width, c.height, c.format, c.with_pixmap);
        // Comparing with the expectation first means that a null which gets past this line is a
        // wanted refusal, and the loop can go on to the next case.
        ASSERT_EQ(texture != nullptr, c.created);
        if (texture == nullptr) continue;
        EXPECT_EQ(texture->get_width(), c.width);
        EXPECT_EQ(texture->get_height(), c.height);
        // This has to stop the test on a mismatch, since the loop below reads through the pointer.
        ASSERT_EQ(texture->get_pixmap_u8_ptr() != nullptr, c.has_pixmap);
        if (c.has_pixmap) {
            const unsigned char* bytes = texture->get_pixmap_u8_ptr();
            // New pixmaps start as zeros. RGBA8 takes four bytes a pixel, so a 5 x 3 texture has
            // 60 bytes to check.
            for (std::size_t i = 0; i < std::size_t{c.width} * c.height * 4; ++i) ASSERT_EQ(bytes[i], 0);
        }
        textures.release_texture(nullptr, texture, nullptr);
    }
    // A texture made without a size is 0 wide and has no pixmap until a read-back gives it one.
    kiv::Texture* empty = textures.create_texture();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->get_width(), 0u);
    EXPECT_EQ(empty->get_pixmap_u8_ptr(), nullptr);
    textures.release_texture(nullptr, empty, nullptr);
}

TEST(TextureMgr, BudgetLimitsLiveTextures) {
    TextureMgr& textures = *TextureMgr::get();
    // Set to one more than the textures already live, so exactly one creation can succeed,
    // whatever other tests have left behind.
    textures.set_texture_budget(textures.live_texture_count() + 1);
    kiv::Texture* first = textures.create_texture();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(textures.create_texture(), nullptr);
    EXPECT_EQ(textures.create_texture_2d(1, 1, kiv::PIXEL_FORMAT_RGBA8, true), nullptr);
    // The budget stays with the shared manager, so it must be lifted again or later tests would
    // get no textures. The checks above are EXPECT_ ones, which let the test reach this line even
    // when they fail.
    textures.set_texture_budget(TextureMgr::unlimited);
    EXPECT_EQ(textures.release_texture(nullptr, first, nullptr), kiv::texture_released);
}

TEST(SoftwareRenderer, DrawsClippedShapesAndGradients) {
    auto renderer = kiv::make_software_renderer(4, 3);
    ASSERT_NE(renderer, nullptr);
    kiv::RendererBackend& backend = renderer->backend();
    const kiv::vec4u8 black{0, 0, 0, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255};
    backend.clear(black);
    backend.fill_rect(2, 1, 10, 10, white);  // clipped at the right and bottom
    backend.fill_rect(-5, -5, 6, 6, red);    // only (0, 0) is inside
    backend.set_pixel(100, 100, red);        // outside: ignored
    kiv::Texture frame;
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    ASSERT_EQ(frame.get_width(), 4u);
    ASSERT_EQ(frame.get_height(), 3u);
    const auto p = frame.pixels();
    // Four pixels to a row: the white rectangle covers columns 2 and 3 of rows 1 and 2, which are
    // indices 6, 7, 10 and 11.
    const kiv::vec4u8 expected[] = {red, black, black, black, black, black, white, white, black, black, white, white};
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(p[i], expected[i]) << "pixel " << i;

    backend.fill_gradient(0, 0, 4, 3, {0, 0, 0, 0}, {30, 60, 90, 255}, kiv::GradientDirection::horizontal);
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    EXPECT_EQ(frame.pixels()[0], (kiv::vec4u8{0, 0, 0, 0}));
    // Four columns make three steps, so column 1 lies a third of the way: 30 / 3 = 10, 60 / 3 =
    // 20, 90 / 3 = 30 and 255 / 3 = 85.
    EXPECT_EQ(frame.pixels()[1], (kiv::vec4u8{10, 20, 30, 85}));
    EXPECT_EQ(frame.pixels()[3], (kiv::vec4u8{30, 60, 90, 255}));
    EXPECT_EQ(frame.pixels()[11], (kiv::vec4u8{30, 60, 90, 255}));
    EXPECT_EQ(frame.pixels()[9], (kiv::vec4u8{10, 20, 30, 85})) << "every row alike";

    // Vertical, and starting above the surface: the visible rows are steps 1 to 3 of 4.
    backend.fill_gradient(1, -1, 2, 4, {0, 0, 0, 0}, {30, 60, 90, 255}, kiv::GradientDirection::vertical);
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    // Column 0 still holds the start colour of the horizontal gradient drawn before.
    EXPECT_EQ(frame.pixels()[0], (kiv::vec4u8{0, 0, 0, 0})) << "left of the rectangle: untouched";
    EXPECT_EQ(frame.pixels()[1], (kiv::vec4u8{10, 20, 30, 85}));
    // Index 6 is (2, 1). The rectangle starts at row -1, so row 1 is step 2 of 3, two thirds of
    // the way.
    EXPECT_EQ(frame.pixels()[6], (kiv::vec4u8{20, 40, 60, 170}));
    EXPECT_EQ(frame.pixels()[10], (kiv::vec4u8{30, 60, 90, 255}));
    EXPECT_EQ(frame.pixels()[3], (kiv::vec4u8{30, 60, 90, 255})) << "right of the rectangle: untouched";
}

// The target and the framebuffer differ in size and in colour, so a read-back from the wrong
// surface is caught by both checks.
TEST(SoftwareRenderer, ReadBacksSizeThePixmapAndCountTheirPath) {
    auto renderer = kiv::make_software_renderer(8, 2);
    kiv::GpuRenderTarget* target = renderer->create_render_target(3, 5);
    ASSERT_NE(target, nullptr);
    renderer->backend().set_draw_target(target);
    renderer->backend().clear(kiv_test::marked);
    // Without this the next clear would paint the target again, and the framebuffer would never
    // get its own colour.
    renderer->backend().set_draw_target(nullptr);
    renderer->backend().clear(kiv_test::background);

    kiv::Texture texture;
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), target, 0));
    EXPECT_EQ(texture.get_width(), 3u);
    EXPECT_EQ(texture.get_height(), 5u);
    // Index 14 is the last of the 3 x 5 pixels, so the whole target has been delivered and not
    // just its first row.
    EXPECT_EQ(texture.pixels()[14], kiv_test::marked);
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_render_target_v2(renderer.get(), target, 0));
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    EXPECT_EQ(texture.get_width(), 8u);
    EXPECT_EQ(texture.pixels()[15], kiv_test::background);

    // Three read-backs were made, one through each path; a count of 2 or 0 would mean that one was
    // booked under another path.
    EXPECT_EQ(renderer->read_back_count(kiv::ReadBackPath::framebuffer), 1u);
    EXPECT_EQ(renderer->read_back_count(kiv::ReadBackPath::render_target), 1u);
    EXPECT_EQ(renderer->read_back_count(kiv::ReadBackPath::render_target_v2), 1u);
}

TEST(SoftwareRenderer, ASwappedInPictureBecomesTheFramebufferAndSwapsBack) {
    kiv::Renderer renderer(std::make_unique<kiv::SoftwareBackend>(4, 4));
    // The cast is valid because the renderer was built on a SoftwareBackend just above. Swapping
    // is asked of that class itself, so the plain reference from backend() is not enough.
    auto& backend = static_cast<kiv::SoftwareBackend&>(renderer.backend());
    backend.clear(kiv_test::background);
    std::vector<kiv::vec4u8> picture(6);
    // The first channel holds the pixel's index, so pixels that are lost or out of order can be
    // told apart.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = {static_cast<std::uint8_t>(i), 1, 2, 3};
    const std::vector<kiv::vec4u8> original = picture;
    kiv::Texture frame;

    struct Refused {
        const char* what;
        unsigned width, height;
    };
    // The picture has 6 pixels in each case. No width and too tall break the limits of a surface,
    // while 3 x 3 is a valid size that would need 9 pixels.
    const Refused refused[] = {{"no width", 0, 6}, {"too tall", 1, kiv::max_texture_dimension + 1}, {"3 x 3 of 6 pixels", 3, 3}};
    for (const Refused& test : refused) {
        SCOPED_TRACE(test.what);
        EXPECT_FALSE(backend.swap_framebuffer(test.width, test.height, picture));
        // A refused swap must leave both sides alone: the caller keeps its picture, and the
        // framebuffer keeps its size and pixels.
        EXPECT_EQ(picture, original);
        ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
        EXPECT_EQ(frame.get_width(), 4u) << "unchanged";
        EXPECT_EQ(frame.pixels()[15], kiv_test::background) << "unchanged";
    }

    // Drawing into a render target does not redirect the swap.
    backend.set_draw_target(renderer.create_render_target(2, 2));
    ASSERT_TRUE(backend.swap_framebuffer(3, 2, picture));
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
    EXPECT_EQ(frame.get_width(), 3u);
    EXPECT_EQ(frame.get_height(), 2u);
    // Given both ends of each range, std::equal compares the lengths as well as the pixels.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), frame.pixels().begin(), frame.pixels().end()));
    // The vector changes length with the swap: it went in with 6 pixels and comes back with the 16
    // of the old 4 x 4 framebuffer.
    EXPECT_EQ(picture, std::vector<kiv::vec4u8>(16, kiv_test::background)) << "the old framebuffer, handed back";

    // The 16 pixels handed back fit 4 x 4 again, and the picture returns to the vector unchanged.
    ASSERT_TRUE(backend.swap_framebuffer(4, 4, picture));
    EXPECT_EQ(picture, original);
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
    EXPECT_EQ(frame.get_width(), 4u);
    EXPECT_EQ(frame.pixels()[15], kiv_test::background);
}

TEST(SoftwareRenderer, GivingBackTheDrawTargetReturnsDrawingToTheFramebuffer) {
    auto renderer = kiv::make_software_renderer(2, 1);
    kiv::GpuRenderTarget* target = renderer->create_render_target(4, 4);
    kiv::GpuRenderTarget* other = renderer->create_render_target(4, 4);
    renderer->backend().set_draw_target(target);
    EXPECT_FALSE(renderer->destroy_render_target(nullptr));
    // The target not being drawn to goes first, to show that giving back a target clears the draw
    // target only when it is that very one.
    EXPECT_TRUE(renderer->destroy_render_target(other));
    EXPECT_EQ(renderer->backend().draw_target(), target) << "another target's end changes nothing";
    EXPECT_TRUE(renderer->destroy_render_target(target));
    EXPECT_EQ(renderer->backend().draw_target(), nullptr);
    // If the backend still pointed at the destroyed target, this clear would go there and the
    // framebuffer would not show the colour.
    renderer->backend().clear(kiv_test::marked);
    kiv::Texture frame;
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    EXPECT_EQ(frame.pixels()[1], kiv_test::marked);
}

TEST(SoftwareRenderer, AHostCanWriteItsFramesStraightIntoTheFramebuffer) {
    auto backend = std::make_unique<kiv::SoftwareBackend>(3, 2);
    // Moving the unique_ptr into the renderer hands over ownership but leaves the backend object
    // where it is, so the span stays valid as long as the renderer lives.
    const std::span<kiv::vec4u8> framebuffer = backend->framebuffer();
    ASSERT_EQ(framebuffer.size(), 6u);
    kiv::Renderer renderer(std::move(backend));
    std::fill(framebuffer.begin(), framebuffer.end(), kiv_test::background);
    framebuffer[4] = kiv_test::marked;  // column 1 of the second row
    kiv::Texture frame;
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
    const kiv::vec4u8 expected[] = {kiv_test::background, kiv_test::background, kiv_test::background,
                                    kiv_test::background, kiv_test::marked,     kiv_test::background};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(frame.pixels()[i], expected[i]) << "pixel " << i;
}

TEST(SoftwareRenderer, FailedReadBacksLeaveTheTextureAsItWas) {
    auto renderer = kiv::make_software_renderer(2, 2);
    auto other = kiv::make_software_renderer(2, 2);
    kiv::GpuRenderTarget* foreign_target = other->create_render_target(6, 6);
    // The texture is 1 x 1, unlike the 2 x 2 framebuffers and the 6 x 6 target, so even a resize
    // without new pixels would be noticed.
    kiv::Texture texture(1, 1, true);
    texture.pixels()[0] = kiv_test::marked;

    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_framebuffer(nullptr));
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(nullptr, foreign_target, 0));
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), nullptr, 0));
    // The target belongs to the other renderer, and a renderer reads back only targets of its own.
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target_v2(renderer.get(), foreign_target, 0));
    // Here the renderer and the target do belong together; the last argument alone, 1 instead of
    // 0, makes the read-back fail.
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(other.get(), foreign_target, 1));
    EXPECT_EQ(texture.get_width(), 1u);
    EXPECT_EQ(texture.pixels()[0], kiv_test::marked);

    // A surface without width is refused by a null result, for a whole renderer as for a target.
    EXPECT_EQ(kiv::make_software_renderer(0, 4), nullptr);
    EXPECT_EQ(renderer->create_render_target(0, 1), nullptr);
}

// Notes each read-back the renderer reports: its path and the pixel it
// delivered first, read while the destination is still valid.
class ReadBackLog final : public kiv::ReadBackObserver {
public:
    // Copies what the tests compare, because the texture is reused for the next read-back. It
    // reads pixel 0 without a check, so the delivered frame must have at least one pixel.
    void frame_read_back(kiv::ReadBackPath path, const kiv::Texture& destination) override {
        seen.push_back({path, destination.get_width(), destination.pixels()[0]});
    }
    struct Seen {
        kiv::ReadBackPath path;
        unsigned width;
        kiv::vec4u8 first_pixel;
    };
    std::vector<Seen> seen;
};

TEST(SoftwareRenderer, AnObserverSeesEverySuccessfulReadBackWithItsPixels) {
    auto renderer = kiv::make_software_renderer(4, 1);
    auto other = kiv::make_software_renderer(2, 2);
    kiv::GpuRenderTarget* target = renderer->create_render_target(3, 3);
    renderer->backend().set_draw_target(target);
    renderer->backend().clear(kiv_test::marked);
    renderer->backend().set_draw_target(nullptr);
    renderer->backend().clear(kiv_test::background);
    ReadBackLog log;
    renderer->set_read_back_observer(&log);

    kiv::Texture texture;
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), target, 0));
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_render_target_v2(renderer.get(), target, 0));
    // Failed read-backs delivered nothing, so the observer hears nothing of them.
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), other->create_render_target(1, 1), 0));
    // The target is the renderer's own this time, but the last argument is not 0.
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), target, 1));

    // Five read-backs were tried and three succeeded. The entries are indexed below, so a shorter
    // log has to stop the test here.
    ASSERT_EQ(log.seen.size(), 3u);
    EXPECT_EQ(log.seen[0].path, kiv::ReadBackPath::framebuffer);
    EXPECT_EQ(log.seen[0].width, 4u);
    EXPECT_EQ(log.seen[0].first_pixel, kiv_test::background);
    EXPECT_EQ(log.seen[1].path, kiv::ReadBackPath::render_target);
    EXPECT_EQ(log.seen[1].width, 3u);
    EXPECT_EQ(log.seen[1].first_pixel, kiv_test::marked);
    EXPECT_EQ(log.seen[2].path, kiv::ReadBackPath::render_target_v2);

    // The renderer was given a plain pointer to the log. Taking it back ends the reports, and the
    // next read-back succeeds without adding an entry.
    renderer->set_read_back_observer(nullptr);
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    EXPECT_EQ(log.seen.size(), 3u) << "no longer watched";
}

TEST(LogMgr, WritesWholeRecordsWithLevelAndSource) {
    kiv_test::LogCapture log;
    kiv::LogMgr::get().tracef("frame %d of %s", 7, "ten");
    const std::vector<std::string> expected = {"frame 7 of ten"};
    EXPECT_EQ(log.lines(), expected);
}

// A plug-in of our own, to see the trace functions of the base at work.
class ProbePlugin : public kiv::Plugin {
public:
    // The name set here is what the trace functions pass on as the source of their records.
    ProbePlugin() { set_name("Probe"); }
};

TEST(Plugin, TraceFunctionsLogUnderTheirLevelAndThePluginsName) {
    auto sink = std::make_shared<kiv::MemoryLogSink>();
    auto previous = kiv::LogMgr::get().set_sink(sink);
    ProbePlugin probe;
    probe.tracef("a %d", 1);
    probe.tracef_warning("b %d", 2);
    probe.tracef_error("c %d", 3);
    probe.tracef_debug("d %d", 4);
    // The earlier sink is put back before the first check, so a failing ASSERT_ cannot leave the
    // shared log writing into this test's sink.
    kiv::LogMgr::get().set_sink(previous);

    const auto records = sink->records();
    ASSERT_EQ(records.size(), 4u);
    const kiv::LogLevel levels[] = {kiv::LogLevel::info, kiv::LogLevel::warning, kiv::LogLevel::error,
                                    kiv::LogLevel::debug};
    const char* messages[] = {"a 1", "b 2", "c 3", "d 4"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].level, levels[i]);
        EXPECT_EQ(records[i].source, "Probe");
        EXPECT_EQ(records[i].message, messages[i]);
    }
}

TEST(LogMgr, FileSinkReportsAPathItCannotOpen) {
    std::string error;
    // The folder does not exist, so opening must fail; the caller gets a null sink and the reason
    // in its string.
    EXPECT_EQ(kiv::FileLogSink::open("/nonexistent-folder/x/log.txt", error), nullptr);
    EXPECT_NE(error.find("cannot open log file"), std::string::npos);
}

// What a thread started through the seam logs, and the context it saw.
struct ContextProbe {
    std::string seen;
};

// Runs on the started thread and writes to the probe without a lock. That is sound because the
// test reads the probe only after joining the worker.
void log_from_worker(void* probe) {
    static_cast<ContextProbe*>(probe)->seen = kiv::thread_log_context();
    kiv::LogMgr::get().write(kiv::LogLevel::info, "worker", "from the worker");
}

TEST(LogMgr, RecordsCarryTheirThreadsContextAndStartedThreadsTakeItOn) {
    auto sink = std::make_shared<kiv::MemoryLogSink>();
    auto previous = kiv::LogMgr::get().set_sink(sink);
    ContextProbe probe;
    kiv::platform::ThreadHandle worker;
    kiv::set_thread_log_context("opengl:1");
    ASSERT_TRUE(worker.create(&log_from_worker, &probe));
    // The started thread keeps the context it was started with.
    kiv::set_thread_log_context("");
    // Joining before the host writes fixes the order of the records: the worker's is records[0]
    // and the host's is records[1].
    worker.join();
    kiv::LogMgr::get().write(kiv::LogLevel::warning, "host", "from the host");
    kiv::LogMgr::get().set_sink(previous);

    EXPECT_EQ(probe.seen, "opengl:1");
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].context, "opengl:1");
    EXPECT_EQ(kiv::log_line_text(records[0]), "[info] (opengl:1) worker: from the worker");
    EXPECT_EQ(records[1].context, "");
    // With an empty context the line has no brackets at all, instead of an empty pair.
    EXPECT_EQ(kiv::log_line_text(records[1]), "[warning] host: from the host");
}

// The count is passed by address and only read, so several workers can share the one variable
// while it stays unchanged.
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
    // Not const, because its address is passed to the workers as a plain void pointer. It is
    // declared ahead of the host threads and is still there when their workers end.
    int worker_lines = 40;
    TextureMgr& textures = *TextureMgr::get();
    const std::size_t live_before = textures.live_texture_count();
    auto sink = std::make_shared<kiv::MemoryLogSink>();
    auto previous = kiv::LogMgr::get().set_sink(sink);
    // The threads only count what went wrong; the main thread checks the sum once after they have
    // all ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> hosts;
    // The index is captured by value, since the loop variable moves on while the threads run; the
    // rest is shared by reference and outlives them.
    for (int index = 0; index < threads; ++index)
        hosts.emplace_back([&, index] {
            // Set before the worker is created, because a thread takes on the context its creator
            // has at that moment.
            kiv::set_thread_log_context("device " + std::to_string(index));
            kiv::platform::ThreadHandle worker;
            if (!worker.create(&log_lines_from_worker, &worker_lines)) failures.fetch_add(1);
            auto renderer = kiv::make_software_renderer(16, 8);
            for (int frame = 0; frame < frames; ++frame) {
                // The red channel carries the thread's index, so a frame that came from another
                // thread's renderer is recognised when it is read back.
                renderer->backend().clear({static_cast<std::uint8_t>(index), 0, 0, 255});
                kiv::Texture* texture = textures.create_texture();
                // The order matters: a null texture ends the test before it is used, and the
                // release comes last. A failure before the release leaves the texture live, which
                // the count at the end shows too.
                if (texture == nullptr || !texture->update_pixmap_rgba_u8_from_framebuffer(renderer.get()) ||
                    texture->pixels()[0].x != index || !textures.is_live(texture) ||
                    textures.release_texture(renderer.get(), texture, nullptr) != kiv::texture_released)
                    failures.fetch_add(1);
                kiv::LogMgr::get().write(kiv::LogLevel::info, "host", "frame");
            }
            worker.join();
        });
    for (std::thread& host : hosts) host.join();
    // The shared sink is changed back only after the hosts have ended, and each host has joined
    // its worker by then, so no record can go astray.
    kiv::LogMgr::get().set_sink(previous);

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(textures.live_texture_count(), live_before);
    std::map<std::string, std::map<std::string, int>> lines;  // context, then source
    for (const kiv::LogRecord& record : sink->records()) ++lines[record.context][record.source];
    // One context for each thread and no more: a record written under an empty or mistaken context
    // would add a fifth entry.
    ASSERT_EQ(lines.size(), std::size_t{threads});
    for (int index = 0; index < threads; ++index) {
        SCOPED_TRACE(index);
        const auto& of_thread = lines["device " + std::to_string(index)];
        // Each context should hold 150 host lines and 40 worker lines. A source that is missing
        // altogether makes at() throw, which also fails the test.
        EXPECT_EQ(of_thread.at("host"), frames);
        EXPECT_EQ(of_thread.at("worker"), worker_lines);
    }
}

void count_up(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

TEST(ThreadSeam, RunsTheEntryAndFailsOnDemand) {
    std::atomic<int> counter{0};
    kiv::platform::ThreadHandle thread;
    ASSERT_TRUE(thread.create(&count_up, &counter));
    // The handle counts as taken until it is joined, even if its thread has already finished, so
    // this does not depend on timing.
    EXPECT_FALSE(thread.create(&count_up, &counter)) << "a handle holds one thread at a time";
    thread.join();
    EXPECT_TRUE(thread.empty());
    // A count of 1 also shows that the refused creation did not run its entry.
    EXPECT_EQ(counter.load(), 1);

    // Makes the next creation fail on purpose, so code that must cope with a missing thread can be
    // tested. The failed attempt leaves the handle empty and ready for use.
    kiv::platform::fail_next_thread_creations(1);
    EXPECT_FALSE(thread.create(&count_up, &counter));
    EXPECT_TRUE(thread.empty());
    ASSERT_TRUE(thread.create(&count_up, &counter)) << "only the next creation fails";
    thread.join();
    EXPECT_EQ(counter.load(), 2);
}

// A thread that takes a while and then says it is done.
void finish_slowly(void* done) {
    // The pause gives a handle that does not wait time to return while the flag is still false,
    // which is what the test looks for.
    kiv::utils::thread_sleep(50);
    static_cast<std::atomic<bool>*>(done)->store(true);
}

TEST(ThreadSeam, AHandleNeverLetsARunningThreadGo) {
    // Each way takes the handle over and ends its hold on the thread. The first moves it into a
    // local that dies at once, the second assigns an empty handle over it.
    const std::pair<const char*, void (*)(kiv::platform::ThreadHandle&&)> ways_to_let_go[] = {
        {"destroyed", [](kiv::platform::ThreadHandle&& thread) { kiv::platform::ThreadHandle gone(std::move(thread)); }},
        {"overwritten", [](kiv::platform::ThreadHandle&& thread) { thread = kiv::platform::ThreadHandle(); }},
    };
    for (const auto& [what, let_go] : ways_to_let_go) {
        SCOPED_TRACE(what);
        // Declared before the handle and so destroyed after it, which keeps the flag alive for as
        // long as the thread may write to it.
        std::atomic<bool> done{false};
        kiv::platform::ThreadHandle thread;
        ASSERT_TRUE(thread.create(&finish_slowly, &done));
        let_go(std::move(thread));
        EXPECT_TRUE(done.load()) << "the handle waited for its thread to end";
    }
}

TEST(ModuleLoader, ReportsWhatCannotBeLoaded) {
    std::string error;
    // The name is put after the program's own folder, so the result does not depend on the
    // directory the test is started from.
    EXPECT_EQ(kiv::PluginModule::load(kiv::platform::executable_directory() + "no_such_module", error), nullptr);
    EXPECT_NE(error.find("cannot load module"), std::string::npos) << error;
}

}  // namespace
