// SPDX-License-Identifier: MIT
// `artifact-scan compare`: two PNG files through the plug-in, its count
// checked against the tool's own.

#include "commands/compare_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "check/scan_expectation.h"
#include "image/pixel_position.h"
#include "common/exit_status.h"
#include "common/json_output.h"
#include "common/output_file.h"
#include "common/plugin_loader.h"
#include "common/scanner_session.h"
#include "image/diff_image.h"
#include "kiv/software_backend.h"
#include "png/png_reader.h"
#include "png/png_writer.h"

namespace artifact_scan {

namespace {

std::string size_text(const RgbaImage& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

struct CompareResult {
    std::int32_t differing = 0;
    PixelPosition first;
    std::size_t compared = 0;
    std::string fault;  // empty while the scanner agrees with the images
};

// The tool's own pairing of the images, only to catch a scanner that
// miscounts. It reads nothing the scanner writes, so it runs on a thread of
// its own beside the plug-in's count, off the comparison's critical path,
// and still checks every count, a zero too: a scanner that misses
// differences is the fault that matters most. Without a thread it runs
// after the scans.
class ExpectedCount {
public:
    ExpectedCount(const RgbaImage& reference, const RgbaImage& frame, bool fast_scan)
        : frame_(frame.pixels.data()),
          reference_(reference.pixels.data()),
          length_(std::min(reference.pixel_count(), frame.pixel_count())),
          fast_scan_(fast_scan) {
        try {
            counter_ = std::thread([this] { count(); });
        } catch (const std::system_error&) {
            // Counted in result() instead.
        }
    }
    ~ExpectedCount() {
        if (counter_.joinable()) counter_.join();
    }
    ExpectedCount(const ExpectedCount&) = delete;
    ExpectedCount& operator=(const ExpectedCount&) = delete;

    std::size_t length() const { return length_; }
    const ExpectedScan& result() {
        if (counter_.joinable())
            counter_.join();
        else if (!counted_)
            count();
        return expected_;
    }

private:
    void count() {
        expected_ = expected_scan(frame_, reference_, length_, fast_scan_);
        counted_ = true;
    }

    // The pixels themselves, not the images: the scans swap the images'
    // pixel vectors in and out of the framebuffer, which moves no pixel.
    const kiv::vec4u8* const frame_;
    const kiv::vec4u8* const reference_;
    const std::size_t length_;
    const bool fast_scan_;
    ExpectedScan expected_;
    bool counted_ = false;
    std::thread counter_;
};

// The plug-in's comparison: the first scan of a fresh scanner takes the
// reference, the second counts. One renderer serves both images (the
// scanner stays bound to it). Each image is scanned from the framebuffer
// without being copied there: its pixels are swapped in for the scan and
// swapped back after it, and the read-back lends them to the scanner's
// frame texture instead of copying them (the images outlive the scanner's
// textures and are not changed while it runs). The scanner's reference
// stays its own copy.
class PluginComparison {
public:
    explicit PluginComparison(bool fast_scan) : fast_scan_(fast_scan) {
        auto backend = std::make_unique<kiv::SoftwareBackend>(1, 1);
        backend_ = backend.get();
        backend_->set_lend_framebuffer(true);
        renderer_ = std::make_unique<kiv::Renderer>(std::move(backend));
    }

    bool take_reference(const kiv::PluginModule& module, RgbaImage& reference, CompareResult& result,
                        std::string& error) {
        session_ = ScannerSession::open(module, *renderer_, error);
        if (!session_) return false;
        bool scanned = false;
        if (!scan(reference, scanned, error)) return false;
        kiv::ArtifactScannerInterface& scanner = session_->scanner();
        if (!scanned || scanner.get_num_artifacts() != 0)
            result.fault = "the scan that takes the reference reported " + std::to_string(scanner.get_num_artifacts());
        return true;
    }

    bool count(RgbaImage& frame, CompareResult& result, std::string& error) {
        bool scanned = false;
        if (!scan(frame, scanned, error)) return false;
        kiv::ArtifactScannerInterface& scanner = session_->scanner();
        if (!scanned) result.fault = "scan_frame refused the second image";
        result.differing = scanner.get_num_artifacts();
        result.first = {scanner.get_artifact_x(), scanner.get_artifact_y()};
        if (!session_->shut_down()) {
            error = "the scanner refused to give its resources back";
            return false;
        }
        return true;
    }

private:
    bool scan(RgbaImage& image, bool& scanned, std::string& error) {
        const unsigned width = backend_->width();
        const unsigned height = backend_->height();
        if (!backend_->swap_framebuffer(image.width, image.height, image.pixels)) {
            error = "the framebuffer cannot take an image of " + size_text(image);
            return false;
        }
        scanned = session_->scanner().scan_frame(renderer_.get(), fast_scan_);
        backend_->swap_framebuffer(width, height, image.pixels);
        return true;
    }

    const bool fast_scan_;
    kiv::SoftwareBackend* backend_;
    std::unique_ptr<kiv::Renderer> renderer_;
    std::unique_ptr<ScannerSession> session_;  // declared last: it ends before the renderer
};

// The tool's count against the plug-in's: a fault when they differ.
void check_count(ExpectedCount& expected_count, const RgbaImage& reference, bool fast_scan, CompareResult& result) {
    const std::size_t length = expected_count.length();
    result.compared = fast_scan ? (length + 1) / 2 : length;
    const ExpectedScan& expected = expected_count.result();
    const PixelPosition expected_first = position_of(expected.first_index, reference.width);
    if (result.fault.empty() && result.differing != expected.count)
        result.fault = "the scanner counted " + std::to_string(result.differing) + " differing pixels, the images have " +
                       std::to_string(expected.count);
    else if (result.fault.empty() && expected.count > 0 && result.first != expected_first)
        result.fault = "the scanner put the first difference at (" + std::to_string(result.first.x) + ", " +
                       std::to_string(result.first.y) + "), the images have it at (" +
                       std::to_string(expected_first.x) + ", " + std::to_string(expected_first.y) + ")";
}

// Decodes the frame on a thread of its own while the reference is decoded
// and scanned: decoding is most of a comparison's time. Where no thread can
// be started, when it is asked for.
class FrameLoader {
public:
    explicit FrameLoader(const std::string& path) : path_(path) {
        try {
            loader_ = std::thread([this] { load(); });
        } catch (const std::system_error&) {
            // Loaded in wait() instead.
        }
    }
    ~FrameLoader() {
        if (loader_.joinable()) loader_.join();
    }
    FrameLoader(const FrameLoader&) = delete;
    FrameLoader& operator=(const FrameLoader&) = delete;

    // The frame, or nothing and the reason in error().
    std::optional<RgbaImage>& wait() {
        if (loader_.joinable())
            loader_.join();
        else if (!loaded_)
            load();
        return frame_;
    }
    const std::string& error() const { return error_; }

private:
    void load() {
        frame_ = load_png(path_, PngLimits{}, error_);
        loaded_ = true;
    }

    const std::string path_;
    std::optional<RgbaImage> frame_;
    std::string error_;
    bool loaded_ = false;
    std::thread loader_;
};

nlohmann::ordered_json image_json(const std::string& path, const RgbaImage& image) {
    return {{"path", path}, {"width", image.width}, {"height", image.height}};
}

// The outputs a comparison writes, checked before any work: neither may
// name an input, nor both one file.
struct CompareOutputs {
    std::optional<OutputTarget> diff;
    std::optional<OutputTarget> json;
};

bool check_compare_outputs(const CompareSettings& settings, CompareOutputs& outputs, std::string& error) {
    std::vector<OutputTarget> all;
    if (settings.diff_path) {
        if (!(outputs.diff = check_output("--diff", *settings.diff_path, error))) return false;
        all.push_back(*outputs.diff);
    }
    if (!settings.json_path.empty()) {
        if (!(outputs.json = check_output("--json", settings.json_path, error))) return false;
        all.push_back(*outputs.json);
    }
    return check_distinct_outputs(all, {settings.reference_path, settings.frame_path}, error);
}

}  // namespace

int run_compare_command(const CompareSettings& settings) {
    std::string error;
    CompareOutputs outputs;
    if (!check_compare_outputs(settings, outputs, error)) return report_error(error);
    FrameLoader frame_loader(settings.frame_path);
    std::optional<RgbaImage> reference = load_png(settings.reference_path, PngLimits{}, error);
    if (!reference) return report_error(error);

    // The reference is scanned while the frame may still be decoding; what
    // goes wrong on the way is reported after a frame that cannot be read,
    // as the images come before the plug-in.
    const auto module = load_plugin(settings.plugin_path, error);  // outlives the scanner it makes
    CompareResult result;
    PluginComparison comparison(settings.fast_scan);
    const bool reference_taken = module && comparison.take_reference(*module, *reference, result, error);
    std::optional<RgbaImage>& frame = frame_loader.wait();
    if (!frame) return report_error(frame_loader.error());
    if (!reference_taken) return report_error(error);

    const bool size_mismatch = reference->width != frame->width || reference->height != frame->height;
    if (size_mismatch)
        std::fprintf(stderr,
                     "artifact-scan: warning: the images differ in size (%s and %s); they are compared as flat "
                     "pixel arrays over the first %zu pixels, rows not re-aligned, positions in rows of %u\n",
                     size_text(*reference).c_str(), size_text(*frame).c_str(),
                     std::min(reference->pixel_count(), frame->pixel_count()), reference->width);

    ExpectedCount expected_count(*reference, *frame, settings.fast_scan);
    if (!comparison.count(*frame, result, error)) return report_error(error);
    check_count(expected_count, *reference, settings.fast_scan, result);
    if (outputs.diff && !save_png(*outputs.diff, diff_picture(*reference, *frame, settings.fast_scan), error))
        return report_error(error);

    const int status = !result.fault.empty() ? exit_scanner_fault
                       : result.differing > 0 ? exit_artifacts_found
                                              : exit_no_artifacts;
    if (!result.fault.empty()) std::fprintf(stderr, "artifact-scan: scanner fault: %s\n", result.fault.c_str());
    const char* stride = settings.fast_scan ? "fast scan, even indices" : "full scan";
    const bool json_on_stdout = outputs.json && outputs.json->kind == OutputTarget::Kind::standard_output;
    if (outputs.json) {
        nlohmann::ordered_json document = {
            {"reference", image_json(settings.reference_path, *reference)},
            {"frame", image_json(settings.frame_path, *frame)},
            {"size_mismatch", size_mismatch},
            {"fast_scan", settings.fast_scan},
            {"compared_pixels", result.compared},
            {"differing_pixels", result.differing},
            {"first_difference", result.first.x >= 0 ? nlohmann::ordered_json{{"x", result.first.x}, {"y", result.first.y}}
                                                     : nlohmann::ordered_json(nullptr)},
            {"diff", settings.diff_path ? nlohmann::ordered_json(*settings.diff_path) : nlohmann::ordered_json(nullptr)},
            {"scanner_fault", result.fault.empty() ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(result.fault)},
            {"exit_status", status},
            {"result", exit_status_meaning(status)}};
        if (!write_json(*outputs.json, document, error)) return report_error(error);
    }
    if (!json_on_stdout) {
        std::string text = "differing pixels: " + std::to_string(result.differing) + " of " +
                           std::to_string(result.compared) + " compared (" + stride + ")\n";
        text += result.first.x >= 0 ? "first difference: (" + std::to_string(result.first.x) + ", " +
                                          std::to_string(result.first.y) + ")\n"
                                    : std::string("first difference: none\n");
        if (settings.diff_path) text += "diff picture: " + *settings.diff_path + "\n";
        if (!write_text(stdout, text, error)) return report_error(error);
    }
    return status;
}

}  // namespace artifact_scan
