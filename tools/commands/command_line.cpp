// SPDX-License-Identifier: MIT
// The command line: each subcommand's options and their checks, turned into
// settings or an exit status.

#include "commands/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "commands/completion.h"
#include "commands/exit_status_help.h"
#include "commands/help_format.h"
#include "commands/man_page.h"
#include "commands/nearest_word.h"
#include "commands/usage_examples.h"
#include "common/exit_status.h"
#include "common/number_text.h"
#include "common/output_file.h"
#include "common/plugin_loader.h"
#include "kiv/texture.h"
#include "kiv/version.h"
#include "png/png_reader.h"
#include "scene/renderer_choice.h"

namespace artifact_scan {

namespace {

constexpr const char* devices_help =
    "List every device this build can draw on, one line each: the id to pass to stress --device, the API, GPU "
    "or CPU rasteriser, the device, its driver and version. A device that cannot draw is listed with the reason.";
// The longest text a stress report may hold where merge and report read it.
constexpr std::size_t longest_host_name = 4096;

// "WxH" with both sides from 1 to the largest texture side.
bool parse_size(const std::string& text, unsigned& width, unsigned& height) {
    // Splits at the first 'x', so a second one ends up in the height part: "12x3x4" gives "12" and
    // "3x4". The outputs are written only once both sides have parsed, which leaves them untouched
    // on refusal.
    const auto separator = text.find('x');
    if (separator == std::string::npos) return false;
    const auto side = [](const std::string& part) { return parse_whole_number(part, 1, kiv::max_texture_dimension); };
    const auto parsed_width = side(text.substr(0, separator));
    const auto parsed_height = side(text.substr(separator + 1));
    if (!parsed_width || !parsed_height) return false;
    width = static_cast<unsigned>(*parsed_width);
    height = static_cast<unsigned>(*parsed_height);
    return true;
}

// Bad usage: one line that names the help to read, the command's own when
// the mistake is in a command.
int usage_error(const std::string& message, const std::string& command) {
    // With "stress" the hint reads "artifact-scan stress --help"; with an empty name it points to
    // the program's own help.
    const std::string help = command.empty() ? "artifact-scan --help" : "artifact-scan " + command + " --help";
    std::fprintf(stderr, "artifact-scan: %s (see %s)\n", message.c_str(), help.c_str());
    return exit_error;
}

// An output option whose file may be stdout, as --json [FILE]: given alone
// (or as "-") it means stdout. A value that looks like an option is refused
// rather than taken for a file name.
class PathOrStdout {
public:
    // The parser keeps a reference to typed_, so this object must stay at its address until the
    // parse is done; its users hold it in shared storage for that reason. expected(0, 1) is what
    // lets the option stand without a value. Both names are kept only for the refusal text.
    void add(CLI::App& command, const char* name, const char* what) {
        command_ = command.get_name();
        name_ = name;
        option_ = command.add_option(name, typed_, what)->expected(0, 1)->type_name("[FILE]");
    }

    bool given() const { return option_->count() > 0; }

    // Stores the path ("-" for stdout, empty when not given) in `path`, or
    // prints the refusal and says so.
    bool read_into(std::string& path) const {
        // The count tells an absent option from one given alone, since typed_ is empty in both
        // cases. No --json gives "", a bare --json gives "-", --json out.json gives "out.json",
        // and --json=-x is refused.
        if (option_->count() == 0) {
            path.clear();
        } else if (typed_.empty() || typed_ == "-") {
            path = "-";
        } else if (typed_[0] == '-') {
            usage_error(name_ + " takes a file name or -, not the option-like '" + typed_ + "'", command_);
            return false;
        } else {
            path = typed_;
        }
        return true;
    }

private:
    std::string command_;
    std::string name_;
    std::string typed_;
    // Owned by the parser and null until add() has run, so read_into() needs add() first and the
    // parser still alive.
    CLI::Option* option_ = nullptr;
};

void add_plugin_option(CLI::App& command, std::string& path) {
    // Set before the option is added, because capture_default_str takes the text for the help from
    // the variable at that moment.
    path = default_plugin_path();
    command.add_option("--plugin", path, "The plug-in module to load")->capture_default_str()->type_name("PATH");
}

// The settings of a command whose one output option is --json [FILE].
template <typename Settings>
struct WithJson {
    Settings settings;
    PathOrStdout json;

    // Runs after the parse. A refusal has already been printed by read_into, so only the status is
    // left to return.
    Command finish() {
        if (!json.read_into(settings.json_path)) return exit_error;
        return settings;
    }
};

// One subcommand as declared: its part of the parser, and what turns the
// options it parsed into settings (or an exit status, once refused).
struct Subcommand {
    // Not owned: the parser keeps the command, so this pointer is good only as long as the parser
    // lives.
    CLI::App* command = nullptr;
    // Besides doing the conversion, this closure holds the shared storage that the command's
    // options write into. It must therefore be kept through the parse, even for commands that turn
    // out not to be chosen.
    std::function<Command()> finish;
};

// `stress` as typed: the numbers stay text until the whole line is parsed,
// so that every refusal reads the same.
struct StressTyped {
    // Options that need no conversion, such as paths and flags, write straight into here; the rest
    // fill the text fields below and are moved over by apply_numbers.
    StressSettings settings;
    // Defaults are text too and pass through the same parsers as typed values, so each must be a
    // value its own check accepts.
    std::string size = "1280x720";
    // Frames and duration have no default text, because leaving them out has a meaning of its own:
    // which of them is given decides how the run ends.
    std::string frames;
    std::string duration;
    std::string fault_rate = "0";
    std::string fault_pixels = "16";
    std::string seed = "1";
    std::string interval = "10";
    std::string hang_timeout = "60";
    std::string save_limit = "10";
    std::string mode = "both";
    PathOrStdout json;
    std::vector<std::string> event_findings;
    // These pointers answer whether an option was given. The value cannot: the renderer, for one,
    // is filled in before the parse.
    CLI::Option* event_findings_option = nullptr;
    CLI::Option* frames_option = nullptr;
    CLI::Option* duration_option = nullptr;
    CLI::Option* renderer_option = nullptr;
};

// A refusal of the stress command line, printed; the exit status it ends with.
std::optional<int> refuse_stress(const std::string& message) { return usage_error(message, "stress"); }

// --size: both sides within a texture's, and no more pixels than a picture
// the tool reads back may have.
std::optional<int> read_frame_size(StressTyped& typed) {
    StressSettings& stress = typed.settings;
    if (!parse_size(typed.size, stress.width, stress.height))
        return refuse_stress("--size must be WxH with sides from 1 to " + std::to_string(kiv::max_texture_dimension) +
                             ", not '" + typed.size + "'");
    const std::size_t pixels = std::size_t{stress.width} * stress.height;
    if (pixels > PngLimits{}.max_pixels)
        return refuse_stress("--size " + typed.size + " has more than " + std::to_string(PngLimits{}.max_pixels) +
                             " pixels");
    return std::nullopt;
}

// How long the run lasts: --frames, --duration, whichever ends first, or 300
// frames when neither is given.
std::optional<int> read_run_length(StressTyped& typed) {
    StressSettings& stress = typed.settings;
    if (typed.frames_option->count() > 0) {
        const auto frames = parse_whole_number(typed.frames, 1, UINT64_MAX);
        if (!frames)
            return refuse_stress(typed.frames == "0"
                                     ? std::string("--frames must be at least 1")
                                     : "--frames must be a whole number from 1 to 18446744073709551615, not '" +
                                           typed.frames + "'");
        stress.frames = *frames;
    }
    if (typed.duration_option->count() > 0) {
        const auto duration = parse_duration(typed.duration, 0, longest_duration_seconds);
        if (!duration)
            return refuse_stress(
                "--duration must be a time above 0 and at most 3650d, such as 90, 90s, 30m, 2h or 1d, not '" +
                typed.duration + "'");
        stress.duration_seconds = *duration;
    }
    if (!stress.frames && !stress.duration_seconds) stress.frames = 300;
    return std::nullopt;
}

// What draws: --renderer or --device, never both, and a renderer this build has.
std::optional<int> check_renderer(StressTyped& typed) {
    const StressSettings& stress = typed.settings;
    if (typed.renderer_option->count() > 0 && !stress.devices.empty())
        return refuse_stress("--renderer and --device both choose what to draw on; --device " + stress.renderer +
                             " is what --renderer " + stress.renderer + " does");
    const auto names = renderer_names();
    if (std::find(names.begin(), names.end(), stress.renderer) == names.end())
        return refuse_stress("unknown renderer '" + stress.renderer + "' (available: " + renderer_list() + ")");
    return std::nullopt;
}

// The faults the run injects: --fault-rate, --fault-pixels (no more than a
// frame has) and --seed.
std::optional<int> read_faults(StressTyped& typed) {
    StressSettings& stress = typed.settings;
    const std::size_t pixels = std::size_t{stress.width} * stress.height;
    const auto rate = parse_decimal(typed.fault_rate, 0, 1);
    if (!rate) return refuse_stress("--fault-rate must be a number from 0 to 1, not '" + typed.fault_rate + "'");
    stress.fault_rate = *rate;
    const auto fault_pixels = parse_whole_number(typed.fault_pixels, 1, UINT32_MAX);
    if (!fault_pixels)
        return refuse_stress("--fault-pixels must be a whole number from 1 to 4294967295, not '" + typed.fault_pixels +
                             "'");
    if (*fault_pixels > pixels)
        return refuse_stress("--fault-pixels " + typed.fault_pixels + " is more than the " + std::to_string(pixels) +
                             " pixels of a frame");
    stress.fault_pixels = static_cast<std::uint32_t>(*fault_pixels);
    const auto seed = parse_whole_number(typed.seed, 0, UINT64_MAX);
    if (!seed)
        return refuse_stress("--seed must be a whole number from 0 to 18446744073709551615, not '" + typed.seed + "'");
    stress.seed = *seed;
    return std::nullopt;
}

// The run's clocks: --interval between status records, and --hang-timeout.
std::optional<int> read_timings(StressTyped& typed) {
    StressSettings& stress = typed.settings;
    const auto interval = parse_duration(typed.interval, shortest_clock_seconds, longest_duration_seconds);
    if (!interval)
        return refuse_stress("--interval must be a time of at least 0.1 s, such as 10, 30s or 5m, not '" +
                             typed.interval + "'");
    stress.interval_seconds = *interval;
    const auto hang_timeout = parse_duration(typed.hang_timeout, shortest_clock_seconds, longest_duration_seconds);
    if (!hang_timeout)
        return refuse_stress("--hang-timeout must be a time of at least 0.1 s, such as 60, 90s or 5m, not '" +
                             typed.hang_timeout + "'");
    stress.hang_timeout_seconds = *hang_timeout;
    return std::nullopt;
}

std::optional<int> read_save_limit(StressTyped& typed) {
    const auto save_limit = parse_whole_number(typed.save_limit, 0, most_saved_frames);
    if (!save_limit)
        return refuse_stress("--save-limit must be a whole number from 0 to 100000, not '" + typed.save_limit + "'");
    typed.settings.save_limit = static_cast<std::uint32_t>(*save_limit);
    return std::nullopt;
}

// The --device list: ids a device can have, each named once, and 'all' or
// 'gpus' alone.
std::optional<int> check_devices(StressTyped& typed) {
    const std::vector<std::string>& devices = typed.settings.devices;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const std::string& device = devices[index];
        std::string error;
        if (device == every_device || device == every_gpu) {
            if (devices.size() > 1)
                return refuse_stress("--device " + device + " stands for several devices and goes alone");
        } else if (!valid_device_id(device, error)) {
            return refuse_stress(error);
        }
        if (std::find(devices.begin(), devices.begin() + static_cast<std::ptrdiff_t>(index), device) !=
            devices.begin() + static_cast<std::ptrdiff_t>(index))
            return refuse_stress("--device " + device + " is named twice");
    }
    return std::nullopt;
}

// --host: the machine's name, without control characters, and no longer
// than a text the report's reader takes (merge, report), so that a run
// never writes a report its own tools refuse.
std::optional<int> check_host(StressTyped& typed) {
    const std::string& host = typed.settings.host;
    if (host.size() > longest_host_name)
        return refuse_stress("--host (or ARTIFACT_SCAN_HOST) must be at most " + std::to_string(longest_host_name) +
                             " bytes, not " + std::to_string(host.size()));
    if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return refuse_stress("--host must be a name without control characters");
    return std::nullopt;
}

// --events-findings: which finding records --events writes, so only with it.
std::optional<int> read_event_findings(StressTyped& typed) {
    StressSettings& stress = typed.settings;
    if (typed.event_findings_option->count() == 0) return std::nullopt;
    if (stress.events_path.empty())
        return refuse_stress("--events-findings chooses what --events writes; give --events too");
    stress.event_findings = {false, false, false};
    for (const std::string& kind : typed.event_findings) {
        if (kind == "gpu") {
            stress.event_findings.gpu = true;
        } else if (kind == "scanner") {
            stress.event_findings.scanner = true;
        } else if (kind == "injected") {
            stress.event_findings.injected = true;
        } else if (kind != "none" || typed.event_findings.size() > 1) {
            return refuse_stress("--events-findings takes gpu, scanner and injected, comma-separated, or none alone, "
                                 "not '" + kind + "'");
        }
    }
    return std::nullopt;
}

std::optional<int> read_json_path(StressTyped& typed) {
    if (!typed.json.read_into(typed.settings.json_path)) return exit_error;
    return std::nullopt;
}

// The stress command line turned into settings, one part after the other:
// a line with several mistakes is refused for the first of them in this order.
Command finish_stress(StressTyped& typed) {
    using Step = std::optional<int> (*)(StressTyped&);
    static constexpr Step steps[] = {read_frame_size, read_run_length, check_renderer, read_faults, read_timings,
                                     read_save_limit, check_devices, check_host, read_event_findings, read_json_path};
    for (const Step step : steps)
        if (const auto refused = step(typed)) return *refused;
    StressSettings& stress = typed.settings;
    stress.mode = typed.mode == "sync" ? ScanMode::sync : typed.mode == "async" ? ScanMode::async : ScanMode::both;
    // The ranges a device's job is held to: the steps above refuse first,
    // in their own words, so this refuses only if the two drift apart.
    if (const std::string problem = settings_out_of_range(stress, PngLimits{}.max_pixels); !problem.empty())
        return *refuse_stress(problem);
    return stress;
}

Subcommand add_stress(CLI::App& app) {
    const auto typed = std::make_shared<StressTyped>();
    StressSettings& stress = typed->settings;
    stress.renderer = default_renderer_name();
    auto* command = app.add_subcommand(
        "stress", "Render the same scene frame after frame, inject faults if asked, have the plug-in scan every "
                  "frame, and judge every frame the scanner received: against the scene and its faults (GPU "
                  "errors) and against what the scanner reported (scanner faults).");
    add_plugin_option(*command, stress.plugin_path);
    typed->renderer_option =
        command->add_option("--renderer", stress.renderer, "Renderer backend: " + renderer_list())->type_name("NAME")
            ->capture_default_str();
    command
        ->add_option("--device", stress.devices,
                     "Draw on this device, an id as the devices command lists them (repeatable, or comma-separated): "
                     "each device gets its own renderer, scene, scanners and thread, all at once. 'all' for every "
                     "device, 'gpus' for every device that is not a CPU rasteriser. Default: the one --renderer "
                     "chooses")
        ->type_name("ID")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--size", typed->size, "Frame size, WxH")->type_name("WxH")->capture_default_str();
    command->add_flag("--render-target", stress.render_target,
                      "Draw into a render target and have the scanner read it instead of the framebuffer");
    typed->frames_option = command->add_option(
        "--frames", typed->frames, "Frames to scan after the reference frame (default 300 when no --duration)")->type_name("N");
    typed->duration_option = command->add_option(
        "--duration", typed->duration,
        "Scan for this long: 90 or 90s, 30m, 2h, 1d (with --frames: whichever ends first)")->type_name("TIME");
    // Named as the choice it is; the check's own description would add "TEXT:" before it.
    command->add_option("--mode", typed->mode, "sync, async or both (two scanners, every frame through each)")
        ->check(CLI::IsMember({"sync", "async", "both"}).description(""))
        ->type_name("{sync,async,both}")
        ->capture_default_str();
    command->add_flag("--fast", stress.fast_scan, "Scan only even pixel indices");
    command->add_option("--fault-rate", typed->fault_rate, "Share of frames that get faults, 0 to 1")->type_name("P")
        ->capture_default_str();
    command->add_option("--fault-pixels", typed->fault_pixels, "Pixels changed in each faulty frame")->type_name("K")
        ->capture_default_str();
    command->add_option("--seed", typed->seed, "Seed of the fault injection: same seed, same faults")->type_name("S")
        ->capture_default_str();
    command->add_option("--log", stress.log_path, "Write the host log to this file as the run goes")->type_name("FILE");
    typed->json.add(*command, "--json",
                    "Write the report as JSON to FILE when the run ends; alone or with -, to stdout (the summary then "
                    "goes to stderr)");
    command->add_option("--events", stress.events_path,
                        "Write JSON Lines as the run goes to this file (- for stdout): a record per frame "
                        "with a finding and a status record every --interval")->type_name("FILE");
    typed->event_findings_option =
        command
            ->add_option("--events-findings", typed->event_findings,
                         "The finding records --events writes: gpu (GPU errors), scanner (scanner faults), injected "
                         "(the self-test's faults), comma-separated, or none. Default: all three")
            ->type_name("LIST")
            ->delimiter(',')
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--interval", typed->interval, "Time between status records and series entries: 10, 30s, 5m")->type_name("TIME")
        ->capture_default_str();
    command->add_option("--hang-timeout", typed->hang_timeout,
                        "A device that completes no frame for this long is hung: killed, and its verdict says so "
                        "(long enough for a slow CPU rasteriser)")->type_name("TIME")
        ->capture_default_str();
    command->add_option("--heatmap", stress.heatmap_path,
                        "Write a PNG of where the frames differed (with several devices, one per device, the "
                        "device's id in its name)")->type_name("FILE");
    command->add_option("--html", stress.html_path,
                        "Write the report as one self-contained HTML page (- for stdout): verdict, device, "
                        "charts over the run, heat map, saved frames; a section per device")->type_name("FILE");
    command->add_option("--prometheus", stress.prometheus_path,
                        "Rewrite this file every --interval in the Prometheus text format, for node_exporter's "
                        "textfile collector: per device frames, frames/s, GPU error frames, scanner faults, "
                        "run state and the time of its last frame")->type_name("FILE");
    command->add_option("--save-frames", stress.save_frames_folder,
                        "Save frames with GPU errors into this folder: the frame, the clean reference and a "
                        "diff picture, as PNG, and the device's clean frame as clean-frame.png, for a later "
                        "--golden (with several devices, a folder per device in it)")->type_name("DIR");
    command->add_option("--golden", stress.golden_report,
                        "Compare the run's clean frame with that of this report (stress --json) from a machine you "
                        "trust, of the same device, driver, size, surface and scene: a difference is a GPU error "
                        "from frame 0, each frame judged against its picture where that run kept one "
                        "(--save-frames); a report of another kind is refused")
        ->type_name("REPORT");
    command->add_option("--save-limit", typed->save_limit, "Frames --save-frames saves at most")->type_name("N")
        ->capture_default_str();
    command->add_flag("--save-injected", stress.save_injected,
                      "Save frames with injected faults too (within --save-limit)");
    command->add_option("--host", stress.host,
                        "The machine's name in the report, the events and the metrics, such as a cluster's node "
                        "name. Default: ARTIFACT_SCAN_HOST where it is set and not empty, else the machine's own name")
        ->type_name("NAME")
        ->envname("ARTIFACT_SCAN_HOST");
    command->add_flag("-q,--quiet", stress.quiet, "No progress output on stderr");
    return {command, [typed] { return finish_stress(*typed); }};
}

Subcommand add_compare(CLI::App& app) {
    const auto typed = std::make_shared<WithJson<CompareSettings>>();
    CompareSettings& compare = typed->settings;
    auto* command = app.add_subcommand(
        "compare", "Compare two PNG images with the plug-in: the first becomes the reference, the second is "
                   "scanned against it.");
    command->add_option("REFERENCE", compare.reference_path, "The reference image (PNG)")->required();
    command->add_option("FRAME", compare.frame_path, "The image compared with it (PNG)")->required();
    add_plugin_option(*command, compare.plugin_path);
    command->add_flag("--fast", compare.fast_scan, "Compare only even pixel indices");
    command->add_option("--diff", compare.diff_path, "Write a PNG that shows the differing pixels")->type_name("FILE");
    typed->json.add(*command, "--json", "Write the result as JSON to FILE instead of the text; alone or with -, to stdout");
    return {command, [typed] { return typed->finish(); }};
}

Subcommand add_report(CLI::App& app) {
    const auto report = std::make_shared<ReportSettings>();
    auto* command = app.add_subcommand(
        "report", "Draw the HTML page of a stress run from its saved JSON report (stress --json), as stress --html "
                  "does; pictures the report names are read from where it names them or from beside it.");
    command->add_option("REPORT", report->report_path, "The report (JSON) written by stress --json")->required();
    command->add_option("--html", report->html_path, "The page to write (- for stdout)")->type_name("FILE")->required();
    return {command, [report]() -> Command { return *report; }};
}

Subcommand add_devices(CLI::App& app) {
    const auto typed = std::make_shared<WithJson<DevicesSettings>>();
    const auto hang_timeout = std::make_shared<std::string>("60");
    auto* command = app.add_subcommand("devices", devices_help);
    typed->json.add(*command, "--json", "Write the list as JSON to FILE; alone or with -, to stdout instead of the text");
    command->add_flag("--ids", typed->settings.ids_only,
                      "Print only the ids of the devices that can draw, one a line, for scripts and shell completion");
    command->add_option("--hang-timeout", *hang_timeout,
                        "Each GPU API lists its devices in a process of its own, all at once; one that gives no "
                        "answer for this long is hung: killed, and named among the problems (as stress's)")
        ->type_name("TIME")
        ->capture_default_str();
    return {command, [typed, hang_timeout]() -> Command {
                const auto seconds = parse_duration(*hang_timeout, 0.1, longest_duration_seconds);
                if (!seconds)
                    return usage_error("--hang-timeout must be a time of at least 0.1 s, such as 60, 90s or 5m, not '" +
                                           *hang_timeout + "'",
                                       "devices");
                typed->settings.hang_timeout_seconds = *seconds;
                if (typed->settings.ids_only && typed->json.given())
                    return usage_error("--ids and --json each choose what devices prints; give one", "devices");
                return typed->finish();
            }};
}

Subcommand add_merge(CLI::App& app) {
    const auto typed = std::make_shared<WithJson<MergeSettings>>();
    auto* command = app.add_subcommand(
        "merge", "Put the devices of many stress reports (a fleet's, one or more a machine) in one table, worst "
                 "first: host, start (UTC), device, frames, GPU errors, verdict, each kind counted apart; and into "
                 "one JSON document.");
    // Required unless hosts are expected: a fleet where no node left a
    // report still gets its table of hosts not tested.
    command->add_option("REPORT", typed->settings.report_paths, "Reports written by stress --json")
        ->expected(0, -1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    typed->json.add(*command, "--json", "Write the merged JSON to FILE; alone or with -, to stdout instead of the table");
    command->add_option("--html", typed->settings.html_path,
                        "Write the fleet's page to FILE (- for stdout instead of the table): self-contained HTML, "
                        "linking each run's page found beside its report")
        ->type_name("FILE");
    command->add_option("--expect-hosts", typed->settings.expected_hosts,
                        "The hosts that should have left a report: a file with one name a line (when it exists or "
                        "holds a /), else a comma-separated list; each without one is listed as not tested")
        ->type_name("FILE|LIST");
    command->add_option("--skipped", typed->settings.skipped_hosts,
                        "A host left out before the run and why, listed as not tested; again for each")
        ->type_name("HOST=REASON")
        // One value each time, so that the reports after it stay reports.
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return {command, [typed] { return typed->finish(); }};
}

// The command whose options were being read when parsing stopped; empty
// before any.
std::string active_command(const CLI::App& app) {
    // Without a filter the parser returns only the commands it met on the command line. At most
    // one is allowed, so the first is the one in use.
    const auto chosen = app.get_subcommands();
    return chosen.empty() ? std::string() : chosen.front()->get_name();
}

// The commands a user can type, in the order the help lists them.
std::vector<std::string> command_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App* one) { return !one->get_group().empty(); }))
        names.push_back(command->get_name());
    return names;
}

// "stress, compare, ... and help".
std::string listed(const std::vector<std::string>& words) {
    std::string list;
    for (std::size_t index = 0; index < words.size(); ++index)
        list += (index == 0 ? "" : index + 1 == words.size() ? " and " : ", ") + words[index];
    return list;
}

// An option that the command line gave where it does not belong, such as
// `artifact-scan --frames 3`: the message that says which command takes it
// and the command whose help to point to; nothing when no command has it.
std::optional<std::pair<std::string, std::string>> misplaced_option(const CLI::App& app,
                                                                      const std::vector<Subcommand>& subcommands,
                                                                      int argc, char** argv) {
    const CLI::App* given = nullptr;
    std::vector<std::string> rest;  // the arguments but the command's name
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const auto named = std::find_if(subcommands.begin(), subcommands.end(),
                                        [&](const Subcommand& one) { return one.command->get_name() == argument; });
        if (!given && named != subcommands.end()) {
            given = named->command;
            continue;
        }
        rest.push_back(argument);
    }
    for (std::size_t at = 0; at < rest.size(); ++at) {
        const std::string& argument = rest[at];
        if (argument.size() < 2 || argument[0] != '-') continue;
        const std::string name = argument.substr(0, argument.find('='));
        if (app.get_option_no_throw(name) != nullptr) continue;
        if (given && given->get_option_no_throw(name) != nullptr) continue;
        std::vector<std::string> owners;
        for (const Subcommand& subcommand : subcommands)
            if (subcommand.command->get_option_no_throw(name) != nullptr) owners.push_back(subcommand.command->get_name());
        if (owners.empty()) return std::nullopt;
        const std::string where = given ? given->get_name() : std::string();
        if (owners.size() == 1) {
            // With no command, the whole line was meant for it; after another
            // command, only the option and its value.
            std::string example = "artifact-scan " + owners.front();
            if (!given) {
                for (const std::string& part : rest) example += " " + part;
            } else {
                example += " " + argument;
                const CLI::Option* option = app.get_subcommand(owners.front())->get_option(name);
                if (argument == name && option->get_expected_max() != 0 && at + 1 < rest.size()) example += " " + rest[at + 1];
            }
            return std::pair{name + " is an option of " + owners.front() + ": " + example, owners.front()};
        }
        return std::pair{name + " is an option of " + listed(owners) + ", not of " + (where.empty() ? "artifact-scan itself" : where),
                         where};
    }
    return std::nullopt;
}

// Every spelling of the options of `command`: "-q", "--quiet".
void add_option_names(const CLI::App& command, std::vector<std::string>& names) {
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_positional()) continue;
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
}

// A command or an option that is not one, such as `artifact-scan stres` or
// `stress --duraton 60`: the message that says so, with the one that was
// surely meant where a word is near enough, and the command whose help to
// point to. Nothing when the line's mistake is of another kind, or the
// option belongs to another command (which misplaced_option tells).
std::optional<std::pair<std::string, std::string>> mistyped(const CLI::App& app,
                                                            const std::vector<Subcommand>& subcommands, int argc,
                                                            char** argv) {
    const std::vector<std::string> commands = command_names(app);
    const CLI::App* given = nullptr;
    for (int index = 1; index < argc && !given; ++index)
        if (std::find(commands.begin(), commands.end(), argv[index]) != commands.end())
            given = app.get_subcommand(argv[index]);
    if (!given && argc > 1 && argv[1][0] != '-') {
        const std::string typed = argv[1];
        if (const auto meant = nearest_word(typed, commands))
            return std::pair{"unknown command " + typed + "; did you mean " + *meant + "?", std::string()};
        return std::pair{"unknown command " + typed + "; the commands are " + listed(commands), std::string()};
    }
    const std::string where = given ? given->get_name() : std::string();
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--") break;
        if (argument.size() < 2 || argument[0] != '-') continue;
        const std::string name = argument.substr(0, argument.find('='));
        if (app.get_option_no_throw(name) != nullptr || (given && given->get_option_no_throw(name) != nullptr)) continue;
        for (const Subcommand& subcommand : subcommands)
            if (subcommand.command->get_option_no_throw(name) != nullptr) return std::nullopt;
        // Without a command, the option may be meant for any of them.
        std::vector<std::string> known;
        add_option_names(app, known);
        if (given) add_option_names(*given, known);
        const std::size_t own = known.size();
        if (!given)
            for (const Subcommand& subcommand : subcommands) add_option_names(*subcommand.command, known);
        const auto meant = nearest_word(name, known);
        if (!meant) return std::pair{"unknown option " + name, where};
        std::vector<std::string> owners;
        if (std::find(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(own), *meant) ==
            known.begin() + static_cast<std::ptrdiff_t>(own))
            for (const Subcommand& subcommand : subcommands)
                if (subcommand.command->get_option_no_throw(*meant) != nullptr)
                    owners.push_back(subcommand.command->get_name());
        return std::pair{"unknown option " + name + "; did you mean " + *meant +
                             (owners.empty() ? "" : ", an option of " + listed(owners)) + "?",
                         owners.size() == 1 ? owners.front() : where};
    }
    return std::nullopt;
}

// `help` and `help COMMAND`: the same text as --help gives.
int show_help(const CLI::App& app, const std::string& topic) {
    if (topic.empty()) {
        std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
        return exit_clean;
    }
    const auto named = app.get_subcommands(
        [&](const CLI::App* command) { return command->get_name() == topic && !command->get_group().empty(); });
    if (named.empty()) {
        if (const auto meant = nearest_word(topic, command_names(app)))
            return usage_error("there is no command '" + topic + "'; did you mean " + *meant + "?", "");
        return usage_error("there is no command '" + topic + "'; the commands are " + listed(command_names(app)), "");
    }
    std::fputs(named.front()->help(app.get_name()).c_str(), stdout);
    return exit_clean;
}

// The man page or a completion script, made from this parser: the build
// runs `artifact-scan __generate man FILE` and so on, so they say what
// --help says.
int generate(const CLI::App& app, const std::string& kind, const std::string& path) {
    const OptionValues values = {{"--renderer", renderer_names()},
                                 {"--mode", {"sync", "async", "both"}},
                                 {"--events-findings", {"gpu", "scanner", "injected", "none"}},
                                 {"--device", {every_device, every_gpu}}};
    // The ids are this machine's, asked for as the user completes.
    const ListedValues listed = {{"--device", {"devices --ids", {"software"}}}};
    const std::string text =
        kind == "man"    ? man_page(app, {{"--plugin", "the module beside the executable, else the installed one"}})
        : kind == "bash" ? bash_completion(app, values, listed)
                         : zsh_completion(app, values, listed);
    std::string error;
    const auto target = check_output("__generate", path.empty() ? "-" : path, error);
    if (!target || !write_output(*target, text, error)) return report_error(error);
    return exit_clean;
}

}  // namespace

Command parse_command_line(int argc, char** argv) {
    CLI::App app{"Reference host of the artifact scanner plug-in: renders frames, hands them to the plug-in, and "
                 "tells whether the GPU drew what it was asked and whether the scanner reported what it got.",
                 "artifact-scan"};
    const std::string version = std::string("artifact-scan ") + kiv::version_text;
    app.set_version_flag("-V,--version", version);
    // Options are spelled --name on every system. The parser's Windows
    // default would also take /name for one, and so refuse a path that
    // starts with a slash (/tmp/report.json under Wine, //server/share/...);
    // set before the commands are made, which copy it.
    app.allow_windows_style_options(false);
    // A later option overrides an earlier one, so scripts can append to defaults.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.require_subcommand(0, 1);
    // Help is wrapped to the terminal it is read on; set before the
    // commands are made, which copy the formatter.
    const std::size_t columns = help_columns(stdout);
    app.formatter(std::make_shared<HelpFormatter>(columns));
    bool list_devices_flag = false;
    app.add_flag("--list-devices", list_devices_flag, "The same as the devices command: list every device and exit");

    const std::vector<Subcommand> subcommands = {add_stress(app), add_compare(app), add_report(app), add_devices(app),
                                                 add_merge(app)};
    std::string help_topic;
    auto* help_command = app.add_subcommand("help", "Print the help of artifact-scan, or of one command, and exit");
    help_command->add_option("COMMAND", help_topic, "The command to tell about");
    for (const Subcommand& subcommand : subcommands) {
        subcommand.command->set_version_flag("-V,--version", version);
        const std::string name = subcommand.command->get_name();
        const std::string examples = examples_help(name, columns - 1);
        subcommand.command->footer((examples.empty() ? "" : examples + "\n") + status_help(statuses_of(name), columns - 1));
    }
    std::string generated_kind, generated_path;
    auto* generate_command = app.add_subcommand("__generate", "Write the man page or a completion script")->group("");
    generate_command->add_option("KIND", generated_kind)->required()->check(CLI::IsMember({"man", "bash", "zsh"}));
    generate_command->add_option("FILE", generated_path);
    // Set last: a command made after it would take it as its own.
    app.footer(status_summary(columns - 1));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version_call) {
        return app.exit(version_call);
    } catch (const CLI::ExtrasError& problem) {
        if (const auto typo = mistyped(app, subcommands, argc, argv)) return usage_error(typo->first, typo->second);
        if (const auto misplaced = misplaced_option(app, subcommands, argc, argv))
            return usage_error(misplaced->first, misplaced->second);
        return usage_error(problem.what(), active_command(app));
    } catch (const CLI::ParseError& problem) {
        return usage_error(problem.what(), active_command(app));
    }

    if (list_devices_flag)
        return app.get_subcommands().empty() ? Command(DevicesSettings{})
                                             : Command(usage_error("--list-devices goes alone", ""));
    if (help_command->parsed()) return show_help(app, help_topic);
    if (generate_command->parsed()) return generate(app, generated_kind, generated_path);
    for (const Subcommand& subcommand : subcommands)
        if (subcommand.command->parsed()) return subcommand.finish();
    return usage_error("a command is required: stress, compare, devices, merge or report", "");
}

}  // namespace artifact_scan
