// `artifact-scan compare`: two PNG files through the plug-in, its count
// checked against the tool's own.

#include "commands/compare_command.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "check/scan_expectation.h"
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
// its own beside the plug-in's scans, off the comparison's critical path,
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
bool scan_pair(const kiv::PluginModule& module, RgbaImage& reference, RgbaImage& frame, bool fast_scan,
               CompareResult& result, std::string& error) {
    ExpectedCount expected_count(reference, frame, fast_scan);
    auto backend_owner = std::make_unique<kiv::SoftwareBackend>(1, 1);
    kiv::SoftwareBackend& backend = *backend_owner;
    backend.set_lend_framebuffer(true);
    kiv::Renderer renderer(std::move(backend_owner));
    auto session = ScannerSession::open(module, renderer, error);
    if (!session) return false;
    kiv::ArtifactScannerInterface& scanner = session->scanner();

    auto scan = [&](RgbaImage& image, bool& scanned) {
        const unsigned width = backend.width();
        const unsigned height = backend.height();
        if (!backend.swap_framebuffer(image.width, image.height, image.pixels)) {
            error = "the framebuffer cannot take an image of " + size_text(image);
            return false;
        }
        scanned = scanner.scan_frame(&renderer, fast_scan);
        backend.swap_framebuffer(width, height, image.pixels);
        return true;
    };
    bool scanned = false;
    if (!scan(reference, scanned)) return false;
    if (!scanned || scanner.get_num_artifacts() != 0)
        result.fault = "the scan that takes the reference reported " + std::to_string(scanner.get_num_artifacts());
    if (!scan(frame, scanned)) return false;
    if (!scanned) result.fault = "scan_frame refused the second image";
    result.differing = scanner.get_num_artifacts();
    result.first = {scanner.get_artifact_x(), scanner.get_artifact_y()};
    if (!session->shut_down()) {
        error = "the scanner refused to give its resources back";
        return false;
    }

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
    return true;
}

struct ImagePair {
    std::optional<RgbaImage> reference;
    std::optional<RgbaImage> frame;
    std::string reference_error;
    std::string frame_error;
};

// Decodes both images side by side, the frame on a thread of its own: the
// decoding is most of a comparison's time. Where no thread can be started,
// one after the other.
ImagePair load_pair(const std::string& reference_path, const std::string& frame_path) {
    const PngLimits limits;
    ImagePair pair;
    auto load_frame = [&] { pair.frame = load_png(frame_path, limits, pair.frame_error); };
    std::thread frame_loader;
    try {
        frame_loader = std::thread(load_frame);
    } catch (const std::system_error&) {
        load_frame();
    }
    pair.reference = load_png(reference_path, limits, pair.reference_error);
    if (frame_loader.joinable()) frame_loader.join();
    return pair;
}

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
    ImagePair images = load_pair(settings.reference_path, settings.frame_path);
    if (!images.reference) return report_error(images.reference_error);
    if (!images.frame) return report_error(images.frame_error);
    std::optional<RgbaImage>& reference = images.reference;
    std::optional<RgbaImage>& frame = images.frame;
    const auto module = load_plugin(settings.plugin_path, error);
    if (!module) return report_error(error);

    const bool size_mismatch = reference->width != frame->width || reference->height != frame->height;
    if (size_mismatch)
        std::fprintf(stderr,
                     "artifact-scan: warning: the images differ in size (%s and %s); they are compared as flat "
                     "pixel arrays over the first %zu pixels, rows not re-aligned, positions in rows of %u\n",
                     size_text(*reference).c_str(), size_text(*frame).c_str(),
                     std::min(reference->pixel_count(), frame->pixel_count()), reference->width);

    CompareResult result;
    if (!scan_pair(*module, *reference, *frame, settings.fast_scan, result, error)) return report_error(error);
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
