// SPDX-License-Identifier: MIT
// A model of what a host can observe of the artifact scanner, written from the behaviour its
// interface promises.
#pragma once

// It covers results and getters, lifecycle flags, renderer binding, the
// reference, both strides, positions, the render target, resets, the textures
// it holds and the read-backs it makes, and the asynchronous path with its
// one-hand-over delay.
//
// The worker is modelled as having finished a scan whenever the test has
// waited for it. A scan that finds an artifact is always waited for (its log
// line shows it is done), so the only scan that can still be in flight after
// a step is a clean one. Such a scan's results (found 0, position -1, -1) do
// not depend on how far it got; only whether it was counted in the worker's
// frame count does, so that count is kept as a range that the next log line
// pins down.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kiv/kiv_types.h"
#include "kiv/renderer_backend.h"
#include "kiv/vec4u8.h"

namespace kiv_model {

// A texture or a surface as the scanner sees it: a size and, once something
// filled it, a pixmap of width × height pixels.
struct Image {
    unsigned width = 0;
    unsigned height = 0;
    bool has_pixmap = false;
    std::vector<kiv::vec4u8> pixels;

    unsigned pixel_count() const { return width * height; }
};

// A background image of width × height with the given flat indices marked.
Image drawn_image(unsigned width, unsigned height, const std::vector<std::uint32_t>& marks);

// One render target of one renderer; `renderer` -1 stands for none.
struct TargetId {
    int renderer = -1;
    int index = 0;
    bool operator==(const TargetId&) const = default;
};

// The host side the scanner works on: every renderer's framebuffer and render
// targets, its API type and read-back counters, the textures the test hands
// in, the texture budget and the injected thread-creation failures.
struct HostModel {
    struct RendererModel {
        Image framebuffer;
        std::vector<Image> targets;
        kiv::KIV_API3D api_type = kiv::KIV_API3D_SOFTWARE;
        std::array<std::uint64_t, 3> read_backs{};
    };
    std::vector<RendererModel> renderers;
    std::vector<Image> textures;
    // Live textures of the host's manager that are not the scanner's.
    std::size_t other_live_textures = 0;
    std::optional<std::size_t> texture_budget;  // none: unlimited
    unsigned thread_creation_failures = 0;

    const Image& target(TargetId id) const { return renderers.at(id.renderer).targets.at(id.index); }
};

// The values a host reads after a call; compared field by field.
struct Observation {
    std::optional<int> result;  // a bool result as 0/1, a count as is, none for void
    int num = 0;
    int max = 0;
    int total = 0;
    int x = -1;
    int y = -1;
    bool initialized = false;
    bool started = false;
    std::size_t scanner_textures = 0;
    std::vector<std::array<std::uint64_t, 3>> read_backs;
    unsigned thread_creation_failures = 0;
    bool operator==(const Observation&) const = default;
};
std::string describe_differences(const Observation& expected, const Observation& actual);

// The log line of a scan that found an artifact; its frame count is known
// only within a range when earlier scans may or may not have been counted.
struct DueLine {
    int x = -1;
    int y = -1;
    int total = 0;
    int frames_low = 0;
    int frames_high = 0;
};

class ScannerModel {
public:
    explicit ScannerModel(HostModel host);

    HostModel& host() { return host_; }
    const HostModel& host() const { return host_; }

    // The interface operations; renderers, textures and targets by index,
    // -1 for a null argument.
    bool initialize();
    bool terminate();
    bool start();
    bool stop();
    bool release_resources(int renderer);
    bool scan_frame(int renderer, bool fast_scan);
    bool scan_frame_async(int renderer, bool fast_scan);
    bool stop_scan_thread();
    int count_artifacts(int texture, bool fast_scan);
    bool start_async_scan(int texture, bool fast_scan);
    bool find_first_artifact(int texture, bool fast_scan);
    void reset();
    void reset_stats();
    void reset_reference();
    void set_render_target(TargetId target);

    // The test waited until the worker was free again: the scan in flight,
    // if any, has been finished and counted.
    void worker_finished();
    // A clean scan has been handed over and the test has not waited for it.
    bool scan_in_flight() const { return in_flight_; }
    // The worker exists (a hand-over made it and nothing has ended it yet).
    bool worker_exists() const { return worker_; }
    bool initialized() const { return initialized_; }
    bool started() const { return started_; }
    int bound_renderer() const { return bound_; }
    bool reference_taken() const { return reference_taken_; }

    // True when the call is refused, changing nothing, whether or not a scan
    // is in flight; such calls need no waiting for the worker.
    bool refused_regardless_of_worker_for_capture(int renderer) const;
    bool refused_regardless_of_worker_for_hand_over(int texture) const;

    // The line the last operation's scan logs, if it found an artifact; the
    // test passes back the frame count the line showed.
    const std::optional<DueLine>& due_line() const { return due_line_; }
    void line_seen(int frames);

    Observation observe(std::optional<int> result) const;
    std::size_t scanner_textures() const;

private:
    bool bind(int renderer);
    bool may_create_texture() const;
    void capture();
    void take_reference();
    // Pixel pass: the first differing index visited below the scan length
    // and the number of them, or none when a pixmap is missing.
    struct Pass {
        unsigned count = 0;
        std::optional<unsigned> first;
    };
    static unsigned scan_length(const Image& texture, const Image& reference);
    static Pass compare(const Image& texture, const Image& reference, bool fast_scan);
    bool can_compare(const Image* texture) const;
    int count_against_reference(const Image* image, bool fast_scan);
    const Image* texture_arg(int texture) const;
    void join_worker();
    bool hand_over(const Image& texture, bool fast_scan);

    HostModel host_;

    bool initialized_ = false;
    bool started_ = false;
    int bound_ = -1;
    std::optional<TargetId> render_target_;
    std::optional<Image> frame_;
    std::optional<Image> reference_;
    bool reference_taken_ = false;
    int num_ = 0;
    int total_ = 0;
    int max_ = 0;
    int x_ = -1;
    int y_ = -1;

    // The block shared with the worker.
    bool worker_ = false;
    bool in_flight_ = false;
    int found_ = 0;
    int running_total_ = 0;
    int scan_x_ = -1;
    int scan_y_ = -1;
    int frames_low_ = 0;
    int frames_high_ = 0;
    std::optional<DueLine> due_line_;
};

}  // namespace kiv_model
