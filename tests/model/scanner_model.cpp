// SPDX-License-Identifier: MIT
// The model's side of every call: what a host should observe after it, worked out from what
// the interface promises, and the differences from what the module did, as text.
#include "scanner_model.h"

#include <algorithm>
#include <sstream>

#include "scanner_host.h"

namespace kiv_model {

// Predicts what a host sees after a call, using plain members in place of a worker thread, and
// words the differences from an actual Observation. A capture fills frame_ from the bound renderer
// and, if no reference is taken, copies it to reference_; comparisons then go by pixel index. An
// asynchronous scan that finds something is settled at its hand-over, but a clean one stays in
// flight until the worker is joined or has finished. Joining leaves open whether that scan was
// counted, so the frame count is a range, frames_low_ to frames_high_, until line_seen supplies
// the real number.
Image drawn_image(unsigned width, unsigned height, const std::vector<std::uint32_t>& marks) {
    Image image{width, height, true, std::vector<kiv::vec4u8>(std::size_t{width} * height, kiv_test::background)};
    for (const std::uint32_t index : marks) image.pixels.at(index) = kiv_test::marked;
    return image;
}

std::string describe_differences(const Observation& expected, const Observation& actual) {
    std::ostringstream out;
    // Writes only differences, so an empty text means that the compared fields agree.
    const auto field = [&](const char* name, auto want, auto got) {
        if (want != got) out << "  " << name << ": expected " << want << ", actual " << got << "\n";
    };
    const auto result_text = [](const std::optional<int>& r) { return r ? std::to_string(*r) : std::string("-"); };
    field("result", result_text(expected.result), result_text(actual.result));
    field("num_artifacts", expected.num, actual.num);
    field("max_num_artifacts", expected.max, actual.max);
    field("total_num_artifacts", expected.total, actual.total);
    field("artifact_x", expected.x, actual.x);
    field("artifact_y", expected.y, actual.y);
    field("is_initialized", expected.initialized, actual.initialized);
    field("is_started", expected.started, actual.started);
    field("scanner's live textures", expected.scanner_textures, actual.scanner_textures);
    field("pending thread-creation failures", expected.thread_creation_failures, actual.thread_creation_failures);
    // The order has to match the ReadBackPath values, which capture uses as indexes into
    // read_backs.
    const char* const paths[] = {"framebuffer", "render_target", "render_target_v2"};
    for (std::size_t r = 0; r < std::min(expected.read_backs.size(), actual.read_backs.size()); ++r)
        for (std::size_t p = 0; p < 3; ++p)
            if (expected.read_backs[r][p] != actual.read_backs[r][p])
                out << "  R" << r << " " << paths[p] << " read-backs: expected " << expected.read_backs[r][p]
                    << ", actual " << actual.read_backs[r][p] << "\n";
    return out.str();
}

ScannerModel::ScannerModel(HostModel host) : host_(std::move(host)) {}

// --- lifecycle -------------------------------------------------------------

bool ScannerModel::initialize() {
    initialized_ = true;
    return true;
}

bool ScannerModel::terminate() {
    if (initialized_) {
        join_worker();
        initialized_ = false;
    }
    return true;
}

bool ScannerModel::start() {
    // Only the step from stopped to started resets these. A result not yet collected in found_ is
    // dropped, while num_, total_ and max_ stay.
    if (!started_) {
        frames_low_ = frames_high_ = 0;
        found_ = 0;
        running_total_ = 0;
        started_ = true;
    }
    return true;
}

bool ScannerModel::stop() {
    if (started_) {
        join_worker();
        started_ = false;
    }
    return true;
}

bool ScannerModel::stop_scan_thread() {
    join_worker();
    return true;
}

// Ending the worker settles a clean scan in flight one of three ways:
// finished or cut short (both counted, nothing found) or never taken up (not
// counted; the hand-over's untouched result stays for the next one).
void ScannerModel::join_worker() {
    if (!worker_) return;
    if (in_flight_) {
        // Only the upper bound moves, as the scan may never have been taken up: 4 to 4 becomes 4
        // to 5.
        ++frames_high_;
        in_flight_ = false;
    }
    worker_ = false;
}

void ScannerModel::worker_finished() {
    // Here the scan did run, so both bounds move. The worker stays and takes the next hand-over
    // without a new thread.
    if (!in_flight_) return;
    ++frames_low_;
    ++frames_high_;
    in_flight_ = false;
}

// --- results and resets ----------------------------------------------------

void ScannerModel::reset() { reset_stats(); }

void ScannerModel::reset_stats() {
    found_ = 0;
    running_total_ = 0;
    total_ = 0;
    max_ = 0;
    // Clears num_ as well and makes the next capture take a new reference. scan_x_ and scan_y_ are
    // kept, so the next hand-over still passes them on.
    reset_reference();
    x_ = y_ = -1;
}

void ScannerModel::reset_reference() {
    num_ = 0;
    // The texture stays and still counts in scanner_textures(); the flag alone makes can_compare
    // refuse until a capture takes a new reference.
    reference_taken_ = false;
}

void ScannerModel::set_render_target(TargetId target) {
    // A negative renderer clears the target. The reset that follows forces a new reference, so
    // frames of the new target are not compared with one of the old.
    render_target_ = target.renderer < 0 ? std::nullopt : std::optional<TargetId>(target);
    reset_stats();
}

// --- capture ---------------------------------------------------------------

bool ScannerModel::bind(int renderer) {
    if (renderer < 0) return false;
    // The binding lasts until release_resources, even if the capture that made it fails.
    if (bound_ < 0) bound_ = renderer;
    return bound_ == renderer;
}

bool ScannerModel::refused_regardless_of_worker_for_capture(int renderer) const {
    // Answers as bind would, but without binding, so it can be asked in advance.
    return renderer < 0 || (bound_ >= 0 && bound_ != renderer);
}

std::size_t ScannerModel::scanner_textures() const { return (frame_ ? 1u : 0u) + (reference_ ? 1u : 0u); }

bool ScannerModel::may_create_texture() const {
    return !host_.texture_budget || host_.other_live_textures + scanner_textures() < *host_.texture_budget;
}

void ScannerModel::capture() {
    // The frame texture is made once and reused until it is released, so later captures need no
    // room in the budget for it.
    if (!frame_) {
        if (!may_create_texture()) return;  // no texture, nothing to read into
        frame_ = Image{};
    }
    HostModel::RendererModel& renderer = host_.renderers.at(bound_);
    if (render_target_) {
        const auto path = renderer.api_type == kiv::KIV_API3D_VULKAN ? kiv::ReadBackPath::render_target_v2
                                                                     : kiv::ReadBackPath::render_target;
        // Counted before the check below, since a read-back that fails was still asked for.
        ++renderer.read_backs[static_cast<std::size_t>(path)];
        // A target of another renderer cannot be read through this one; the
        // failed read-back leaves the texture as it was.
        if (render_target_->renderer == bound_) *frame_ = host_.target(*render_target_);
    } else {
        ++renderer.read_backs[static_cast<std::size_t>(kiv::ReadBackPath::framebuffer)];
        *frame_ = renderer.framebuffer;
    }
    // A frame that has just become the reference is then compared with its own copy, so that scan
    // finds 0 artifacts.
    if (!reference_taken_) take_reference();
}

void ScannerModel::take_reference() {
    if (!frame_->has_pixmap) return;
    reference_.reset();  // the old one is given back before the new one is made
    // The old reference is already gone here. Without room for a new one the flag stays false, and
    // the next capture tries again.
    if (!may_create_texture()) return;
    reference_ = *frame_;
    reference_taken_ = true;
}

// --- comparison ------------------------------------------------------------

unsigned ScannerModel::scan_length(const Image& texture, const Image& reference) {
    // Pixels are paired by index, not by x and y, so sizes may differ: 12x5 against 3x2 compares
    // 6.
    return std::min(texture.pixel_count(), reference.pixel_count());
}

ScannerModel::Pass ScannerModel::compare(const Image& texture, const Image& reference, bool fast_scan) {
    Pass pass;
    const unsigned length = scan_length(texture, reference);
    // A fast scan visits indexes 0, 2, 4 and so on: a single mark at index 3 is missed by it and
    // counted by a full scan.
    for (unsigned index = 0; index < length; index += fast_scan ? 2 : 1) {
        if (reference.pixels[index] != texture.pixels[index]) {
            ++pass.count;
            if (!pass.first) pass.first = index;
        }
    }
    return pass;
}

const Image* ScannerModel::texture_arg(int texture) const {
    return texture < 0 ? nullptr : &host_.textures.at(texture);
}

// A comparison can be made: a reference, a texture, and pixmaps wherever
// there is something to compare.
bool ScannerModel::can_compare(const Image* texture) const {
    if (!reference_taken_ || !reference_ || texture == nullptr) return false;
    // An empty texture therefore gives 0 artifacts, not -1.
    return scan_length(*texture, *reference_) == 0 || (texture->has_pixmap && reference_->has_pixmap);
}

int ScannerModel::count_artifacts(int texture, bool fast_scan) {
    return count_against_reference(texture_arg(texture), fast_scan);
}

int ScannerModel::count_against_reference(const Image* image, bool fast_scan) {
    if (!can_compare(image)) return -1;
    const Pass pass = compare(*image, *reference_, fast_scan);
    if (pass.first) {
        // The reference's width sets the position: index 17 in a 12x5 reference is x 5, y 1. A
        // difference needs at least one pixel, so the width is not 0 here.
        x_ = static_cast<int>(*pass.first % reference_->width);
        y_ = static_cast<int>(*pass.first / reference_->width);
    }
    return static_cast<int>(pass.count);
}

bool ScannerModel::find_first_artifact(int texture, bool fast_scan) {
    const Image* image = texture_arg(texture);
    if (!can_compare(image)) return false;
    const Pass pass = compare(*image, *reference_, fast_scan);
    // False stands for no difference as well as for no possible comparison; the position changes
    // only on true.
    if (!pass.first) return false;
    x_ = static_cast<int>(*pass.first % reference_->width);
    y_ = static_cast<int>(*pass.first / reference_->width);
    return true;
}

// --- synchronous scan ------------------------------------------------------

bool ScannerModel::scan_frame(int renderer, bool fast_scan) {
    // The scan in flight is checked first, so a call refused because of it binds nothing.
    if (in_flight_ || !bind(renderer)) return false;
    capture();
    const int count = count_against_reference(frame_ ? &*frame_ : nullptr, fast_scan);
    // A failed comparison shows as -1 here, while total_ and max_ keep their values.
    num_ = count;
    if (count < 0) return false;
    total_ += count;
    max_ = std::max(max_, count);
    return true;
}

bool ScannerModel::release_resources(int renderer) {
    // With nothing bound, -1 matches, so releasing null still ends the worker and clears the
    // results.
    if (renderer != bound_) return false;
    join_worker();
    reset_stats();
    frame_.reset();
    reference_.reset();
    bound_ = -1;
    return true;
}

// --- asynchronous scan -----------------------------------------------------

bool ScannerModel::refused_regardless_of_worker_for_hand_over(int texture) const {
    return !can_compare(texture_arg(texture));
}

bool ScannerModel::scan_frame_async(int renderer, bool fast_scan) {
    if (in_flight_ || !bind(renderer)) return false;
    capture();
    // The capture has happened by now, so read-back counts and textures may have changed even if
    // this refuses.
    if (!frame_ || !can_compare(&*frame_)) return false;
    return hand_over(*frame_, fast_scan);
}

bool ScannerModel::start_async_scan(int texture, bool fast_scan) {
    if (in_flight_) return false;
    const Image* image = texture_arg(texture);
    if (!can_compare(image)) return false;
    return hand_over(*image, fast_scan);
}

bool ScannerModel::hand_over(const Image& texture, bool fast_scan) {
    due_line_.reset();
    // Without a worker nothing is handed over and nothing changes: the
    // previous scan's result waits for the next hand-over.
    if (!worker_) {
        // Only an attempt to create a worker uses up a failure; while one exists, pending failures
        // wait.
        if (host_.thread_creation_failures > 0) {
            --host_.thread_creation_failures;
            return false;
        }
        worker_ = true;
    }

    // The previous scan's result becomes the scanner's.
    num_ = found_;
    // Results arrive one hand-over late: if scan A finds something, its 1 waits in found_ until
    // scan B is handed over. A clean A adds 0 and sets the position to -1.
    total_ += found_;
    max_ = std::max(max_, found_);
    x_ = scan_x_;
    y_ = scan_y_;
    found_ = 0;
    scan_x_ = scan_y_ = -1;

    const Pass pass = compare(texture, *reference_, fast_scan);
    if (!pass.first) {
        in_flight_ = true;
        return true;
    }
    // The test waits for this scan's line, so it is finished from here on.
    found_ = 1;
    // One scan adds 1 however many pixels differ, unlike count_artifacts, which returns their
    // number.
    running_total_ += 1;
    ++frames_low_;
    ++frames_high_;
    // The scanned texture's width is used here, not the reference's: index 17 in a 5x12 texture is
    // x 2, y 3.
    scan_x_ = static_cast<int>(*pass.first % texture.width);
    scan_y_ = static_cast<int>(*pass.first / texture.width);
    due_line_ = DueLine{scan_x_, scan_y_, running_total_, frames_low_, frames_high_};
    return true;
}

void ScannerModel::line_seen(int frames) {
    // The real count replaces the range: 4 to 5 with 5 seen becomes 5 to 5.
    frames_low_ = frames_high_ = frames;
    due_line_.reset();
}

// --- observation -----------------------------------------------------------

Observation ScannerModel::observe(std::optional<int> result) const {
    Observation observation{result,
                            num_,
                            max_,
                            total_,
                            x_,
                            y_,
                            initialized_,
                            started_,
                            scanner_textures(),
                            {},
                            host_.thread_creation_failures};
    // Kept in the host's order, so position r belongs to renderer R with that index in the
    // descriptions.
    for (const auto& renderer : host_.renderers) observation.read_backs.push_back(renderer.read_backs);
    return observation;
}

}  // namespace kiv_model
