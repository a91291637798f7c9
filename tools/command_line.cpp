/*
 * Turns argv into the settings of one command or into an exit status, through a CLI11 parser built
 * for the call. Options write into local variables, so these are set up before the parse and read
 * after it. Help, version requests and parse errors leave early with a status. Settings of compare
 * are returned as parsed, while stress goes on to checks that span several options, such as the
 * pixels of a frame, and to the conversion of its size and mode from text.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "exit_status.h"
#include "kiv/texture.h"
#include "kiv/version.h"
#include "png_reader.h"
#include "renderer_choice.h"
#include "scanner_session.h"

namespace artifact_scan {

namespace {

// Shared by the program's footer and both commands' footers, so that their help texts agree.
constexpr const char* exit_status_help =
    "Exit status: 0 no artifacts, 1 artifacts found, 2 bad usage or error, 3 scanner fault "
    "(the scanner reported something else than the frames held).";

// "WxH" with both sides from 1 to the largest texture side.
bool parse_size(const std::string& text, unsigned& width, unsigned& height) {
    // The first 'x' splits the text: "1280x720" gives separator 4, then "1280" and "720". An 'x'
    // at either end is refused here, because the digit test below accepts an empty string and
    // std::stoul would throw on one.
    const auto separator = text.find('x');
    if (separator == std::string::npos || separator == 0 || separator + 1 == text.size()) return false;
    // Six digits at most keep std::stoul from running out of range, the largest value being
    // 999999. Digits alone rule out signs, spaces and a second 'x': "12x3x4" leaves "3x4" as the
    // height.
    const auto digits = [](const std::string& part) {
        return part.size() <= 6 && part.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::string width_text = text.substr(0, separator);
    const std::string height_text = text.substr(separator + 1);
    if (!digits(width_text) || !digits(height_text)) return false;
    // Both outputs are written before the range test, so after a false return they may hold
    // refused values.
    width = static_cast<unsigned>(std::stoul(width_text));
    height = static_cast<unsigned>(std::stoul(height_text));
    return width > 0 && height > 0 && width <= kiv::max_texture_dimension && height <= kiv::max_texture_dimension;
}

std::string renderer_list() {
    std::string names;
    // The comma goes before each name but the first, which leaves none at the end.
    for (const auto& name : renderer_names()) names += (names.empty() ? "" : ", ") + name;
    return names;
}

// Returns the status, so that a caller can print and leave in one return statement.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "artifact-scan: %s (see --help)\n", message.c_str());
    return exit_error;
}

}  // namespace

Command parse_command_line(int argc, char** argv) {
    CLI::App app{"Reference host of the artifact scanner plug-in: renders frames, hands them to the plug-in and "
                 "reports the artifacts it finds.",
                 "artifact-scan"};
    app.set_version_flag("--version", std::string("artifact-scan ") + kiv::version_text);
    // A later option overrides an earlier one, so scripts can append to defaults.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Exactly one command is needed; none at all is a parse error and ends in the last catch
    // below.
    app.require_subcommand(1);
    app.footer(exit_status_help);

    // The parser keeps references to these variables until it has parsed, and what they hold now
    // is the default. capture_default_str copies that into the help, so a default must be set
    // before its option is added.
    StressSettings stress;
    std::string plugin_path = default_plugin_path();
    std::string size_text = "1280x720";
    std::string mode_text = "both";
    auto* stress_command = app.add_subcommand(
        "stress", "Render the same scene frame after frame, inject faults if asked, scan every frame and check "
                  "what the scanner reports against what was injected.");
    stress_command->footer(exit_status_help);
    stress_command->add_option("--plugin", plugin_path, "The plug-in module to load")->capture_default_str();
    stress_command->add_option("--renderer", stress.renderer, "Renderer backend: " + renderer_list())
        ->capture_default_str();
    stress_command->add_option("--size", size_text, "Frame size, WxH")->capture_default_str();
    stress_command->add_flag("--render-target", stress.render_target,
                             "Draw into a render target and have the scanner read it instead of the framebuffer");
    // Frames and duration stay out of the settings at first, because their values alone do not
    // tell whether the user typed them; the option pointers do.
    std::uint64_t frames = 300;
    auto* frames_option = stress_command->add_option(
        "--frames", frames, "Frames to scan after the reference frame (default 300 when no --duration)");
    frames_option->check(CLI::PositiveNumber);
    double duration = 0;
    auto* duration_option =
        stress_command->add_option("--duration", duration, "Scan for this many seconds (with --frames: whichever ends first)");
    duration_option->check(CLI::PositiveNumber);
    stress_command->add_option("--mode", mode_text, "sync, async or both (two scanners, every frame through each)")
        ->check(CLI::IsMember({"sync", "async", "both"}))
        ->capture_default_str();
    stress_command->add_flag("--fast", stress.fast_scan, "Scan only even pixel indices");
    stress_command->add_option("--fault-rate", stress.fault_rate, "Share of frames that get faults, 0 to 1")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    stress_command->add_option("--fault-pixels", stress.fault_pixels, "Pixels changed in each faulty frame")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    stress_command->add_option("--seed", stress.seed, "Seed of the fault injection: same seed, same faults")
        ->capture_default_str();
    stress_command->add_option("--log", stress.log_path, "Write the host log to this file");
    stress_command->add_option("--json", stress.json_path, "Write the report as JSON to this file (- for stdout, the summary then going to stderr)");
    stress_command->add_option("--heatmap", stress.heatmap_path, "Write a PNG of where the artifacts landed");
    stress_command->add_flag("-q,--quiet", stress.quiet, "No progress output on stderr");

    CompareSettings compare;
    auto* compare_command = app.add_subcommand(
        "compare", "Compare two PNG images with the plug-in: the first becomes the reference, the second is "
                   "scanned against it.");
    compare_command->footer(exit_status_help);
    compare_command->add_option("REFERENCE", compare.reference_path, "The reference image (PNG)")->required();
    compare_command->add_option("FRAME", compare.frame_path, "The image compared with it (PNG)")->required();
    compare_command->add_option("--plugin", plugin_path, "The plug-in module to load")->capture_default_str();
    compare_command->add_flag("--fast", compare.fast_scan, "Compare only even pixel indices");
    compare_command->add_option("--diff", compare.diff_path, "Write a PNG that shows the differing pixels");
    compare_command->add_flag("--json", compare.json, "Print the result as JSON");

    // The help and version exceptions derive from ParseError, so they are caught first. Otherwise
    // --help would end as bad usage instead of printing its text through app.exit.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& problem) {
        return usage_error(problem.what());
    }

    if (compare_command->parsed()) {
        compare.plugin_path = plugin_path;
        return compare;
    }
    stress.plugin_path = plugin_path;
    if (!parse_size(size_text, stress.width, stress.height))
        return usage_error("--size must be WxH with sides from 1 to " + std::to_string(kiv::max_texture_dimension) +
                           ", not '" + size_text + "'");
    // One side is widened before the multiplication, so the product is taken in size_t and not in
    // unsigned.
    if (std::size_t{stress.width} * stress.height > PngLimits{}.max_pixels)
        return usage_error("--size " + size_text + " has more than " + std::to_string(PngLimits{}.max_pixels) +
                           " pixels");
    if (stress.fault_pixels > stress.width * stress.height)
        return usage_error("--fault-pixels " + std::to_string(stress.fault_pixels) + " is more than the " +
                           std::to_string(stress.width * stress.height) + " pixels of a frame");
    // The parser has already limited the text to three words, so the last branch can only mean
    // "both".
    stress.mode = mode_text == "sync" ? ScanMode::sync : mode_text == "async" ? ScanMode::async : ScanMode::both;
    // With neither option the run gets 300 frames. With --duration alone the frame count stays as
    // StressSettings set it, and with both options both limits are stored.
    if (frames_option->count() > 0 || duration_option->count() == 0) stress.frames = frames;
    if (duration_option->count() > 0) stress.duration_seconds = duration;
    return stress;
}

}  // namespace artifact_scan
