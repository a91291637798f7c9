// SPDX-License-Identifier: MIT
// The Vulkan backend's own parts: which device a choice names, what it
// reports of itself, batching and its two read-back routes, large surfaces
// read in bands, a lost device, SPIR-V shaders, and that the validation
// layer the tests run under is really listening. What every GPU backend
// must do (the software backend's bytes, the scanner's results, the stress
// scene) is checked by the suites in tests/gpu, instantiated here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "kiv/software_backend.h"
#include "scanner_host.h"
#include "scoped_environment.h"
#include "vulkan_test_support.h"

namespace kiv_test {

// Exercises the Vulkan backend from device choice down to pixels, with a renderer made inside each
// test that draws, so that a device lost in one test is not used by the next. The ordering test
// works on a made-up device list and needs no GPU. The drawing tests record commands, read a
// surface back, which is what sends the batch to the GPU, and compare the bytes with values worked
// out here or drawn by the software backend. Batching and device loss are observed through the
// backend's counters, its lost state and the captured log.
KIV_INSTANTIATE_GPU_SUITES(Vulkan, vulkan_backend());

namespace {

using kiv::ReadBackPath;
using kiv::VulkanDevice;
using kiv::vec4u8;

// SPIR-V is a stream of 32-bit words, so the embedded shaders are held as such arrays, which also
// gives them the alignment they need.
const std::uint32_t probe_spirv[] =
#include "embedded/probe.frag.spv.inc"
    ;
// Kept for the validation layer test alone: it is meant to provoke an error, so using it in
// another test would make the layer complain there.
const std::uint32_t oversized_params_spirv[] =
#include "embedded/oversized_params.frag.spv.inc"
    ;

// Builds a list entry without asking a driver. The string_view makes the comparison one of
// characters, where two const char* would compare addresses. Only the exact type "CPU" sets the
// cpu flag; fields not set here keep their defaults.
VulkanDevice device(unsigned index, const char* name, const char* type) {
    VulkanDevice made;
    made.index = index;
    made.name = name;
    made.type = type;
    made.cpu = std::string_view(type) == "CPU";
    return made;
}

// The list is deliberately out of order of preference, with the CPU device first, so that
// returning the devices as listed would fail.
TEST(VulkanDeviceOrder, PutsGpusFirstAndFindsDevicesByNumberNameAndKind) {
    const std::vector<VulkanDevice> devices = {
        device(0, "llvmpipe (LLVM 15.0.6, 256 bits)", "CPU"),
        device(1, "Mesa Intel(R) UHD Graphics 630", "integrated GPU"),
        device(2, "Virtio-GPU Venus", "virtual GPU"),
        device(3, "AMD Radeon RX 7900 XT", "discrete GPU"),
        device(4, "Some Accelerator", "other"),
        device(5, "AMD Radeon RX 6600", "discrete GPU"),
    };
    struct Case {
        const char* choice;
        std::vector<unsigned> order;
        const char* error;  // part of the message when the order is empty
    };
    // "auto" and the empty choice sort by kind: discrete (3, 5), integrated (1), virtual (2),
    // other (4), CPU (0), and devices of one kind keep their listed order. A choice of digits is
    // an index, even one too large for 64 bits, which must come back in the message as typed
    // instead of wrapping to a real index. Other text matches part of a name whatever its case:
    // "radeon" fits devices 3 and 5 and is refused, while the full name of device 5 fits only that
    // one.
    const Case cases[] = {
        {"auto", {3, 5, 1, 2, 4, 0}, ""},
        {"", {3, 5, 1, 2, 4, 0}, ""},
        {"0", {0}, ""},
        {"5", {5}, ""},
        {"6", {}, "there is no Vulkan device 6 (devices: 0 \"llvmpipe"},
        {"99999999999999999999", {}, "there is no Vulkan device 99999999999999999999"},
        {"software", {0}, ""},
        {"AMD Radeon RX 6600", {5}, ""},
        {"uhd graphics", {1}, ""},
        {"LLVMPIPE", {0}, ""},
        {"radeon", {}, "more than one Vulkan device is called \"radeon\""},
        {"nvidia", {}, "no Vulkan device is called \"nvidia\" (devices: 0 \"llvmpipe"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::string("choice \"") + entry.choice + "\"");
        std::string error;
        EXPECT_EQ(kiv::vulkan_device_order(devices, entry.choice, error), entry.order);
        // An empty order is how a refusal is told, so the message is looked at only then. It is
        // searched for a part, because the list of devices that follows is long.
        if (entry.order.empty()) {
            EXPECT_NE(error.find(entry.error), std::string::npos) << error;
        }
    }

    std::string error;
    // With device 1, a GPU, as the whole list, "software" must give nothing: it does not fall back
    // to a GPU.
    EXPECT_TRUE(kiv::vulkan_device_order({devices[1]}, "software", error).empty());
    EXPECT_NE(error.find("no Vulkan device is a CPU device"), std::string::npos) << error;
    EXPECT_TRUE(kiv::vulkan_device_order({}, "auto", error).empty());
    // The string still holds the message of the call before, so the exact comparison also shows
    // that a refusal replaces old text and does not append to it.
    EXPECT_EQ(error, "there is no Vulkan device");
}

TEST(VulkanOptions, ComeFromTheEnvironment) {
    {
        // The inner block ends this pair of settings before the second pair is made, so the two
        // never overlap.
        const ScopedEnvironment device("KIV_VULKAN_DEVICE", "software");
        const ScopedEnvironment validation("KIV_VULKAN_VALIDATION", "1");
        const kiv::VulkanOptions options = kiv::vulkan_options_from_environment();
        EXPECT_EQ(options.device, "software");
        EXPECT_TRUE(options.validation);
    }
    const ScopedEnvironment device("KIV_VULKAN_DEVICE", "");
    const ScopedEnvironment validation("KIV_VULKAN_VALIDATION", "0");
    const kiv::VulkanOptions options = kiv::vulkan_options_from_environment();
    // A variable that is set but empty counts as no choice and gives the default.
    EXPECT_EQ(options.device, "auto");
    EXPECT_FALSE(options.validation);
}

TEST(VulkanBackend, MakesABackendOnEachListedDeviceByNumberAndByName) {
    // Nothing is drawn with this renderer. It comes first to tell whether Vulkan works here at
    // all, before an empty device list is taken for a failure.
    KIV_VULKAN_RENDERER(probe, 1, 1);
    std::string error;
    const std::vector<VulkanDevice> devices = kiv::list_vulkan_devices(error);
    ASSERT_FALSE(devices.empty()) << error;
    for (const VulkanDevice& listed : devices) {
        SCOPED_TRACE(listed.name);
        EXPECT_FALSE(listed.type.empty());
        EXPECT_FALSE(listed.api_version.empty());
        EXPECT_FALSE(listed.driver.empty());
        // A UUID has 16 bytes, written as 32 hexadecimal digits and 4 hyphens, which makes 36
        // characters.
        EXPECT_EQ(listed.uuid.size(), 36U) << listed.uuid;
        // Both ways of naming a device must lead to the same one, which the name, index and UUID
        // reported by the finished backend confirm below.
        for (const std::string& choice : {std::to_string(listed.index), listed.name}) {
            SCOPED_TRACE(choice);
            kiv::VulkanOptions options = validated_options();
            options.device = choice;
            auto renderer = kiv::make_vulkan_renderer(2, 2, options, error);
            ASSERT_NE(renderer, nullptr) << error;
            const kiv::DeviceInfo info = renderer->backend().device_info();
            EXPECT_EQ(info.name, listed.name);
            EXPECT_EQ(info.device, "Vulkan device " + std::to_string(listed.index) + " (" + listed.uuid + ")");
            EXPECT_EQ(info.cpu_rasteriser, listed.cpu);
        }
    }
}

TEST(VulkanBackend, AChoiceOfNoDeviceIsRefusedWithTheDevicesThereAre) {
    KIV_VULKAN_RENDERER(probe, 1, 1);
    kiv::VulkanOptions options = validated_options();
    options.device = "99";
    std::string error;
    // A number that names no device must give no renderer, not the nearest or the default device.
    EXPECT_EQ(kiv::make_vulkan_renderer(4, 4, options, error), nullptr);
    EXPECT_NE(error.find("there is no Vulkan device 99 (devices: 0 \""), std::string::npos) << error;

    // The environment's choice, for a host that passes no options.
    const ScopedEnvironment device("KIV_VULKAN_DEVICE", "no such device");
    EXPECT_EQ(kiv::make_vulkan_renderer(4, 4, error), nullptr);
    EXPECT_NE(error.find("no Vulkan device is called \"no such device\""), std::string::npos) << error;
}

TEST(VulkanBackend, ReportsTheVulkanApiAndItsDevice) {
    KIV_VULKAN_RENDERER(vulkan, 2, 2);
    EXPECT_TRUE(kiv::vulkan_backend_available());
    EXPECT_EQ(vulkan->get_api_type(), kiv::KIV_API3D_VULKAN);
    EXPECT_STREQ(vulkan->backend().name(), "vulkan");
    // Compared with what was asked for, not with true, since the layer may not be installed on
    // this machine.
    EXPECT_EQ(vulkan_of(*vulkan).validation_enabled(), validated_options().validation);
    const kiv::DeviceInfo info = vulkan->backend().device_info();
    EXPECT_EQ(info.api, "Vulkan");
    EXPECT_FALSE(info.name.empty());
    EXPECT_FALSE(info.vendor.empty());
    EXPECT_FALSE(info.driver.empty());
    // Two dots mean three numbers, as in 1.3.0.
    EXPECT_EQ(std::count(info.version.begin(), info.version.end(), '.'), 2) << info.version;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(info.device.rfind("Vulkan device ", 0), 0U) << info.device;
    // Mesa's lavapipe, which CI runs on, must not pass for a GPU.
    if (info.name.find("llvmpipe") != std::string::npos) {
        EXPECT_TRUE(info.cpu_rasteriser);
        EXPECT_EQ(info.vendor, "Mesa (0x10005)");
    }
    const std::string& description = vulkan_of(*vulkan).device_description();
    // "Vulkan device " is 14 characters long, so the search starts at the number and finds the
    // space behind it. From "Vulkan device 0 (...)" it finds position 15 and keeps "Vulkan device
    // 0"; an index of several digits is kept whole too.
    const std::string index = info.device.substr(0, info.device.find(' ', 14));  // "Vulkan device N"
    for (const std::string& part : {index + ": ", info.name, "Vulkan " + info.version, info.driver})
        EXPECT_NE(description.find(part), std::string::npos) << description << " lacks " << part;
}

TEST(VulkanBackend, BatchesDrawingAndReadsEachPathItsOwnWay) {
    KIV_VULKAN_RENDERER(vulkan, 8, 8);
    kiv::VulkanBackend& backend = vulkan_of(*vulkan);
    kiv::GpuRenderTarget* target = vulkan->create_render_target(8, 8);
    ASSERT_NE(target, nullptr);
    const kiv::VulkanBackend::Counters before = backend.counters();

    // Drawing alone reaches the GPU only when something waits for it.
    for (int step = 0; step < 8; ++step) {
        // Changing the target at every step shows that a switch between surfaces does not by
        // itself end the batch.
        backend.set_draw_target(step % 2 == 0 ? nullptr : target);
        backend.fill_rect(step, step, 2, 2, {static_cast<std::uint8_t>(step * 30), 0, 0, 255});
        backend.fill_gradient(0, step, 8, 1, {0, 0, 0, 255}, {255, 255, 255, 255},
                              kiv::GradientDirection::horizontal);
    }
    backend.set_draw_target(nullptr);
    EXPECT_EQ(backend.counters().submissions, before.submissions);

    struct Read {
        ReadBackPath path;
        // A pointer to the counter that this path must raise, so that one loop can check both
        // routes.
        std::uint64_t kiv::VulkanBackend::Counters::*route;
    };
    const Read reads[] = {
        {ReadBackPath::framebuffer, &kiv::VulkanBackend::Counters::copy_read_backs},
        {ReadBackPath::render_target, &kiv::VulkanBackend::Counters::copy_read_backs},
        {ReadBackPath::render_target_v2, &kiv::VulkanBackend::Counters::compute_read_backs},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(static_cast<int>(read.path));
        const kiv::VulkanBackend::Counters earlier = backend.counters();
        kiv::Texture texture;
        // The framebuffer has a call of its own; the two render target paths share one and are
        // told apart by the argument.
        ASSERT_TRUE(read.path == ReadBackPath::framebuffer ? vulkan->read_framebuffer(texture)
                                                           : vulkan->read_render_target(*target, texture, read.path));
        const kiv::VulkanBackend::Counters later = backend.counters();
        // One submission carries the drawing and the read-back together.
        EXPECT_EQ(later.submissions, earlier.submissions + 1);
        // The expected route must rise by one. The sum checked next also rises by only one, so the
        // other route cannot have been used as well.
        EXPECT_EQ(later.*read.route, earlier.*read.route + 1);
        EXPECT_EQ(later.copy_read_backs + later.compute_read_backs,
                  earlier.copy_read_backs + earlier.compute_read_backs + 1);
    }
    // finish() with nothing recorded submits nothing.
    const std::uint64_t submissions = backend.counters().submissions;
    backend.finish();
    EXPECT_EQ(backend.counters().submissions, submissions);
}

// The image has 200 x 200 = 40,000 pixels. The first call covers 0 to 29,999 and the second 35,000
// to 39,999, so 30,000 to 34,999 must keep the background.
TEST(VulkanBackend, InvertsManyPixelsAndSeveralTimesInOneBatch) {
    // The points of one batch are appended to one buffer, which grows when
    // a call needs more room; a call that does not fit behind the points
    // already drawn must not write over them.
    constexpr unsigned side = 200;
    KIV_VULKAN_RENDERER(vulkan, side, side);
    kiv::VulkanBackend& backend = vulkan_of(*vulkan);
    constexpr vec4u8 background{10, 20, 30, 40};
    backend.clear(background);
    std::vector<std::uint32_t> many(30'000);
    for (std::uint32_t index = 0; index < many.size(); ++index) many[index] = index;
    std::vector<std::uint32_t> more(5'000);
    for (std::uint32_t index = 0; index < more.size(); ++index) more[index] = 35'000 + index;
    // These four were already inverted by the earlier calls, 39,999 being the last index of the
    // second, so they must return to the background. Merging or dropping repeated points across
    // calls would show here.
    std::vector<std::uint32_t> again = {0, 1, 2, 39'999};
    backend.invert_pixels(many);
    backend.invert_pixels(more);
    backend.invert_pixels(again);

    kiv::Texture expected(side, side, true);
    for (vec4u8& pixel : expected.pixels()) pixel = background;
    // Inverting takes each colour channel from 255, so 10, 20, 30 becomes 245, 235, 225. Alpha
    // stays at 40.
    const vec4u8 inverted{245, 235, 225, 40};
    // Replays the calls on the CPU by flipping a pixel between its two possible values each time
    // its index occurs.
    for (const std::vector<std::uint32_t>* indices : {&many, &more, &again})
        for (const std::uint32_t index : *indices)
            expected.pixels()[index] = expected.pixels()[index] == background ? inverted : background;
    kiv::Texture actual;
    ASSERT_TRUE(vulkan->read_framebuffer(actual));
    EXPECT_EQ(pixmap_difference(actual, expected), "");
}

TEST(VulkanBackend, ReadsASurfaceLargerThanOneStorageBindingInBands) {
    // Devices may bind as little as 2^27 bytes of storage buffer at once
    // (lavapipe does); this target is larger, so the compute route reads it
    // in two bands. A gradient down the whole height, pixels around the
    // band edge and a rectangle in the last corner show a band misplaced or
    // cut short. The drawing sits in the left columns, so the software
    // backend can draw the same at a fraction of the size to compare with.
    constexpr unsigned width = 16384;
    // A row takes 16,384 x 4 = 65,536 bytes, so 2^27 bytes hold 2,048 rows. The 52 more make 2,100
    // rows, or 137,625,600 bytes, just over the limit.
    constexpr unsigned height = (1U << 27) / (width * 4) + 52;
    constexpr unsigned drawn_width = 700;
    constexpr vec4u8 background{1, 2, 3, 4};
    constexpr vec4u8 corner{9, 8, 7, 6};
    // Takes the common backend interface so that both backends run exactly the same calls. What it
    // draws over the background must stay within drawn_width, or the narrower software surface
    // would lack it.
    const auto draw = [&](kiv::RendererBackend& backend) {
        backend.clear(background);
        backend.fill_gradient(0, 0, drawn_width, static_cast<int>(height), {0, 10, 250, 255}, {255, 200, 5, 0},
                              kiv::GradientDirection::vertical);
        // Runs from row 1,980 to 2,097 in steps of 3, on both sides of row 2,048. The column
        // changes with the row, so a shifted row does not match its neighbour.
        for (int row = static_cast<int>(height) - 120; row < static_cast<int>(height); row += 3)
            backend.set_pixel(row % static_cast<int>(drawn_width), row, {255, 0, 255, 255});
    };
    KIV_VULKAN_RENDERER(vulkan, 1, 1);
    kiv::GpuRenderTarget* target = vulkan->create_render_target(width, height);
    ASSERT_NE(target, nullptr);
    vulkan->backend().set_draw_target(target);
    draw(vulkan->backend());
    // Lies in columns 16,379 to 16,383, beyond what the software surface covers, so it is drawn
    // apart from the shared drawing and added to the expected rows by hand.
    vulkan->backend().fill_rect(width - 5, height - 5, 5, 5, corner);
    vulkan->backend().set_draw_target(nullptr);
    kiv::Texture actual;
    ASSERT_TRUE(vulkan->read_render_target(*target, actual, ReadBackPath::render_target_v2));
    ASSERT_EQ(actual.pixels().size(), std::size_t{width} * height);

    auto software = kiv::make_software_renderer(1, 1);
    kiv::GpuRenderTarget* drawn = software->create_render_target(drawn_width, height);
    software->backend().set_draw_target(drawn);
    draw(software->backend());
    kiv::Texture left;
    ASSERT_TRUE(software->read_render_target(*drawn, left, ReadBackPath::render_target));
    // One full-width row is rebuilt for each comparison: background first, then the 700 software
    // columns, then the corner in the last five rows. This avoids holding a second image of the
    // full size.
    std::vector<vec4u8> expected_row(width);
    std::size_t rows_differing = 0;
    for (unsigned row = 0; row < height; ++row) {
        std::fill(expected_row.begin(), expected_row.end(), background);
        const auto drawn_row = left.pixels().begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * drawn_width);
        std::copy_n(drawn_row, drawn_width, expected_row.begin());
        if (row >= height - 5) std::fill(expected_row.end() - 5, expected_row.end(), corner);
        // The count goes up only for a row that differs, because && stops at the first false
        // operand, and only the first such row is printed. A misplaced band would otherwise report
        // thousands of lines.
        if (std::memcmp(actual.pixels().data() + std::size_t{row} * width, expected_row.data(),
                        width * sizeof(vec4u8)) != 0 &&
            rows_differing++ == 0)
            ADD_FAILURE() << "row " << row << " differs (first of them)";
    }
    EXPECT_EQ(rows_differing, 0U);
}

TEST(VulkanBackend, ALostDeviceIsAnErrorNotACrash) {
    LogCapture log;
    KIV_VULKAN_RENDERER(vulkan, 4, 4);
    kiv::VulkanBackend& backend = vulkan_of(*vulkan);
    // Made while the device still works, since creating a target is expected to fail after the
    // loss.
    kiv::GpuRenderTarget* target = vulkan->create_render_target(4, 4);
    ASSERT_NE(target, nullptr);
    backend.clear({1, 2, 3, 4});
    kiv::Texture texture;
    // A good read first gives the texture known contents; without them, the later check that a
    // failed read leaves it alone would prove little.
    ASSERT_TRUE(vulkan->read_framebuffer(texture));
    const kiv::Texture before = texture;

    backend.simulate_device_loss();
    backend.fill_rect(0, 0, 2, 2, {255, 0, 0, 255});
    // Drawing returns nothing, so the read-back is the first call here that can report the loss to
    // its caller.
    EXPECT_FALSE(vulkan->read_framebuffer(texture));
    EXPECT_TRUE(backend.device_lost());
    EXPECT_EQ(pixmap_difference(texture, before), "") << "a failed read-back leaves the texture as it was";
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("the Vulkan device was lost (VK_ERROR_DEVICE_LOST)") !=
                                       std::string::npos;
                            }),
              1)
        << testing::PrintToString(lines);

    // From then on everything fails quietly, and nothing crashes.
    backend.clear({0, 0, 0, 0});
    backend.fill_gradient(0, 0, 4, 4, {0, 0, 0, 0}, {255, 255, 255, 255}, kiv::GradientDirection::vertical);
    backend.finish();
    EXPECT_FALSE(vulkan->read_render_target(*target, texture, ReadBackPath::render_target));
    EXPECT_FALSE(vulkan->read_render_target(*target, texture, ReadBackPath::render_target_v2));
    EXPECT_EQ(vulkan->create_render_target(2, 2), nullptr);
    // Comparing the number of lines means that the failing calls above may log nothing at all, not
    // just no second notice of the loss.
    EXPECT_EQ(log.lines().size(), lines.size()) << "the loss is logged once";

    // The scanner gets no frame from it: the capture takes no reference.
    ScannerHandle scanner;
    EXPECT_FALSE(scanner->scan_frame(vulkan.get(), false));
    EXPECT_EQ(scanner->get_num_artifacts(), -1);
    // Clean-up must still succeed on a lost device, so that a host can let go of what it holds.
    EXPECT_TRUE(scanner->release_resources(vulkan.get()));
    EXPECT_TRUE(vulkan->destroy_render_target(target));
}

TEST(VulkanBackend, DrawsSpirvFullscreenShadersAndRefusesWhatIsNotSpirv) {
    KIV_VULKAN_RENDERER(vulkan, 3, 3);
    kiv::VulkanBackend& backend = vulkan_of(*vulkan);
    std::string error;
    // The first word is not the SPIR-V magic number 0x07230203, which is enough to tell that this
    // is no module. The id 0 stands for no shader, for this input and for the empty one below.
    const std::uint32_t glsl_text[] = {0x65737223, 0x6e6f6973, 0x35343420, 0x0000000a, 0};
    EXPECT_EQ(backend.compile_fullscreen_shader(glsl_text, error), 0U);
    EXPECT_NE(error.find("not SPIR-V"), std::string::npos) << error;
    EXPECT_EQ(backend.compile_fullscreen_shader({}, error), 0U);

    const auto shader = backend.compile_fullscreen_shader(probe_spirv, error);
    ASSERT_NE(shader, 0U) << error;
    const std::array<float, 4> params[] = {{1.0F, 0.0F, 1.0F, 1.0F}};
    // Three layers are drawn over one another. With replace, the last one's values land unblended,
    // so its low alpha of 3 can be read back exactly.
    backend.draw_fullscreen_shader(shader, params, 3, kiv::VulkanBackend::Blend::replace);
    kiv::Texture texture;
    ASSERT_TRUE(vulkan->read_framebuffer(texture));
    const vec4u8 magenta{255, 0, 255, 255};
    const vec4u8 third_layer{3, 3, 3, 3};  // the last of 3 layers, alpha the width
    for (std::size_t index = 0; index < 9; ++index) {
        SCOPED_TRACE(index);
        // Indices 0 to 2 are the first row of the 3 x 3 image and show the parameter 1, 0, 1, 1 as
        // bytes; the other six show the layer's own value.
        EXPECT_EQ(texture.pixels()[index], index < 3 ? magenta : third_layer);
    }
}

TEST(VulkanBackend, TheValidationLayerReportsMisuse) {
    // The other tests trust the layer to fail them on any misuse; here it
    // must speak up: a shader reading push constants the backend's pipeline
    // layout does not have.
    KIV_VULKAN_RENDERER(probe, 1, 1);
    if (!validated_options().validation) GTEST_SKIP() << "the Vulkan validation layer is not installed here";
    // Guards the list, as the callback may run on another thread. Both are declared before the
    // renderer and so outlive it, which the callback's references to them rely on.
    std::mutex mutex;
    std::vector<std::string> errors;
    kiv::VulkanOptions options = validated_options();
    // Collects errors here, where one is wanted, and passes over messages of lower severity.
    options.on_message = [&](kiv::VulkanMessageSeverity severity, const std::string& message) {
        const std::lock_guard lock(mutex);
        if (severity == kiv::VulkanMessageSeverity::error) errors.push_back(message);
    };
    std::string error;
    auto vulkan = kiv::make_vulkan_renderer(1, 1, options, error);
    ASSERT_NE(vulkan, nullptr) << error;
    // Making the renderer must raise no error, so that whatever is collected afterwards comes from
    // the shader.
    ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
    // The returned id is ignored: a driver may accept the shader or not, and only the layer's
    // message counts.
    vulkan_of(*vulkan).compile_fullscreen_shader(oversized_params_spirv, error);
    // Must come before the lock below. Destroying the renderer can still call the callback, which
    // takes the same mutex and would wait for ever if this thread held it.
    vulkan.reset();
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(errors.empty());
    std::string first = errors.front();
    // Lower case makes the search independent of how the layer capitalises its text. The unsigned
    // char matters because tolower is undefined for negative values other than EOF.
    std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(first.find("push constant"), std::string::npos) << errors.front();
}

}  // namespace

}  // namespace kiv_test
