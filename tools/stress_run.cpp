/*
 * Draws a repeatable scene frame by frame with planned faults, and checks that the scanners report
 * exactly those faults. Frame 0 is drawn clean and serves as the reference; each later frame is
 * recorded with its expectation, drawn, handed to the async scanner and then scanned
 * synchronously. Async results arrive one hand-over late, so each hand-over checks the frame
 * before it, and one extra clean frame fetches the last result. Disagreements become scanner
 * faults in the shared StressOutcome and do not stop the run. At the end, the scanners' own totals
 * are compared with the sums kept here.
 */
#include "stress_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "fault_injection.h"
#include "kiv/texture.h"
#include "progress.h"
#include "stress_scene.h"
#include "terminal.h"

namespace artifact_scan {

namespace {

using Clock = std::chrono::steady_clock;

// How long a hand-over may wait for the worker to finish the previous scan
// before the tool calls the worker stuck.
constexpr auto hand_over_timeout = std::chrono::seconds(10);
// The pause between two tries of a refused hand-over: short enough to cost a frame little, long
// enough not to spin on the processor.
constexpr auto hand_over_poll = std::chrono::microseconds(100);
// The two limits bound the report and the log when a scanner fails on every frame; the fault count
// itself goes on.
constexpr std::size_t faults_kept_word_for_word = 20;
constexpr std::uint64_t faults_logged = 200;

// What a scanner reports for one of our 64-bit sums: its counts stop at
// INT32_MAX.
std::int64_t as_scanner_count(std::int64_t sum) { return std::min<std::int64_t>(sum, INT32_MAX); }

// The longest text, two values of -2147483648, has 26 characters and fits the buffer with its
// terminator.
std::string describe(PixelPosition position) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d)", position.x, position.y);
    return text;
}

// Holds the state of one run. Settings, rig and outcome are references, so the caller must keep
// them alive until run() returns.
class StressRun {
public:
    // The size comes from the render target when there is one, otherwise from the backend. The
    // fault plan uses width_ and height_, so they must stay declared before plan_: members are
    // initialised in order of declaration.
    StressRun(const StressSettings& settings, const StressRig& rig, StressOutcome& outcome)
        : settings_(settings),
          rig_(rig),
          outcome_(outcome),
          width_(rig.target != nullptr ? rig.target->width() : rig.renderer.backend().width()),
          height_(rig.target != nullptr ? rig.target->height() : rig.renderer.backend().height()),
          plan_(settings.seed, settings.fault_rate, settings.fault_pixels, width_ * height_) {}

    bool run(std::string& error);

private:
    void draw_frame(const std::vector<std::uint32_t>& faults);
    bool read_back(kiv::Texture& destination);
    void scan_sync(FrameRecord& record);
    void hand_over(std::uint64_t frame);
    void check_async_result(std::uint64_t frame);
    void scanner_fault(const std::string& message);
    double seconds_since_start() const {
        return std::chrono::duration<double>(Clock::now() - start_).count();
    }

    const StressSettings& settings_;
    const StressRig& rig_;
    StressOutcome& outcome_;
    unsigned width_;
    unsigned height_;
    FaultPlan plan_;
    kiv::Texture probe_;  // the tool's own read-back, for the clean frame and the heat map
    // Set once the reference frame is done, so its cost stays out of the measured time.
    Clock::time_point start_;
};

// Returns false only when the clean frame cannot be read back at the expected size. Scanner faults
// are recorded in the outcome and still give true, so the caller has to look at both.
bool StressRun::run(std::string& error) {
    kiv::RendererBackend& backend = rig_.renderer.backend();
    if (rig_.target != nullptr) backend.set_draw_target(rig_.target);

    // Frame 0 is clean and becomes every scanner's reference; the tool keeps
    // its own copy to derive fault colours, expectations and the heat map.
    draw_frame({});
    if (!read_back(probe_) || probe_.get_width() != width_ || probe_.get_height() != height_) {
        error = "cannot read the rendered frame back from the " + std::string(backend.name()) + " renderer";
        return false;
    }
    outcome_.clean_frame = RgbaImage{width_, height_, {probe_.pixels().begin(), probe_.pixels().end()}};
    if (rig_.sync_scanner != nullptr) {
        outcome_.sync.ran = true;
        // A throwaway record with frame number 0. scan_sync checks it like any other but adds
        // nothing to the totals, and it never enters the list of frames.
        FrameRecord reference;
        scan_sync(reference);
    }
    if (rig_.async_scanner != nullptr) {
        outcome_.async.ran = true;
        hand_over(0);
    }
    if (!settings_.heatmap_path.empty()) outcome_.heat_map.emplace(width_, height_);

    Progress progress(stderr,
                      settings_.quiet           ? ProgressStyle::off
                      : is_terminal(stderr)     ? ProgressStyle::bar
                                                : ProgressStyle::lines,
                      settings_.frames, settings_.duration_seconds);
    // Kept outside the loop so that its storage is reused from frame to frame.
    std::vector<std::uint32_t> faults;
    start_ = Clock::now();
    // Numbering starts at 1, so frame n is stored at index n - 1. With both limits set, the first
    // one reached ends the loop; a limit of 3 frames draws 1, 2 and 3 and stops at 4.
    for (std::uint64_t frame = 1;; ++frame) {
        if (settings_.frames && frame > *settings_.frames) break;
        if (settings_.duration_seconds && seconds_since_start() >= *settings_.duration_seconds) break;
        plan_.faults_of(frame, faults);
        // This reference holds only until the next emplace_back, which may move the records.
        FrameRecord& record = outcome_.frames.emplace_back();
        record.frame = frame;
        record.injected = static_cast<std::uint32_t>(faults.size());
        // The expectation comes from the plan, before anything is drawn. scan_sync may later
        // replace it with what the renderer really drew.
        record.expected = expected_scan(faults, settings_.fast_scan);
        if (!faults.empty()) {
            ++outcome_.injected_frames;
            outcome_.injected_pixels += faults.size();
        }
        draw_frame(faults);
        // The hand-over first: the worker scans this frame while the host
        // thread runs the synchronous scan of the same frame.
        if (rig_.async_scanner != nullptr) hand_over(frame);
        // This may correct the frame's expectation. The async result for the same frame is checked
        // at the next hand-over, so it is judged by the corrected one.
        if (rig_.sync_scanner != nullptr) scan_sync(outcome_.frames.back());
        const PathTotals& shown = rig_.sync_scanner != nullptr ? outcome_.sync : outcome_.async;
        progress.update({frame, shown.frames_with_artifacts, seconds_since_start()});
    }
    const std::uint64_t last_frame = outcome_.frames.size();
    if (rig_.async_scanner != nullptr) {
        // The last frame's result reaches the getters only with one more
        // hand-over; a clean frame serves, and its own scan is never read.
        draw_frame({});
        // Checks last_frame, as a hand-over always checks the frame before its own. After a run
        // without frames, this checks the reference.
        hand_over(last_frame + 1);
        // The worker must have stopped before the totals and log lines are read below, or they
        // could still change.
        rig_.async_scanner->stop_scan_thread();
    }
    outcome_.elapsed_seconds = seconds_since_start();
    const PathTotals& shown = rig_.sync_scanner != nullptr ? outcome_.sync : outcome_.async;
    progress.finish({last_frame, shown.frames_with_artifacts, outcome_.elapsed_seconds});

    // Summed only now because scan_sync may have changed expectations during the run. Expected
    // counts of 4, 0 and 2 give sync 2 frames and 6 artifacts, and async 2 frames and 2 artifacts.
    for (const FrameRecord& record : outcome_.frames) {
        const bool visible = record.expected.count > 0;
        outcome_.sync.expected_frames += visible ? 1 : 0;
        outcome_.sync.expected_total += record.expected.count;
        outcome_.async.expected_frames += visible ? 1 : 0;
    }
    outcome_.async.expected_total = static_cast<std::int64_t>(outcome_.async.expected_frames);

    if (rig_.sync_scanner != nullptr) {
        outcome_.sync.scanner_total = rig_.sync_scanner->get_total_num_artifacts();
        outcome_.sync.scanner_max = rig_.sync_scanner->get_max_num_artifacts();
        // The sum kept here has 64 bits while the scanner's total stops at INT32_MAX, so a sum of
        // 3,000,000,000 is compared as 2,147,483,647.
        if (outcome_.sync.scanner_total != as_scanner_count(outcome_.sync.total_artifacts))
            scanner_fault("sync total " + std::to_string(outcome_.sync.scanner_total) + " is not the sum " +
                          std::to_string(outcome_.sync.total_artifacts) + " of the frames' counts");
        if (outcome_.sync.scanner_max != outcome_.sync.max_artifacts)
            scanner_fault("sync maximum " + std::to_string(outcome_.sync.scanner_max) + ", largest frame count " +
                          std::to_string(outcome_.sync.max_artifacts));
    }
    if (rig_.async_scanner != nullptr) {
        outcome_.async.scanner_total = rig_.async_scanner->get_total_num_artifacts();
        outcome_.async.scanner_max = rig_.async_scanner->get_max_num_artifacts();
        if (outcome_.async.scanner_total != as_scanner_count(outcome_.async.total_artifacts))
            scanner_fault("async total " + std::to_string(outcome_.async.scanner_total) + ", frames reported " +
                          std::to_string(outcome_.async.total_artifacts));
        // The worker has ended: every line it was going to write is written.
        outcome_.async_log_lines = rig_.log.artifact_lines();
        // The worker is held to one log line for each frame it reported, so a missing or an extra
        // line is a scanner fault.
        if (static_cast<std::uint64_t>(outcome_.async_log_lines) != outcome_.async.frames_with_artifacts)
            scanner_fault("the host log holds " + std::to_string(outcome_.async_log_lines) +
                          " artifact lines for " + std::to_string(outcome_.async.frames_with_artifacts) +
                          " frames reported");
    }
    // Puts the backend back on its default surface, since the target belongs to the caller.
    if (rig_.target != nullptr) backend.set_draw_target(nullptr);
    return true;
}

// Draws the clean scene and then the faults on top, by the GPU scene if the rig has one and
// otherwise through the backend. The second way needs clean_frame to work out the fault colours,
// so the first call, which fills it, must have no faults.
void StressRun::draw_frame(const std::vector<std::uint32_t>& faults) {
    kiv::RendererBackend& backend = rig_.renderer.backend();
    if (rig_.gpu_scene != nullptr) {
        rig_.gpu_scene->draw();
        if (!faults.empty()) rig_.gpu_scene->draw_faults(faults);
    } else {
        draw_stress_scene(backend, width_, height_);
        if (!faults.empty()) inject_faults(backend, outcome_.clean_frame, faults);
    }
    backend.finish();
}

// Reads the surface the scanners look at: the render target if there is one, otherwise the
// framebuffer.
bool StressRun::read_back(kiv::Texture& destination) {
    if (rig_.target == nullptr) return destination.update_pixmap_rgba_u8_from_framebuffer(&rig_.renderer);
    return destination.update_pixmap_rgba_u8_from_render_target(&rig_.renderer, rig_.target, 0);
}

// Scans the frame on the surface and compares count and first position with the expectation. When
// they differ, it reads the frame back to see whether the renderer or the scanner is at odds with
// the plan, and only then decides on a fault.
void StressRun::scan_sync(FrameRecord& record) {
    kiv::ArtifactScannerInterface& scanner = *rig_.sync_scanner;
    const std::string frame = "frame " + std::to_string(record.frame);
    // A refused frame is a fault in itself. Its count is stored as the scanner gives it, but it is
    // neither compared nor added to the totals.
    if (!scanner.scan_frame(&rig_.renderer, settings_.fast_scan)) {
        record.sync_count = scanner.get_num_artifacts();
        scanner_fault(frame + ": scan_frame refused the frame");
        return;
    }
    const std::int32_t count = scanner.get_num_artifacts();
    record.sync_count = count;
    record.sync_position = count > 0 ? PixelPosition{scanner.get_artifact_x(), scanner.get_artifact_y()}
                                     : PixelPosition{};
    // With a count of 0 there is no first artifact, so the position is not compared.
    const bool matches = count == record.expected.count &&
                         (count == 0 || record.sync_position == position_of(record.expected.first_index, width_));
    if (count > 0 || !matches) {
        // The frame is still on the surface: look at what really differs,
        // for the heat map and to tell a scanner fault from a renderer that
        // drew something else than it was asked to.
        if (read_back(probe_) && probe_.pixels().size() == outcome_.clean_frame.pixels.size()) {
            const kiv::vec4u8* pixels = probe_.pixels().data();
            if (!matches) {
                const ExpectedScan actual = expected_scan(pixels, outcome_.clean_frame.pixels.data(),
                                                          outcome_.clean_frame.pixels.size(), settings_.fast_scan);
                // If 5 pixels were injected but 7 really differ, the renderer is the cause: it
                // gets a warning, and 7 becomes the expectation. A scanner that counted 7 is then
                // right, and one that counted 5 is at fault.
                if (actual.count != record.expected.count) {
                    log_line(kiv::LogLevel::warning, frame + ": the renderer's frame differs from the scene in " +
                                                         std::to_string(actual.count) + " pixels, " +
                                                         std::to_string(record.expected.count) + " injected");
                    record.expected = actual;
                }
            }
            if (outcome_.heat_map && record.frame > 0)
                outcome_.heat_map->add_differences(pixels, outcome_.clean_frame.pixels.data(), settings_.fast_scan);
        }
    }
    // Uses the corrected expectation. The position is compared only when the counts agree, so a
    // frame gives one fault here, not two.
    if (count != record.expected.count)
        scanner_fault(frame + ": sync scan counted " + std::to_string(count) + " artifacts, " +
                      std::to_string(record.expected.count) + " expected");
    else if (count > 0 && record.sync_position != position_of(record.expected.first_index, width_))
        scanner_fault(frame + ": sync scan put the first artifact at " + describe(record.sync_position) + ", " +
                      describe(position_of(record.expected.first_index, width_)) + " expected");
    // The reference and frames without artifacts leave the totals alone, so first and the maximum
    // describe frames with findings.
    if (record.frame == 0 || count <= 0) return;
    PathTotals& totals = outcome_.sync;
    ++totals.frames_with_artifacts;
    totals.total_artifacts += count;
    totals.max_artifacts = std::max(totals.max_artifacts, count);
    if (!totals.first) totals.first = FirstArtifact{record.frame, record.sync_position};
}

// Blocks until the scanner accepts the frame or the time limit passes. An accepted hand-over makes
// the previous frame's result readable, and that result is checked before returning.
void StressRun::hand_over(std::uint64_t frame) {
    kiv::ArtifactScannerInterface& scanner = *rig_.async_scanner;
    // The scanner refuses a hand-over while the previous scan is in flight;
    // waiting for it is the host's part.
    const auto deadline = Clock::now() + hand_over_timeout;
    while (!scanner.scan_frame_async(&rig_.renderer, settings_.fast_scan)) {
        // Giving up records a fault and skips the check, so the async result of the frame before
        // stays absent instead of being filled with an old value.
        if (Clock::now() > deadline) {
            scanner_fault("frame " + std::to_string(frame) + ": the worker took no hand-over for " +
                          std::to_string(hand_over_timeout.count()) + " s");
            return;
        }
        std::this_thread::sleep_for(hand_over_poll);
    }
    // Handing over frame 7 checks frame 6. Frame 0 has none before it.
    if (frame > 0) check_async_result(frame - 1);
}

// Must run right after an accepted hand-over, while the getters still describe the frame before
// it.
void StressRun::check_async_result(std::uint64_t frame) {
    kiv::ArtifactScannerInterface& scanner = *rig_.async_scanner;
    const std::int32_t found = scanner.get_num_artifacts();
    const PixelPosition position{scanner.get_artifact_x(), scanner.get_artifact_y()};
    // Frame 0 is the reference compared with itself: nothing to find.
    const ExpectedScan expected = frame == 0 ? ExpectedScan{} : outcome_.frames[frame - 1].expected;
    const bool expected_found = expected.count > 0;
    const PixelPosition expected_position = position_of(expected.first_index, width_);
    const std::string name = "frame " + std::to_string(frame);
    // The async scanner answers yes or no, not a count. Any other value is a fault and then counts
    // as "not found" below.
    if (found != 0 && found != 1) scanner_fault(name + ": async scan reported " + std::to_string(found) + ", not 0 or 1");
    // The position is compared even when neither side has an artifact; it must then equal the
    // position of an empty expectation.
    if ((found == 1) != expected_found)
        scanner_fault(name + ": async scan " + (found == 1 ? "found an artifact" : "found none") +
                      " one hand-over later, " + (expected_found ? "one" : "none") + " expected");
    else if (position != expected_position)
        scanner_fault(name + ": async scan put the first artifact at " + describe(position) + ", " +
                      describe(expected_position) + " expected");
    if (frame == 0) return;
    FrameRecord& record = outcome_.frames[frame - 1];
    record.async_found = found == 1;
    record.async_position = position;
    if (found != 1) return;
    PathTotals& totals = outcome_.async;
    ++totals.frames_with_artifacts;
    // Adds one per frame, not per pixel, so this total always equals the number of frames with
    // artifacts.
    ++totals.total_artifacts;
    totals.max_artifacts = 1;
    if (!totals.first) totals.first = FirstArtifact{frame, position};
    // Used only without a sync scanner, as scan_sync already adds all differing pixels and this
    // hit would count one of them twice.
    if (outcome_.heat_map && rig_.sync_scanner == nullptr) outcome_.heat_map->add_hit(position.x, position.y);
}

// Counts every fault but limits what is stored and logged. After 250 faults the count is 250, with
// 20 messages kept and 200 logged.
void StressRun::scanner_fault(const std::string& message) {
    ++outcome_.scanner_fault_count;
    if (outcome_.scanner_faults.size() < faults_kept_word_for_word) outcome_.scanner_faults.push_back(message);
    if (outcome_.scanner_fault_count <= faults_logged) log_line(kiv::LogLevel::error, "scanner fault: " + message);
}

}  // namespace

// Each call builds a fresh StressRun, so nothing carries over between runs but what the caller
// passes in through outcome.
bool run_stress(const StressSettings& settings, const StressRig& rig, StressOutcome& outcome, std::string& error) {
    StressRun run(settings, rig, outcome);
    return run.run(error);
}

}  // namespace artifact_scan
