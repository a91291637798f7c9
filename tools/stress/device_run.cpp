// SPDX-License-Identifier: MIT
// One device's frame loop: draw, read back, check every read-back, hand frames
// to the scanners, judge what they report.

#include "stress/device_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "check/fault_injection.h"
#include "check/frame_check.h"
#include "common/sha256.h"
#include "image/pixel_position.h"
#include "kiv/log_mgr.h"
#include "kiv/texture.h"
#include "png/png_reader.h"
#include "stress/async_hand_over.h"
#include "outcome/interval_series.h"

namespace artifact_scan {

namespace {

using Clock = std::chrono::steady_clock;

// The log gets a line for the first this many scanner faults and GPU-error
// frames; the events stream and the totals get all of them.
constexpr std::uint64_t findings_logged = 200;

// What a scanner reports for one of our 64-bit sums: its counts stop at
// INT32_MAX.
std::int64_t as_scanner_count(std::int64_t sum) { return std::min<std::int64_t>(sum, INT32_MAX); }

// The longest text, two negative eleven-character numbers with the punctuation, takes 26
// characters and the terminator, so 32 bytes hold any pair of 32-bit coordinates.
std::string describe(PixelPosition position) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d)", position.x, position.y);
    return text;
}

// Who is reading the frame back while the observer listens: a scanner, the
// tool itself (for a frame no scanner read), the tool's read-back of a
// fresh surface, or the tool's read-backs of the clean frame (which the
// observer does not judge: they are compared with each other).
enum class Reader { none, sync, async, tool, fresh, clean };

const char* reader_name(Reader reader) {
    switch (reader) {
        case Reader::sync: return "sync";
        case Reader::async: return "async";
        case Reader::tool: return "tool";
        case Reader::fresh: return "fresh surface";
        case Reader::clean: return "clean frame";
        case Reader::none: break;
    }
    return "";
}

// What one scanner was given as its reference.
struct ScannerView {
    // Set by the scanner's first watched read-back. Each scanner has its own view, because each
    // reads frame 0 back for itself and one of the two deliveries may be wrong while the other is
    // right.
    bool reference_taken = false;
    // The reference as delivered, kept only when it is not the clean frame.
    std::optional<std::vector<kiv::vec4u8>> own_reference;
};

// What the read-backs of the current frame showed.
struct FrameFindings {
    // Stays false when no watched call delivered a frame; frame_loop then has the tool read the
    // frame back, so that it is still checked.
    bool read_back_seen = false;
    std::uint64_t gpu_error_pixels = 0;  // the most one read-back showed
    std::int64_t gpu_error_first = -1;   // the lowest index any read-back showed
    // In the order of the read-backs, so async comes before sync when both scanners run.
    std::vector<const char*> readers_with_errors;
    std::optional<RgbaImage> evidence_frame;  // a copy of the read-back to keep
    Reader evidence_reader = Reader::none;
    std::uint64_t evidence_wrong_pixels = 0;  // its GPU errors
};

class DeviceRun final : public kiv::ReadBackObserver {
public:
    // The arguments are kept by reference and must outlive this object. width_ and height_ are
    // declared before plan_, which is built from their product, so their order in the class
    // matters.
    DeviceRun(const StressSettings& settings, const DeviceRig& rig, const RunStreams& streams,
              DeviceOutcome& outcome)
        : settings_(settings),
          rig_(rig),
          streams_(streams),
          outcome_(outcome),
          width_(rig.target != nullptr ? rig.target->width() : rig.renderer.backend().width()),
          height_(rig.target != nullptr ? rig.target->height() : rig.renderer.backend().height()),
          plan_(settings.seed, settings.fault_rate, settings.fault_pixels, width_ * height_),
          series_(settings.interval_seconds, rig.sensors, outcome.intervals) {
        if (rig.async_scanner != nullptr) hand_over_.emplace(*rig.async_scanner, rig.renderer, settings.fast_scan);
    }

    // False only when the reference could not be read and the device does not report a failure. A
    // device that fails at frame 0 counts as set up and lost, so the result is true although
    // `error` may be filled.
    bool run(const StopRequest& stop, std::string& error);

    void frame_read_back(kiv::ReadBackPath path, const kiv::Texture& destination) override;

private:
    bool take_reference(std::string& error);
    // Draws the clean frame and reads it back twice until both agree, at most
    // clean_frame_takes times; nothing when they never did (and `error` set
    // when a read-back failed outright).
    std::optional<RgbaImage> take_clean_frame(std::string& error);
    bool read_clean(RgbaImage& into, std::string& error);
    // The --golden clean frame of this device's kind, with its picture when
    // the trusted run kept one; null, with `error`, when there is none.
    const GoldenFrame* golden_of_kind(std::optional<RgbaImage>& picture, std::string& error);
    void compare_with_golden(const GoldenFrame& golden, const std::optional<RgbaImage>& picture, const RgbaImage& own);
    // A wrong clean frame is a GPU error of frame 0, read back as "clean frame".
    void clean_frame_error(std::uint64_t pixels, std::int64_t first, const RgbaImage* evidence);
    void save_clean_frame(const RgbaImage& own);
    void read_fresh_surface();
    void frame_loop(const StopRequest& stop);
    void collect_last_async_result();
    // The scanner's own total (and, for the sync path, maximum) against the
    // frames' counts it reported.
    void cross_check(kiv::ArtifactScannerInterface& scanner, PathTally& tally, Reader path, bool check_maximum);
    void cross_check_log_lines();

    void draw_frame(const std::vector<std::uint32_t>& faults);
    void scan_sync(std::uint64_t frame);
    void hand_over(std::uint64_t frame, bool watched);
    void judge_async_result(std::uint64_t frame);
    void read_back_by_tool();
    void tally_frame(std::uint64_t frame);
    // `last` closes the run's final, usually partial, interval.
    void close_interval(double now, bool last = false);
    bool streams_failed();
    // Whether the renderer says the device failed; if so the run ends
    // there, as lost in `frame`.
    bool device_failed(std::uint64_t frame);
    void scanner_fault(std::uint64_t frame, Reader path, const std::string& message);
    double seconds_since_start() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // References to the caller's objects; results are written to outcome_ as the run goes, not at
    // its end.
    const StressSettings& settings_;
    const DeviceRig& rig_;
    const RunStreams& streams_;
    DeviceOutcome& outcome_;
    unsigned width_;
    unsigned height_;
    FaultPlan plan_;
    // The current frame's injected pixel indices, refilled by the plan for each frame. Empty
    // during frame 0, so the reference counts no injected faults.
    std::vector<std::uint32_t> faults_;
    // Empty until the clean frame has been read; frame_read_back ignores what arrives before that.
    std::optional<ExpectedFrame> expected_;
    std::optional<AsyncHandOver> hand_over_;
    IntervalSeries series_;
    ScannerView sync_view_;
    ScannerView async_view_;

    // Set around each call that reads the frame back, on this thread; the
    // observer is called inside those calls.
    Reader reader_ = Reader::none;
    // Set only once the frame is drawn, and still 0 while the reference is taken, which keeps
    // frame 0 out of the heat map.
    std::uint64_t frame_ = 0;
    // Reset before each scanner call, so an empty value afterwards means that the call read
    // nothing back.
    std::optional<ReadBackCheck> observed_;  // the latest watched read-back
    FrameFindings findings_;

    Clock::time_point start_;
    std::uint64_t gpu_errors_logged_ = 0;
    bool no_clean_frame_ = false;  // its read-backs never agreed: no frame can be judged
    bool fresh_surface_refused_ = false;
};

bool DeviceRun::run(const StopRequest& stop, std::string& error) {
    kiv::RendererBackend& backend = rig_.renderer.backend();
    outcome_.sync.ran = rig_.sync_scanner != nullptr;
    outcome_.async.ran = rig_.async_scanner != nullptr;
    if (rig_.target != nullptr) backend.set_draw_target(rig_.target);
    rig_.renderer.set_read_back_observer(this);
    start_ = Clock::now();
    const bool set_up = take_reference(error) || device_failed(0);
    // Without a clean frame no frame can be judged: the run ends after the
    // reference frame, which the scanners have taken as usual.
    if (set_up && outcome_.end != RunEnd::lost && !no_clean_frame_) frame_loop(stop);
    if (set_up && outcome_.end == RunEnd::lost) {
        // Nothing more is asked of a failed device: no closing hand-over,
        // and no cross-check of totals its last frames never completed.
        if (hand_over_) hand_over_->stop();
        close_interval(outcome_.elapsed_seconds, true);
    } else if (set_up) {
        collect_last_async_result();
        outcome_.elapsed_seconds = seconds_since_start();
        close_interval(outcome_.elapsed_seconds, true);
        if (rig_.sync_scanner != nullptr) cross_check(*rig_.sync_scanner, outcome_.sync, Reader::sync, true);
        if (rig_.async_scanner != nullptr) {
            cross_check(*rig_.async_scanner, outcome_.async, Reader::async, false);
            cross_check_log_lines();
        }
    }
    rig_.renderer.set_read_back_observer(nullptr);
    if (rig_.target != nullptr) backend.set_draw_target(nullptr);
    return set_up;
}

// Frame 0 is clean and becomes every scanner's reference. The tool's own
// read-back of it, once two read-backs agree, is the clean frame all later
// frames are judged against (or, under --golden with the trusted run's
// picture, that picture): a read-back that glitched once must not make every
// later frame look wrong, nor a wrong one every later frame look right.
bool DeviceRun::take_reference(std::string& error) {
    CleanFrameCheck& check = outcome_.clean_check;
    check.kind = clean_frame_kind(rig_.renderer.backend().device_info(), outcome_.renderer, width_, height_,
                                  rig_.target != nullptr);
    // A trusted run of another kind says nothing of this device: refused
    // before anything is drawn.
    std::optional<RgbaImage> golden_picture;
    const GoldenFrame* golden = nullptr;
    if (!settings_.golden_frames.empty() && (golden = golden_of_kind(golden_picture, error)) == nullptr) return false;
    findings_ = {};
    std::optional<RgbaImage> own = take_clean_frame(error);
    if (!own && !error.empty()) return false;
    if (own) {
        check.sha256 = sha256_hex(own->pixels.data(), own->pixels.size() * sizeof(kiv::vec4u8));
        log_line(kiv::LogLevel::info, "clean frame: sha256 " + check.sha256 + ", " + kind_text(check.kind) +
                                          (check.takes > 1 ? ", taken at draw " + std::to_string(check.takes) : ""));
        save_clean_frame(*own);
        outcome_.clean_frame = *own;
        if (golden != nullptr) compare_with_golden(*golden, golden_picture, *own);
    } else {
        // The scanners still take frame 0, judged against the last read-back
        // the tool made of it, so that they are shut down as after any run.
        log_line(kiv::LogLevel::error, "the clean frame's read-backs never agreed in " +
                                           std::to_string(check.disagreeing_takes) +
                                           " takes: no frame can be judged against it; the device's verdict is GPU "
                                           "errors");
        no_clean_frame_ = true;
    }
    expected_.emplace(outcome_.clean_frame);
    if (!settings_.heatmap_path.empty() || !settings_.html_path.empty()) outcome_.heat_map.emplace(width_, height_);

    if (rig_.async_scanner != nullptr) hand_over(0, true);
    if (rig_.sync_scanner != nullptr) scan_sync(0);
    tally_frame(0);
    return true;
}

bool DeviceRun::read_clean(RgbaImage& into, std::string& error) {
    kiv::Texture probe;
    reader_ = Reader::clean;
    const bool read = rig_.target == nullptr
                          ? probe.update_pixmap_rgba_u8_from_framebuffer(&rig_.renderer)
                          : probe.update_pixmap_rgba_u8_from_render_target(&rig_.renderer, rig_.target, 0);
    reader_ = Reader::none;
    if (!read || probe.get_width() != width_ || probe.get_height() != height_) {
        error = "cannot read the rendered frame back from the " + std::string(rig_.renderer.backend().name()) +
                " renderer";
        return false;
    }
    into = RgbaImage{width_, height_, {probe.pixels().begin(), probe.pixels().end()}};
    return true;
}

std::optional<RgbaImage> DeviceRun::take_clean_frame(std::string& error) {
    CleanFrameCheck& check = outcome_.clean_check;
    // The two read-backs of the take that disagreed first: whichever of them
    // differs from the clean frame finally taken is kept as evidence.
    std::optional<std::pair<RgbaImage, RgbaImage>> disagreed;
    std::optional<RgbaImage> agreed;
    while (!agreed && check.takes < clean_frame_takes) {
        draw_frame({});
        RgbaImage first;
        RgbaImage second;
        if (!read_clean(first, error) || !read_clean(second, error)) return std::nullopt;
        ++check.takes;
        const ExpectedScan apart = expected_scan(first.pixels.data(), second.pixels.data(), first.pixels.size(), false);
        if (apart.count == 0) {
            agreed = std::move(first);
            break;
        }
        ++check.disagreeing_takes;
        check.disagreeing_pixels = std::max(check.disagreeing_pixels, static_cast<std::uint64_t>(apart.count));
        const bool again = check.takes < clean_frame_takes;
        log_line(kiv::LogLevel::warning,
                 "frame 0: GPU error: the clean frame's read-backs disagree: " + std::to_string(apart.count) +
                     " pixels, first at " + describe(position_of(apart.first_index, width_)) +
                     (again ? "; drawing it again (take " + std::to_string(check.takes + 1) + " of " +
                                  std::to_string(clean_frame_takes) + ")"
                            : ""));
        clean_frame_error(static_cast<std::uint64_t>(apart.count), apart.first_index, nullptr);
        if (!disagreed) disagreed.emplace(std::move(first), std::move(second));
    }
    if (disagreed) {
        // Never agreed: the other read-back is the nearest thing to a
        // reference the evidence can show.
        outcome_.clean_frame = agreed ? *agreed : disagreed->second;
        const RgbaImage& reference = outcome_.clean_frame;
        const auto differing = [&](const RgbaImage& image) {
            return expected_scan(image.pixels.data(), reference.pixels.data(), image.pixels.size(), false).count;
        };
        const RgbaImage& wrong =
            differing(disagreed->first) >= differing(disagreed->second) ? disagreed->first : disagreed->second;
        clean_frame_error(0, -1, &wrong);
    }
    return agreed;
}

void DeviceRun::clean_frame_error(std::uint64_t pixels, std::int64_t first, const RgbaImage* evidence) {
    if (pixels > 0) {
        findings_.gpu_error_pixels = std::max(findings_.gpu_error_pixels, pixels);
        if (findings_.gpu_error_first < 0 || first < findings_.gpu_error_first) findings_.gpu_error_first = first;
        if (std::find(findings_.readers_with_errors.begin(), findings_.readers_with_errors.end(),
                      reader_name(Reader::clean)) == findings_.readers_with_errors.end())
            findings_.readers_with_errors.push_back(reader_name(Reader::clean));
    }
    if (evidence != nullptr && streams_.evidence != nullptr && !streams_.evidence->full()) {
        findings_.evidence_frame = *evidence;
        findings_.evidence_reader = Reader::clean;
        findings_.evidence_wrong_pixels = findings_.gpu_error_pixels;
    }
}

void DeviceRun::save_clean_frame(const RgbaImage& own) {
    if (streams_.evidence == nullptr) return;
    std::string error;
    if (!streams_.evidence->save_clean_frame(own, outcome_.clean_check.file, error) && outcome_.write_error.empty())
        outcome_.write_error = error;
}

const GoldenFrame* DeviceRun::golden_of_kind(std::optional<RgbaImage>& picture, std::string& error) {
    const CleanFrameKind& kind = outcome_.clean_check.kind;
    const auto found = std::find_if(settings_.golden_frames.begin(), settings_.golden_frames.end(),
                                    [&](const GoldenFrame& golden) { return golden.kind == kind; });
    if (found == settings_.golden_frames.end()) {
        error = "--golden " + settings_.golden_report + " holds no clean frame of this device's kind (" +
                kind_text(kind) + ")";
        return nullptr;
    }
    if (found->picture.empty()) return &*found;
    // Checked before the run too; read again here, and checked again, as the
    // file may have changed since.
    picture = load_png(found->picture, PngLimits{}, error);
    if (picture && (picture->width != width_ || picture->height != height_ ||
                    sha256_hex(picture->pixels.data(), picture->pixels.size() * sizeof(kiv::vec4u8)) != found->sha256))
        error = found->picture + ": the golden run's clean frame no longer matches its fingerprint";
    if (!error.empty()) return nullptr;
    return &*found;
}

void DeviceRun::compare_with_golden(const GoldenFrame& golden, const std::optional<RgbaImage>& picture,
                                    const RgbaImage& own) {
    GoldenComparison& comparison = outcome_.clean_check.golden.emplace();
    comparison.report = golden.report;
    comparison.host = golden.host;
    comparison.sha256 = golden.sha256;
    comparison.agrees = golden.sha256 == outcome_.clean_check.sha256;
    const std::string trusted = "the golden run's (host " + golden.host + ", " + golden.report + ")";
    if (comparison.agrees) {
        log_line(kiv::LogLevel::info, "the clean frame is " + trusted);
        return;
    }
    if (!picture) {
        log_line(kiv::LogLevel::warning, "frame 0: GPU error: the clean frame differs from " + trusted +
                                             ", sha256 " + golden.sha256 +
                                             "; that run kept no picture, so which pixels differ is not known");
        return;
    }
    const ExpectedScan apart = expected_scan(own.pixels.data(), picture->pixels.data(), own.pixels.size(), false);
    comparison.compared_pixels = true;
    comparison.differing_pixels = static_cast<std::uint64_t>(apart.count);
    comparison.first = position_of(apart.first_index, width_);
    log_line(kiv::LogLevel::warning, "frame 0: GPU error: the clean frame differs from " + trusted + ": " +
                                         std::to_string(apart.count) + " pixels, first at " +
                                         describe(*comparison.first) +
                                         "; every frame is judged against the golden run's clean frame");
    // From here on the trusted picture is what every read-back must be.
    outcome_.clean_frame = *picture;
    clean_frame_error(static_cast<std::uint64_t>(apart.count), apart.first_index, &own);
}

void DeviceRun::read_fresh_surface() {
    kiv::RendererBackend& backend = rig_.renderer.backend();
    kiv::GpuRenderTarget* fresh = rig_.renderer.create_render_target(width_, height_);
    if (fresh == nullptr) {
        if (!fresh_surface_refused_)
            log_line(kiv::LogLevel::warning, "frame " + std::to_string(frame_) +
                                                 ": the renderer made no fresh render target; frames are judged "
                                                 "without a fresh surface");
        fresh_surface_refused_ = true;
        return;
    }
    // The same frame, faults and all, so the observer judges it as it
    // judges every other read-back of this frame.
    backend.set_draw_target(fresh);
    draw_frame(faults_);
    kiv::Texture probe;
    reader_ = Reader::fresh;
    const bool read = probe.update_pixmap_rgba_u8_from_render_target(&rig_.renderer, fresh, 0);
    reader_ = Reader::none;
    backend.set_draw_target(rig_.target);
    rig_.renderer.destroy_render_target(fresh);
    if (read) ++outcome_.clean_check.fresh_surfaces;
}

void DeviceRun::frame_loop(const StopRequest& stop) {
    for (std::uint64_t frame = 1;; ++frame) {
        if (settings_.frames && frame > *settings_.frames) break;
        if (settings_.duration_seconds && seconds_since_start() >= *settings_.duration_seconds) break;
        if (stop.requested()) {
            outcome_.end = RunEnd::interrupted;
            outcome_.stop_signal = stop.signal_number();
            break;
        }
        if (streams_failed()) break;
        plan_.faults_of(frame, faults_);
        expected_->set_faults(faults_);
        draw_frame(faults_);
        frame_ = frame;
        findings_ = {};
        // The hand-over first: the worker scans this frame while the host
        // thread runs the synchronous scan of the same frame.
        if (rig_.async_scanner != nullptr) hand_over(frame, true);
        if (rig_.sync_scanner != nullptr) scan_sync(frame);
        // A scanner that read nothing back leaves the frame unjudged; the
        // tool looks at it itself.
        if (!findings_.read_back_seen) read_back_by_tool();
        if (fresh_surface_due(frame)) read_fresh_surface();
        if (device_failed(frame)) break;
        tally_frame(frame);
    }
}

// The last frame's async result reaches the getters only with one more
// hand-over. A clean frame serves; its own read-back and result are not
// judged, as it is not one of the scanned frames.
void DeviceRun::collect_last_async_result() {
    // The call to hand_over judges the last scanned frame, as it always judges the one before its
    // own number. Being unwatched, the closing frame sets no expectation and leaves findings_
    // alone; the observer notes only whether a scan of it would find something.
    if (!hand_over_) return;
    expected_->set_faults({});
    draw_frame({});
    hand_over_->set_closing(true);
    hand_over(outcome_.frames_scanned + 1, false);
    hand_over_->set_closing(false);
    // Stopping the worker may abandon the closing scan; one that will log a
    // line is let finish, so that the log's count is exact, not a race.
    if (hand_over_->closing_frame_differs()) {
        // frames_with_artifacts already includes the last frame, which hand_over has just judged,
        // so the extra line is the closing frame's. With 4 frames reported, the wait is for 5
        // lines.
        const std::uint64_t lines = outcome_.async.frames_with_artifacts + 1;
        AsyncHandOver::wait_for([&] {
            return static_cast<std::uint64_t>(streams_.log.artifact_lines(kiv::thread_log_context())) >= lines;
        });
    }
    hand_over_->stop();
}

// Both totals come from the same scanner by two routes: its own running sum, and the per-frame
// results added up here. A mismatch means that it lost or repeated a count. The scanner's figures
// are stored whether or not they agree.
void DeviceRun::cross_check(kiv::ArtifactScannerInterface& scanner, PathTally& tally, Reader path,
                            bool check_maximum) {
    const std::string name = reader_name(path);
    tally.scanner_total = scanner.get_total_num_artifacts();
    tally.scanner_max = scanner.get_max_num_artifacts();
    // The sum here is 64-bit and the scanner's is not: 3,000,000,000 artifacts are compared as
    // 2,147,483,647, so a sum that reached the limit is not reported as a fault.
    if (tally.scanner_total != as_scanner_count(tally.total_artifacts))
        scanner_fault(outcome_.frames_scanned, path,
                      name + " total " + std::to_string(tally.scanner_total) + " is not the sum " +
                          std::to_string(tally.total_artifacts) + " of the frames' counts");
    if (check_maximum && tally.scanner_max != tally.max_artifacts)
        scanner_fault(outcome_.frames_scanned, path,
                      name + " maximum " + std::to_string(tally.scanner_max) + " is not the largest frame count " +
                          std::to_string(tally.max_artifacts));
}

// The worker has ended: every line it was going to write is written.
void DeviceRun::cross_check_log_lines() {
    // The closing frame is drawn without faults, yet it can still differ: when the async scanner's
    // own reference was delivered wrong, or when this read-back is. Its line is then allowed for,
    // although the frame is in no total.
    const bool closing = hand_over_->closing_frame_differs();
    outcome_.async_log_lines = streams_.log.artifact_lines(kiv::thread_log_context());
    const std::uint64_t lines = outcome_.async.frames_with_artifacts + (closing ? 1 : 0);
    if (static_cast<std::uint64_t>(outcome_.async_log_lines) != lines)
        scanner_fault(outcome_.frames_scanned, Reader::async,
                      "the host log holds " + std::to_string(outcome_.async_log_lines) + " artifact lines for " +
                          std::to_string(outcome_.async.frames_with_artifacts) + " frames reported" +
                          (closing ? " and the closing frame" : ""));
}

// Faults are drawn after the scene. On frame 0 the list is empty and the clean frame, not yet read
// at that point, is not used.
void DeviceRun::draw_frame(const std::vector<std::uint32_t>& faults) {
    rig_.scene.draw();
    if (!faults.empty()) rig_.scene.draw_faults(faults, outcome_.clean_frame);
    rig_.renderer.backend().finish();
}

// Runs inside the scanner's or the tool's own read-back call. Each delivery is checked twice:
// against the expected frame, to find GPU errors, and against the reference this scanner holds, to
// work out what it should report. So a GPU error does not turn into a scanner fault, as the
// scanner is expected to see the wrong pixels too.
void DeviceRun::frame_read_back(kiv::ReadBackPath /*path*/, const kiv::Texture& destination) {
    // Tested before reader_, which is `none` for the closing frame; the test below would drop it.
    if (hand_over_ && hand_over_->closing() && expected_) {
        const ReadBackCheck check = check_read_back(
            destination.pixels(), *expected_, async_view_.own_reference ? &*async_view_.own_reference : nullptr,
            settings_.fast_scan);
        hand_over_->closing_frame_differs(check.scan.count > 0);
        return;
    }
    if (reader_ == Reader::none || !expected_) return;
    const std::span<const kiv::vec4u8> delivered = destination.pixels();
    // The tool has no view: it keeps no reference of its own and is compared with the expected
    // frame alone.
    ScannerView* view = reader_ == Reader::sync ? &sync_view_ : reader_ == Reader::async ? &async_view_ : nullptr;
    const bool takes_reference = view != nullptr && !view->reference_taken;
    ReadBackCheck check = check_read_back(delivered, *expected_,
                                          view != nullptr && view->own_reference ? &*view->own_reference : nullptr,
                                          settings_.fast_scan);
    if (takes_reference) {
        // This read-back becomes the scanner's reference: scanned against
        // itself it holds nothing, and a wrong one is what later frames are
        // compared with.
        view->reference_taken = true;
        // Usually the reference equals the clean frame and no copy is needed. When it was
        // delivered wrong, later clean frames differ from it in those pixels, and the scanner is
        // right to report them.
        if (check.gpu_error()) view->own_reference.emplace(delivered.begin(), delivered.end());
        check.scan = {};
    }
    observed_ = check;
    findings_.read_back_seen = true;
    if (outcome_.heat_map && frame_ > 0) {
        // add_differences gets bare pointers, so a delivery of another size is left out of this
        // layer.
        if (check.gpu_error() && delivered.size() == expected_->pixels().size())
            outcome_.heat_map->add_differences(delivered.data(), expected_->pixels().data(), HeatLayer::gpu_errors);
        outcome_.heat_map->add_pixels(expected_->faults(), HeatLayer::injected);
    }
    if (check.gpu_error()) {
        // Several readers may see the same frame, so their counts are not added: 5 wrong pixels
        // for one and 3 for another give 5. The first index is the lowest of all of them.
        findings_.gpu_error_pixels = std::max(findings_.gpu_error_pixels, check.gpu_error_pixels);
        if (findings_.gpu_error_first < 0 || check.gpu_error_first < findings_.gpu_error_first)
            findings_.gpu_error_first = check.gpu_error_first;
        findings_.readers_with_errors.push_back(reader_name(reader_));
    }
    // Keep a copy of the read-back most worth saving while the texture
    // still holds it: the one with the most wrong pixels, else the first
    // with injected faults.
    const bool worth = check.gpu_error() || (settings_.save_injected && !expected_->faults().empty());
    // Only a strictly larger count replaces the kept copy, so the earlier reader wins a tie. A
    // copy kept for its injected faults, with 0 wrong pixels, gives way to a later one with 3.
    const bool better = !findings_.evidence_frame || check.gpu_error_pixels > findings_.evidence_wrong_pixels;
    if (streams_.evidence != nullptr && !streams_.evidence->full() && worth && better) {
        findings_.evidence_frame = RgbaImage{destination.get_width(), destination.get_height(),
                                             {delivered.begin(), delivered.end()}};
        findings_.evidence_reader = reader_;
        findings_.evidence_wrong_pixels = check.gpu_error_pixels;
    }
}

// The scanner's answer is ready when scan_frame returns, so it is judged against the read-back of
// the same call. A refused frame, or one without a read-back, is reported once and adds nothing to
// the totals.
void DeviceRun::scan_sync(std::uint64_t frame) {
    kiv::ArtifactScannerInterface& scanner = *rig_.sync_scanner;
    observed_.reset();
    reader_ = Reader::sync;
    const bool scanned = scanner.scan_frame(&rig_.renderer, settings_.fast_scan);
    reader_ = Reader::none;
    const std::string name = "frame " + std::to_string(frame);
    if (!scanned) {
        scanner_fault(frame, Reader::sync, name + ": scan_frame refused the frame");
        return;
    }
    if (!observed_) {
        scanner_fault(frame, Reader::sync, name + ": scan_frame read no frame back");
        return;
    }
    // The expectation comes from the pixels the scanner was really given, so it holds even when
    // the GPU delivered a wrong frame.
    const ExpectedScan expected = observed_->scan;
    const std::int32_t count = scanner.get_num_artifacts();
    const PixelPosition position =
        count > 0 ? PixelPosition{scanner.get_artifact_x(), scanner.get_artifact_y()} : PixelPosition{};
    const PixelPosition expected_position = position_of(expected.first_index, width_);
    // The position is compared only when the counts agree, so one wrong scan gives one fault and
    // not two.
    if (count != expected.count)
        scanner_fault(frame, Reader::sync, name + ": sync scan counted " + std::to_string(count) + " artifacts, " +
                                               std::to_string(expected.count) + " expected");
    else if (count > 0 && position != expected_position)
        scanner_fault(frame, Reader::sync, name + ": sync scan put the first artifact at " + describe(position) +
                                               ", " + describe(expected_position) + " expected");
    // Frame 0 is checked like the others, and should give 0 artifacts because it is compared with
    // itself, but it is not one of the scanned frames and stays out of the totals.
    if (frame == 0) return;
    PathTally& totals = outcome_.sync;
    // What should have been found and what was reported are summed apart, so a wrong scan shows up
    // as a difference between the two.
    totals.expected_frames += expected.count > 0 ? 1 : 0;
    totals.expected_total += expected.count;
    if (count <= 0) return;
    ++totals.frames_with_artifacts;
    totals.total_artifacts += count;
    totals.max_artifacts = std::max(totals.max_artifacts, count);
    if (!totals.first) totals.first = FramePosition{frame, position};
}

// Passes the frame to the worker and then judges the result of the frame before it: handing over
// frame 5 judges frame 4. That must come before expect(), which replaces the pending expectation
// of frame 4 with that of frame 5.
void DeviceRun::hand_over(std::uint64_t frame, bool watched) {
    // The first two callbacks name the reader around the read-back and clear it again. The third
    // tells whether the device has failed, so that a wait for the worker need not be blamed on the
    // scanner.
    const bool accepted = hand_over_->offer(
        [&] {
            observed_.reset();
            reader_ = watched ? Reader::async : Reader::none;
        },
        [&] { reader_ = Reader::none; }, [&] { return !rig_.renderer.backend().device_failure().empty(); });
    if (!accepted) {
        scanner_fault(frame, Reader::async,
                      "frame " + std::to_string(frame) + ": the worker took no hand-over for " +
                          std::to_string(AsyncHandOver::timeout.count()) + " s");
        // With no frame accepted there is nothing to compare the next result with, so the old
        // expectation is dropped.
        hand_over_->expect(std::nullopt);
        return;
    }
    if (frame > 0) judge_async_result(frame - 1);
    if (!watched) return;
    if (!observed_) scanner_fault(frame, Reader::async, "frame " + std::to_string(frame) + ": scan_frame_async read no frame back");
    // Without a read-back the expectation stays empty, and judge_async_result then counts what the
    // scanner reports without comparing it.
    hand_over_->expect(observed_ ? std::optional<ExpectedScan>(observed_->scan) : std::nullopt);
}

// The async scanner reports whether it found something, 0 or 1, and not how many. Any other value
// is a fault and is kept out of the totals below.
void DeviceRun::judge_async_result(std::uint64_t frame) {
    const std::int32_t found = hand_over_->found();
    const PixelPosition position = hand_over_->position();
    const std::string name = "frame " + std::to_string(frame);
    if (found != 0 && found != 1)
        scanner_fault(frame, Reader::async, name + ": async scan reported " + std::to_string(found) + ", not 0 or 1");
    if (const std::optional<ExpectedScan>& pending = hand_over_->pending()) {
        const bool expected_found = pending->count > 0;
        const PixelPosition expected_position = position_of(pending->first_index, width_);
        if ((found == 1) != expected_found)
            scanner_fault(frame, Reader::async,
                          name + ": async scan " + (found == 1 ? "found an artifact" : "found none") +
                              " one hand-over later, " + (expected_found ? "one" : "none") + " expected");
        else if (position != expected_position)
            scanner_fault(frame, Reader::async, name + ": async scan put the first artifact at " + describe(position) +
                                                    ", " + describe(expected_position) + " expected");
        // One per frame, whatever the number of pixels: a frame with 12 visible faults adds 1
        // here, while the sync path adds 12 for the same frame.
        if (frame > 0 && expected_found) {
            ++outcome_.async.expected_frames;
            ++outcome_.async.expected_total;
        }
    }
    if (frame == 0 || found != 1) return;
    PathTally& totals = outcome_.async;
    ++totals.frames_with_artifacts;
    ++totals.total_artifacts;
    totals.max_artifacts = 1;
    if (!totals.first) totals.first = FramePosition{frame, position};
}

// The probe is thrown away; what counts is that the observer runs inside the call and fills
// findings_ under the name `tool`. The results of the calls are not needed, since the caller asks
// right after whether the device failed.
void DeviceRun::read_back_by_tool() {
    kiv::Texture probe;
    reader_ = Reader::tool;
    if (rig_.target == nullptr)
        probe.update_pixmap_rgba_u8_from_framebuffer(&rig_.renderer);
    else
        probe.update_pixmap_rgba_u8_from_render_target(&rig_.renderer, rig_.target, 0);
    reader_ = Reader::none;
}

// The totals are brought up to date first, then an interval that is due is closed over them, and
// the reporter is told last, so that it sees the frame complete. One time is taken at the start,
// so all records of a frame agree on it.
void DeviceRun::tally_frame(std::uint64_t frame) {
    const double now = seconds_since_start();
    if (frame > 0) outcome_.frames_scanned = frame;
    if (!faults_.empty() && frame > 0) {
        // A fast scan need not count every injected pixel, so the drawn pixels and those a scanner
        // should count are kept apart.
        const ExpectedScan visible = expected_scan(faults_, settings_.fast_scan);
        ++outcome_.injected.frames;
        outcome_.injected.pixels += faults_.size();
        outcome_.injected.visible_pixels += static_cast<std::uint64_t>(visible.count);
        if (streams_.events != nullptr)
            streams_.events->injected(outcome_.id, frame, now, static_cast<std::uint32_t>(faults_.size()), visible.count,
                                      position_of(visible.first_index, width_));
    }
    if (findings_.gpu_error_pixels > 0) {
        const PixelPosition first = position_of(findings_.gpu_error_first, width_);
        outcome_.add_gpu_error(frame, findings_.gpu_error_pixels, first);
        std::string readers;
        for (const char* reader : findings_.readers_with_errors) readers += (readers.empty() ? "" : ", ") + std::string(reader);
        if (++gpu_errors_logged_ <= findings_logged)
            log_line(kiv::LogLevel::warning, "frame " + std::to_string(frame) + ": GPU error: " +
                                                 std::to_string(findings_.gpu_error_pixels) +
                                                 " pixels differ from the scene and its injected faults, first at " +
                                                 describe(first) + " (read back by " + readers + ")");
        if (streams_.events != nullptr)
            streams_.events->gpu_error(outcome_.id, frame, now, findings_.gpu_error_pixels, first, findings_.readers_with_errors);
    }
    if (findings_.evidence_frame) {
        Evidence entry;
        // The evidence stream is not tested for null here: frame_read_back keeps a copy only when
        // there is one.
        entry.frame = frame;
        entry.gpu_error = findings_.evidence_wrong_pixels > 0;
        entry.read_back = reader_name(findings_.evidence_reader);
        entry.gpu_error_pixels = findings_.evidence_wrong_pixels;
        const RgbaImage& delivered = *findings_.evidence_frame;
        // The delivered frame may have another size than the clean one, so only the pixels both
        // have are compared.
        const std::size_t common = std::min(delivered.pixels.size(), outcome_.clean_frame.pixels.size());
        // Compared with the clean frame and without the fast scan, so injected faults and GPU
        // errors are both counted: 10 injected pixels and 2 wrong ones elsewhere give 12.
        entry.differing_pixels = static_cast<std::uint64_t>(
            expected_scan(delivered.pixels.data(), outcome_.clean_frame.pixels.data(), common, false).count);
        std::string error;
        // A failed save does not end the frame. The first error is kept, and streams_failed ends
        // the run at the top of the loop before another frame is drawn.
        if (streams_.evidence->save(entry, delivered, outcome_.clean_frame, error))
            outcome_.evidence.push_back(std::move(entry));
        else if (outcome_.write_error.empty())
            outcome_.write_error = error;
    }
    if (series_.due(now)) close_interval(now);
    if (streams_.reporter != nullptr) streams_.reporter->frame_done(outcome_, now);
}

void DeviceRun::close_interval(double now, bool last) {
    const Totals totals = outcome_.totals();
    const auto closed = series_.close(now, totals, last);
    // The series may have nothing to close; then neither the reporter nor the events are told.
    if (!closed) return;
    if (streams_.reporter != nullptr) streams_.reporter->interval_closed(outcome_, *closed);
    if (streams_.events == nullptr) return;
    const IntervalStats& stats = closed->stats;
    // The rate covers this interval only: 120 frames added in 2 seconds give 60 a second, whatever
    // the run did before.
    streams_.events->status(outcome_.id, now, totals, static_cast<double>(stats.added.frames) / stats.seconds,
                            stats.sensors);
}

// Write errors from the log, the events and the shared failure flag all end up in write_error, and
// the first one found is kept. An error already there, such as a failed evidence save, also ends
// the run.
bool DeviceRun::streams_failed() {
    if (outcome_.write_error.empty() && streams_.log.write_failed()) outcome_.write_error = streams_.log.write_error();
    if (outcome_.write_error.empty() && streams_.events != nullptr && streams_.events->failed())
        outcome_.write_error = streams_.events->error();
    if (outcome_.write_error.empty() && streams_.failure != nullptr && streams_.failure->failed())
        outcome_.write_error = streams_.failure->message();
    if (outcome_.write_error.empty()) return false;
    outcome_.end = RunEnd::write_failed;
    return true;
}

bool DeviceRun::device_failed(std::uint64_t frame) {
    if (outcome_.end == RunEnd::lost) return true;
    std::string reason = rig_.renderer.backend().device_failure();
    if (reason.empty()) return false;
    outcome_.end = RunEnd::lost;
    // The supervisor adds when the last frame was done, and the UTC times.
    outcome_.failure = {frame, seconds_since_start(), false, false, std::move(reason), std::nullopt, {}, {}};
    outcome_.elapsed_seconds = outcome_.failure.seconds;
    log_line(kiv::LogLevel::error, "frame " + std::to_string(frame) + ": the device failed: " + outcome_.failure.detail);
    return true;
}

// Asking device_failed also marks the run as lost. The methods that report faults can therefore
// carry on as usual, and frame_loop ends the run after the scans.
void DeviceRun::scanner_fault(std::uint64_t frame, Reader path, const std::string& message) {
    // A read-back the renderer could not make is the device's failure, not
    // the scanner's.
    if (device_failed(frame)) return;
    // The fault is counted before the limit is tested, so the outcome and the events get it even
    // when the log no longer does.
    outcome_.add_scanner_fault(message);
    if (outcome_.scanner_faults.count <= findings_logged) log_line(kiv::LogLevel::error, "scanner fault: " + message);
    if (streams_.events != nullptr) streams_.events->scanner_fault(outcome_.id, frame, seconds_since_start(), reader_name(path), message);
}

}  // namespace

// The result tells only whether the device could be set up. How the run ended, including lost,
// interrupted or stopped by a write error, is in outcome.end.
bool run_device(const StressSettings& settings, const DeviceRig& rig, const RunStreams& streams,
                const StopRequest& stop, DeviceOutcome& outcome, std::string& error) {
    DeviceRun run(settings, rig, streams, outcome);
    return run.run(stop, error);
}

}  // namespace artifact_scan
