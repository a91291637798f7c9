// SPDX-License-Identifier: MIT
// The messages between the supervisor and a device's process.

#include "stress/device_protocol.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <utility>

#include "png/png_reader.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::json;

// Writes an absent value as null and keeps its member in the object, because member() refuses a
// payload with a key missing. optional_of() is the other half: null becomes nullopt again, and a
// present value goes through its usual check.
template <typename T>
Json optional_value(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// What is wrong with a payload, thrown by the checks below to the reader's
// top, which turns it into its false and error.
struct Broken {
    // The finished text for the error, with the place named first, such as "sync.first[1] is not a
    // whole number in range". checked() puts the kind of payload in front of it.
    std::string what;
};

// Being [[noreturn]], it lets whole() and read_back_name() end in a call to it without returning a
// value. The text is copied into Broken before the throw, so callers may pass the c_str() of a
// temporary string.
[[noreturn]] void broken(const std::string& name, const char* what) { throw Broken{name + " " + what}; }

// The checks every reader goes through: a member that must be there, an
// array of exactly `size` or at most `most` items, and values of one type
// in their range. `name` says where, for the error.
std::string field_name(const std::string& name, const char* key) { return name.empty() ? key : name + "." + key; }

// Returns a reference into `object`, not a copy, so the parsed payload has to outlive what is
// taken from it. The test for an object comes first because find() on any other kind of value just
// finds nothing, and the error would then blame a missing key instead of the wrong type.
const Json& member(const Json& object, const std::string& name, const char* key) {
    if (!object.is_object()) broken(name.empty() ? "the payload" : name, "is not an object");
    const auto found = object.find(key);
    if (found == object.end()) broken(field_name(name, key), "is missing");
    return *found;
}

// Extends the place by an index counted from 0, as in "evidence[3]", so that the error points at
// the very item that failed.
std::string item_name(const std::string& name, std::size_t index) { return name + "[" + std::to_string(index) + "]"; }

// For arrays used as fixed records, where the position says what an item is. Once the size is
// known to match exactly, callers index the items without further checks.
const Json& items(const Json& value, const std::string& name, std::size_t size) {
    if (!value.is_array() || value.size() != size)
        broken(name, ("is not an array of " + std::to_string(size)).c_str());
    return value;
}

// For arrays of varying length. The bound is checked before the caller copies an item, so an
// overlong list is refused without being stored first; an empty one is fine.
const Json& list(const Json& value, const std::string& name, std::size_t most) {
    if (!value.is_array()) broken(name, "is not an array");
    if (value.size() > most) broken(name, ("has more than " + std::to_string(most) + " items").c_str());
    return value;
}

// Reads an integer without letting it wrap or be cut to fit. The library keeps unsigned and signed
// integers as different kinds, so each is compared in its own 64-bit type and narrowed only
// afterwards: 300 for a type that ends at 255 is refused, not turned into 44. A number with a
// fraction or exponent, even 1.0, is neither kind and falls through to the error.
template <typename Whole>
Whole whole(const Json& value, const std::string& name, Whole lowest = std::numeric_limits<Whole>::min(),
            Whole highest = std::numeric_limits<Whole>::max()) {
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        // A lowest of 0 or less holds for every unsigned number. Testing that first matters, as
        // casting a negative lowest to 64 unsigned bits would give a huge bound that refuses
        // nearly everything.
        if ((lowest <= 0 || number >= static_cast<std::uint64_t>(lowest)) &&
            number <= static_cast<std::uint64_t>(highest))
            return static_cast<Whole>(number);
    } else if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        // The cmp_ functions compare by value whatever the signs of the two types. With a plain
        // >=, -1 against an unsigned lowest of 0 would be converted to the largest unsigned number
        // and pass.
        if (std::cmp_greater_equal(number, lowest) && std::cmp_less_equal(number, highest))
            return static_cast<Whole>(number);
    }
    broken(name, "is not a whole number in range");
}

// Also a plain function with the (value, name) shape, so that it can be handed to optional_of() as
// its reader, like seconds() below.
std::uint64_t count(const Json& value, const std::string& name) { return whole<std::uint64_t>(value, name); }

// Takes integers as well as fractions. A Json number can hold an infinity or NaN, so its type
// alone is not enough; the library writes those two out as null, which then fails the type test.
double number(const Json& value, const std::string& name) {
    if (!value.is_number() || !std::isfinite(value.get<double>())) broken(name, "is not a finite number");
    return value.get<double>();
}

// Zero is allowed here. A caller that divides by the time has to refuse 0 itself, as
// read_interval() does.
double seconds(const Json& value, const std::string& name) {
    const double time = number(value, name);
    if (time < 0) broken(name, "is a time below 0");
    return time;
}

bool flag(const Json& value, const std::string& name) {
    if (!value.is_boolean()) broken(name, "is not true or false");
    return value.get<bool>();
}

std::string text(const Json& value, const std::string& name) {
    if (!value.is_string()) broken(name, "is not a string");
    return value.get<std::string>();
}

// Only null means absent. Any other value must pass `read` in full, so a wrong type is an error
// and never quietly becomes nullopt. The key itself must still be there, since callers fetch it
// with member().
template <typename Read>
auto optional_of(const Json& value, const std::string& name, Read read) -> std::optional<decltype(read(value, name))> {
    if (value.is_null()) return std::nullopt;
    return read(value, name);
}

// Runs `read`, which throws Broken (or the library's own exception) where
// the payload is not what it should be: false with the reason then.
template <typename Read>
bool checked(const char* what, std::string& error, Read read) {
    // Only the two exceptions that mean a bad payload are turned into false; anything else, such
    // as running out of memory, goes on to the caller. `error` is written on failure alone.
    // Whatever `read` has already stored stays stored, so a reader that must change nothing has to
    // fill a local copy and hand it over afterwards.
    try {
        read();
        return true;
    } catch (const Broken& problem) {
        error = std::string(what) + ": " + problem.what;
    } catch (const Json::exception& problem) {
        error = std::string(what) + ": " + problem.what();
    }
    return false;
}

// A record of three, [frame, x, y], or null when there is no first position. read_first() relies
// on this order.
Json first_json(const std::optional<FramePosition>& first) {
    if (!first) return nullptr;
    return {first->frame, first->position.x, first->position.y};
}

// Null gives nullopt. The frame may be any unsigned 64-bit count, while x and y must fit an int
// and be at least 0: [7, 12, 0] is frame 7 at x 12, y 0, and [7, -1, 0] is refused.
std::optional<FramePosition> read_first(const Json& json, const std::string& name) {
    if (json.is_null()) return std::nullopt;
    items(json, name, 3);
    return FramePosition{count(json[0], item_name(name, 0)),
                         {whole<int>(json[1], item_name(name, 1), 0), whole<int>(json[2], item_name(name, 2), 0)}};
}

// The keys have to match those of read_path() one for one: a key written here alone is ignored by
// the reader, and one read there alone makes every outcome fail as "is missing".
Json path_json(const PathTally& tally) {
    return {{"ran", tally.ran},
            {"frames_with_artifacts", tally.frames_with_artifacts},
            {"total_artifacts", tally.total_artifacts},
            {"max_artifacts", tally.max_artifacts},
            {"first", first_json(tally.first)},
            {"expected_frames", tally.expected_frames},
            {"expected_total", tally.expected_total},
            {"scanner_total", tally.scanner_total},
            {"scanner_max", tally.scanner_max}};
}

// Each number is read at its own width, so a value too large for a 32-bit member is an error
// instead of a wrong tally. The two lambdas keep the key looked up and the key named in the error
// in step.
PathTally read_path(const Json& json, const std::string& name) {
    const auto field = [&](const char* key) -> const Json& { return member(json, name, key); };
    const auto key_name = [&](const char* key) { return field_name(name, key); };
    PathTally tally;
    tally.ran = flag(field("ran"), key_name("ran"));
    tally.frames_with_artifacts = count(field("frames_with_artifacts"), key_name("frames_with_artifacts"));
    tally.total_artifacts = whole<std::int64_t>(field("total_artifacts"), key_name("total_artifacts"));
    tally.max_artifacts = whole<std::int32_t>(field("max_artifacts"), key_name("max_artifacts"));
    tally.first = read_first(field("first"), key_name("first"));
    tally.expected_frames = count(field("expected_frames"), key_name("expected_frames"));
    tally.expected_total = whole<std::int64_t>(field("expected_total"), key_name("expected_total"));
    tally.scanner_total = whole<std::int32_t>(field("scanner_total"), key_name("scanner_total"));
    tally.scanner_max = whole<std::int32_t>(field("scanner_max"), key_name("scanner_max"));
    return tally;
}

// The read-back names evidence entries point to.
const char* read_back_name(const Json& value, const std::string& name) {
    const std::string given = text(value, name);
    for (const char* known : {"sync", "async", "tool", "fresh surface", "clean frame"})
        if (given == known) return known;
    broken(name, "is not sync, async, tool, fresh surface or clean frame");
}

// The clean frame's parts keep the report's shape, and its checks.
Json golden_frames_json(const std::vector<GoldenFrame>& frames) {
    // Starts as an array so that no frames at all is written as [] and not as null, which list()
    // would refuse on the other side.
    Json list = Json::array();
    for (const GoldenFrame& frame : frames) list.push_back(Json(golden_frame_json(frame)));
    return list;
}

std::vector<GoldenFrame> read_golden_frames(const Json& json) {
    // A trusted report holds at most a device section per device of its run.
    constexpr std::size_t most_frames = 1024;
    std::vector<GoldenFrame> frames;
    const Json& entries = list(json, "settings.golden_frames", most_frames);
    for (const Json& entry : entries) {
        std::string problem;
        // The entry is appended first and filled in place. If it fails, the exception discards the
        // whole vector, so a half-read frame never reaches the job. The conversion to ordered_json
        // gives the report's reader the kind of JSON it works on.
        if (!read_golden_frame(nlohmann::ordered_json(entry), frames.emplace_back(), problem))
            broken("settings." + problem, "");
    }
    return frames;
}

CleanFrameCheck read_clean_frame_field(const Json& json) {
    CleanFrameCheck check;
    std::string problem;
    // The report's reader answers with false and a text, not an exception. Throwing that text as
    // Broken makes it end up in the same `error` as the checks of this file.
    if (!read_clean_frame(nlohmann::ordered_json(json), check, problem)) broken(problem, "");
    return check;
}

// Serves both the device message on its own, with an empty `name`, and the copies nested in a job
// or an outcome. Every member is required, even one whose text is empty.
kiv::DeviceInfo device_info(const Json& json, const std::string& name) {
    const auto string_of = [&](const char* key) { return text(member(json, name, key), field_name(name, key)); };
    kiv::DeviceInfo device;
    device.api = string_of("api");
    device.name = string_of("name");
    device.vendor = string_of("vendor");
    device.version = string_of("version");
    device.driver = string_of("driver");
    device.device = string_of("device");
    device.drm_device = string_of("drm_device");
    device.cpu_rasteriser = flag(member(json, name, "cpu_rasteriser"), field_name(name, "cpu_rasteriser"));
    return device;
}

}  // namespace

// Used for the device message, for the job's "listed" and for the outcome's "device", so a key
// changed here changes all three; device_info() must follow.
Json device_info_json(const kiv::DeviceInfo& device) {
    return {{"api", device.api},         {"name", device.name},     {"vendor", device.vendor},
            {"version", device.version}, {"driver", device.driver}, {"device", device.device},
            {"drm_device", device.drm_device}, {"cpu_rasteriser", device.cpu_rasteriser}};
}

bool read_device_info(const Json& json, kiv::DeviceInfo& device, std::string& error) {
    // `device` is assigned only after device_info() has returned a complete value, so a payload
    // that fails leaves the caller's device as it was.
    return checked("device", error, [&] { device = device_info(json, ""); });
}

// read_job() requires each key written here, null or not, so a new setting has to be added to both
// functions together. Enums travel as their integers. The events path is reduced to a yes or no,
// because the device's process sends its records back through the pipe and has no use for the
// name.
Json job_json(const DeviceJob& job) {
    const StressSettings& s = job.settings;
    return {{"settings",
             {{"plugin_path", s.plugin_path},
              {"renderer", s.renderer},
              {"width", s.width},
              {"height", s.height},
              {"render_target", s.render_target},
              {"frames", optional_value(s.frames)},
              {"duration_seconds", optional_value(s.duration_seconds)},
              {"mode", static_cast<int>(s.mode)},
              {"fast_scan", s.fast_scan},
              {"fault_rate", s.fault_rate},
              {"fault_pixels", s.fault_pixels},
              {"seed", s.seed},
              {"interval_seconds", s.interval_seconds},
              {"heatmap_path", s.heatmap_path},
              {"html_path", s.html_path},
              {"events", !s.events_path.empty()},
              {"event_findings", {s.event_findings.gpu, s.event_findings.scanner, s.event_findings.injected}},
              {"system_root", s.system_root},
              {"nvml_library", s.nvml_library},
              {"save_limit", s.save_limit},
              {"save_injected", s.save_injected},
              {"golden_report", s.golden_report},
              {"golden_frames", golden_frames_json(s.golden_frames)}}},
            {"device",
             {{"id", job.device.id},
              {"renderer", job.device.renderer},
              {"listed", device_info_json(job.device.listed)},
              {"heatmap_path", job.device.heatmap_path},
              {"save_frames_folder", job.device.save_frames_folder}}},
            {"identity", {{"host", job.identity.host}, {"started_utc", job.identity.started_utc}}},
            {"several", job.several},
            {"checkpoint_folder", job.checkpoint_folder},
            {"stopped_by", optional_value(job.stopped_by)},
            {"token", job.token}};
}

// Unlike read_outcome(), this fills `job` as it goes: a refusal half-way leaves the fields read
// until then in place. After false, only the token is meant to be used, to answer with the reason.
bool read_job(const std::string& job_text, DeviceJob& job, std::string& error) {
    // The last argument turns the library's parse exceptions off. A text that is not JSON comes
    // back as a discarded value, tested for next, outside the reach of checked().
    const Json json = Json::parse(job_text, nullptr, false);
    if (json.is_discarded()) {
        error = "not a device job: it does not parse";
        return false;
    }
    // Each test guards the next step: indexing a constant object by a key it lacks is undefined,
    // and converting a value that is no string would throw where nothing here catches it. A
    // missing or mistyped token is not reported at this point but by the strict read at the end.
    if (json.is_object() && json.contains("token") && json["token"].is_string()) job.token = json["token"];
    return checked("not a device job", error, [&] {
        const auto field = [](const Json& object, const std::string& name, const char* key) -> const Json& {
            return member(object, name, key);
        };
        const Json& s = field(json, "", "settings");
        const auto setting = [&](const char* key) -> const Json& { return field(s, "settings", key); };
        const auto setting_name = [](const char* key) { return std::string("settings.") + key; };
        const auto setting_text = [&](const char* key) { return text(setting(key), setting_name(key)); };
        StressSettings& settings = job.settings;
        settings.plugin_path = setting_text("plugin_path");
        settings.renderer = setting_text("renderer");
        // The lowest of 1 refuses an empty render size here. The upper bound is only the type's
        // own; the tool's real limits are applied by settings_out_of_range() once everything is
        // read.
        settings.width = whole<unsigned>(setting("width"), setting_name("width"), 1);
        settings.height = whole<unsigned>(setting("height"), setting_name("height"), 1);
        settings.render_target = flag(setting("render_target"), setting_name("render_target"));
        // Null stands for a limit that was not set. It stays distinct from 0, which is read as a
        // value and left to the range check at the end.
        settings.frames = optional_of(setting("frames"), setting_name("frames"), count);
        settings.duration_seconds = optional_of(setting("duration_seconds"), setting_name("duration_seconds"), seconds);
        // The range is checked on the integer before the cast, so no ScanMode is made from a
        // number outside sync to both. A mode added with a value beyond those two needs this bound
        // moved.
        settings.mode = static_cast<ScanMode>(whole<int>(setting("mode"), setting_name("mode"),
                                                         static_cast<int>(ScanMode::sync), static_cast<int>(ScanMode::both)));
        settings.fast_scan = flag(setting("fast_scan"), setting_name("fast_scan"));
        settings.fault_rate = number(setting("fault_rate"), setting_name("fault_rate"));
        settings.fault_pixels = whole<std::uint32_t>(setting("fault_pixels"), setting_name("fault_pixels"));
        settings.seed = count(setting("seed"), setting_name("seed"));
        settings.interval_seconds = seconds(setting("interval_seconds"), setting_name("interval_seconds"));
        settings.heatmap_path = setting_text("heatmap_path");
        settings.html_path = setting_text("html_path");
        // The process writes its events into the pipe; any name says "on".
        settings.events_path = flag(setting("events"), setting_name("events")) ? "-" : "";
        // The order is gpu, scanner, injected, as job_json() writes it. Nothing in the payload
        // names the three flags, so swapping two on one side alone would go unnoticed.
        const Json& findings = items(setting("event_findings"), setting_name("event_findings"), 3);
        settings.event_findings = {flag(findings[0], "settings.event_findings[0]"),
                                   flag(findings[1], "settings.event_findings[1]"),
                                   flag(findings[2], "settings.event_findings[2]")};
        settings.system_root = setting_text("system_root");
        settings.nvml_library = setting_text("nvml_library");
        settings.save_limit = whole<std::uint32_t>(setting("save_limit"), setting_name("save_limit"));
        settings.save_injected = flag(setting("save_injected"), setting_name("save_injected"));
        settings.golden_report = setting_text("golden_report");
        settings.golden_frames = read_golden_frames(setting("golden_frames"));
        const Json& d = field(json, "", "device");
        job.device.id = text(field(d, "device", "id"), "device.id");
        job.device.renderer = text(field(d, "device", "renderer"), "device.renderer");
        job.device.listed = device_info(field(d, "device", "listed"), "device.listed");
        job.device.heatmap_path = text(field(d, "device", "heatmap_path"), "device.heatmap_path");
        job.device.save_frames_folder = text(field(d, "device", "save_frames_folder"), "device.save_frames_folder");
        const Json& identity = field(json, "", "identity");
        job.identity.host = text(field(identity, "identity", "host"), "identity.host");
        job.identity.started_utc = text(field(identity, "identity", "started_utc"), "identity.started_utc");
        job.several = flag(field(json, "", "several"), "several");
        job.checkpoint_folder = text(field(json, "", "checkpoint_folder"), "checkpoint_folder");
        // Null means no stop was asked for; 0 is a stop without a signal. The two must not be
        // merged, since only the first lets the run go on past its first frame.
        job.stopped_by = optional_of(field(json, "", "stopped_by"), "stopped_by",
                                     [](const Json& value, const std::string& name) { return whole<int>(value, name, 0); });
        // Reads the token a second time, now strictly: without one the job is refused, because no
        // message line could be led by it.
        job.token = text(field(json, "", "token"), "token");
        // Held to the command line's ranges: a job is only ever what a
        // stress command line the tool accepted asked for.
        if (const std::string problem = settings_out_of_range(settings, PngLimits{}.max_pixels); !problem.empty())
            broken("settings:", problem.c_str());
    });
}

// Four draws of 32 bits, each written as 8 hex digits, make the 32 characters.
std::string fresh_token() {
    std::random_device source;
    std::string token;
    // Eight digits and the terminating zero.
    char part[9];
    for (int word = 0; word < 4; ++word) {
        // The padding keeps the length fixed: a draw of 0x2a gives "0000002a". Without the zeros
        // the token would vary in length, and different draws could run together into the same
        // text.
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
        token += part;
    }
    return token;
}

// Entries before `evidence_from` are left out, and the number is sent along so that the reader can
// tell where the rest belongs. With 5 entries and evidence_from 3, entries 3 and 4 are sent; at 5
// or more the array is empty.
Json outcome_json(const DeviceOutcome& outcome, std::size_t evidence_from) {
    Json evidence = Json::array();
    for (std::size_t index = evidence_from; index < outcome.evidence.size(); ++index) {
        const Evidence& entry = outcome.evidence[index];
        // A record of eight by position. read_outcome() takes it apart in the same order and
        // insists on the size, so a field added here must be added there in the same place.
        evidence.push_back({entry.frame, entry.gpu_error, entry.read_back, entry.differing_pixels,
                            entry.gpu_error_pixels, entry.frame_file, entry.reference_file, entry.diff_file});
    }
    return {{"device", device_info_json(outcome.device)},
            {"frames_scanned", outcome.frames_scanned},
            {"elapsed_seconds", outcome.elapsed_seconds},
            {"end", static_cast<int>(outcome.end)},
            {"stop_signal", outcome.stop_signal},
            {"write_error", outcome.write_error},
            {"failure",
             {outcome.failure.frame, outcome.failure.seconds, outcome.failure.starting, outcome.failure.teardown,
              outcome.failure.detail, optional_value(outcome.failure.last_frame_seconds), outcome.failure.last_frame_utc,
              outcome.failure.detected_utc}},
            {"gpu_errors",
             {outcome.gpu_errors.frames, outcome.gpu_errors.pixels, first_json(outcome.gpu_errors.first),
              outcome.gpu_errors.first_frames}},
            {"injected", {outcome.injected.frames, outcome.injected.pixels, outcome.injected.visible_pixels}},
            {"sync", path_json(outcome.sync)},
            {"async", path_json(outcome.async)},
            {"async_log_lines", outcome.async_log_lines},
            {"scanner_faults", {outcome.scanner_faults.count, outcome.scanner_faults.messages}},
            {"sensors_missing", outcome.sensors_missing},
            {"evidence_from", evidence_from},
            {"evidence", std::move(evidence)},
            {"clean_frame", Json(clean_frame_json(outcome.clean_check))}};
}

bool read_outcome(const Json& json, std::size_t most_evidence, DeviceOutcome& outcome, std::string& error) {
    // Read whole into a copy of the message's own fields first: a payload
    // broken half-way changes nothing.
    DeviceOutcome read;
    std::vector<Evidence> evidence;
    const bool fine = checked("outcome", error, [&] {
        const auto field = [&](const char* key) -> const Json& { return member(json, "", key); };
        read.device = device_info(field("device"), "device");
        read.frames_scanned = count(field("frames_scanned"), "frames_scanned");
        read.elapsed_seconds = seconds(field("elapsed_seconds"), "elapsed_seconds");
        // Bounded by RunEnd::lost before the cast, so an end with a larger value would be refused
        // until this bound is changed.
        read.end = static_cast<RunEnd>(whole<int>(field("end"), "end", 0, static_cast<int>(RunEnd::lost)));
        read.stop_signal = whole<int>(field("stop_signal"), "stop_signal", 0);
        read.write_error = text(field("write_error"), "write_error");
        // Eight values of mixed types, known only by position; the sixth, failure[5], is the one
        // that may be null.
        const Json& failure = items(field("failure"), "failure", 8);
        read.failure.frame = count(failure[0], "failure[0]");
        read.failure.seconds = seconds(failure[1], "failure[1]");
        read.failure.starting = flag(failure[2], "failure[2]");
        read.failure.teardown = flag(failure[3], "failure[3]");
        read.failure.detail = text(failure[4], "failure[4]");
        read.failure.last_frame_seconds = optional_of(failure[5], "failure[5]", seconds);
        read.failure.last_frame_utc = text(failure[6], "failure[6]");
        read.failure.detected_utc = text(failure[7], "failure[7]");
        const Json& gpu = items(field("gpu_errors"), "gpu_errors", 4);
        read.gpu_errors.frames = count(gpu[0], "gpu_errors[0]");
        read.gpu_errors.pixels = count(gpu[1], "gpu_errors[1]");
        read.gpu_errors.first = read_first(gpu[2], "gpu_errors[2]");
        // The bound on the list is the same constant that limits how many frame numbers are kept,
        // so raising it on one side of the pipe only would make full lists fail.
        const Json& first_frames = list(gpu[3], "gpu_errors[3]", first_frames_kept);
        for (std::size_t index = 0; index < first_frames.size(); ++index)
            read.gpu_errors.first_frames.push_back(count(first_frames[index], item_name("gpu_errors[3]", index)));
        const Json& injected = items(field("injected"), "injected", 3);
        read.injected = {count(injected[0], "injected[0]"), count(injected[1], "injected[1]"),
                         count(injected[2], "injected[2]")};
        read.sync = read_path(field("sync"), "sync");
        read.async = read_path(field("async"), "async");
        // The one number here whose range starts at -1, so that value is accepted as it stands and
        // anything below it is refused.
        read.async_log_lines = whole<int>(field("async_log_lines"), "async_log_lines", -1);
        const Json& faults = items(field("scanner_faults"), "scanner_faults", 2);
        read.scanner_faults.count = count(faults[0], "scanner_faults[0]");
        const Json& messages = list(faults[1], "scanner_faults[1]", fault_messages_kept);
        for (std::size_t index = 0; index < messages.size(); ++index)
            read.scanner_faults.messages.push_back(text(messages[index], item_name("scanner_faults[1]", index)));
        read.sensors_missing = text(field("sensors_missing"), "sensors_missing");
        // The entries the supervisor has come first: the device counts them.
        const std::size_t from = whole<std::size_t>(field("evidence_from"), "evidence_from");
        // `from` may be less than what is held but never more, as there would be a gap. This also
        // keeps the iterator arithmetic below inside the vector.
        if (from > outcome.evidence.size()) broken("evidence_from", "counts entries never sent");
        // Taking the smaller of the two first keeps the unsigned subtraction from wrapping. With
        // most_evidence 10 and from 8, two more entries are allowed; with from 12 it is none,
        // instead of an enormous number.
        const Json& entries = list(field("evidence"), "evidence", most_evidence - std::min(from, most_evidence));
        // Keeps the first `from` entries and drops later ones, which the message then supplies
        // again. With 5 held, from 3 and two entries sent, the result is 5 entries and no
        // duplicates. It works on a copy, since a later check may still fail.
        evidence.assign(outcome.evidence.begin(), outcome.evidence.begin() + static_cast<std::ptrdiff_t>(from));
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const std::string name = item_name("evidence", index);
            const Json& entry = items(entries[index], name, 8);
            evidence.push_back({count(entry[0], name + "[0]"), flag(entry[1], name + "[1]"),
                                read_back_name(entry[2], name + "[2]"), count(entry[3], name + "[3]"),
                                count(entry[4], name + "[4]"), text(entry[5], name + "[5]"), text(entry[6], name + "[6]"),
                                text(entry[7], name + "[7]")});
        }
        read.clean_check = read_clean_frame_field(field("clean_frame"));
    });
    // From here on nothing can be refused. The fields the message does not carry, such as the
    // series and the heat map, are left untouched in `outcome`.
    if (!fine) return false;
    outcome.device = std::move(read.device);
    outcome.frames_scanned = read.frames_scanned;
    outcome.elapsed_seconds = read.elapsed_seconds;
    outcome.end = read.end;
    outcome.stop_signal = read.stop_signal;
    outcome.write_error = std::move(read.write_error);
    outcome.failure = std::move(read.failure);
    outcome.gpu_errors = std::move(read.gpu_errors);
    outcome.injected = read.injected;
    outcome.sync = read.sync;
    outcome.async = read.async;
    outcome.async_log_lines = read.async_log_lines;
    outcome.scanner_faults = std::move(read.scanner_faults);
    outcome.sensors_missing = std::move(read.sensors_missing);
    outcome.evidence = std::move(evidence);
    outcome.clean_check = std::move(read.clean_check);
    return true;
}

// Totals and sensor readings are written as records by position, in the order read_interval()
// expects. An interval without sensors gives an empty array, which is valid.
Json interval_json(const IntervalStats& interval) {
    Json sensors = Json::array();
    for (const SensorReading& reading : interval.sensors)
        sensors.push_back({reading.id, reading.label, reading.unit, reading.value});
    const Totals& added = interval.added;
    return {{"end", interval.end_seconds},
            {"seconds", interval.seconds},
            {"added",
             {added.frames, added.gpu_error_frames, added.gpu_error_pixels, added.injected_frames,
              added.scanner_faults}},
            {"sensors", std::move(sensors)}};
}

bool read_interval(const Json& json, IntervalStats& interval, std::string& error) {
    IntervalStats read;
    const bool fine = checked("interval", error, [&] {
        read.end_seconds = seconds(member(json, "", "end"), "end");
        read.seconds = seconds(member(json, "", "seconds"), "seconds");
        // The report divides by it.
        if (read.seconds <= 0) broken("seconds", "is not above 0");
        const Json& added = items(member(json, "", "added"), "added", 5);
        read.added = {count(added[0], "added[0]"), count(added[1], "added[1]"), count(added[2], "added[2]"),
                      count(added[3], "added[3]"), count(added[4], "added[4]")};
        const Json& sensors = member(json, "", "sensors");
        if (!sensors.is_array()) broken("sensors", "is not an array");
        for (std::size_t index = 0; index < sensors.size(); ++index) {
            const std::string name = item_name("sensors", index);
            const Json& reading = items(sensors[index], name, 4);
            // The value may be negative, unlike the times and counts, but must be finite. A
            // reading sent as null fails the whole interval, not just that sensor.
            read.sensors.push_back({text(reading[0], name + "[0]"), text(reading[1], name + "[1]"),
                                    text(reading[2], name + "[2]"), number(reading[3], name + "[3]")});
        }
    });
    // The caller's interval is replaced only when every part was read, so a refused message cannot
    // leave new totals beside old sensors.
    if (fine) interval = std::move(read);
    return fine;
}

// Sent for every frame, hence plain numbers and not JSON. Counts of 120, 1, 16, 0 and 0 at two
// seconds give "120 1 16 0 0 2.000000".
std::string frame_message(const Totals& totals, double seconds) {
    // A 64-bit count has at most 20 digits, so five of them with their spaces take at most 105
    // characters, which leaves 54 bytes for the time and the terminating zero.
    char line[160];
    std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %.6f", totals.frames,
                  totals.gpu_error_frames, totals.gpu_error_pixels, totals.injected_frames, totals.scanner_faults,
                  seconds);
    return line;
}

bool read_frame_message(std::string_view payload, Totals& totals, double& seconds) {
    // from_chars takes no sign, space or base prefix for a count, and the
    // time must be a plain finite number of seconds: nothing is guessed.
    const char* at = payload.data();
    const char* const end = payload.data() + payload.size();
    Totals read;
    // The list sets the order of the counts and must match that of frame_message(). Pointers to
    // the members let a single loop fill them all.
    for (std::uint64_t* value : {&read.frames, &read.gpu_error_frames, &read.gpu_error_pixels, &read.injected_frames,
                                 &read.scanner_faults}) {
        const auto [next, problem] = std::from_chars(at, end, *value);
        // The end is tested before `next` is read, as the view need not be followed by a readable
        // byte. A count too large for 64 bits is reported as a problem, and a doubled space fails
        // as the next count then starts with a space.
        if (problem != std::errc() || next == end || *next != ' ') return false;
        at = next + 1;
    }
    double time = 0;
    // The fixed format takes no exponent, which suits the "%.6f" of the writer. It still accepts a
    // minus sign, "inf" and "nan", so those are refused below, and next != end refuses anything
    // after the time.
    const auto [next, problem] = std::from_chars(at, end, time, std::chars_format::fixed);
    if (problem != std::errc() || next != end || !std::isfinite(time) || time < 0) return false;
    // Both results are written only now, so a line that fails at its last number leaves the totals
    // and the time of the frame before.
    totals = read;
    seconds = time;
    return true;
}

// `payload` must not hold a line end: the reader cuts at each one, and the rest would be taken for
// a line without a token and lost. An empty payload leaves no trailing space, so "judged" arrives
// as exactly that.
std::string message_line(const std::string& token, const char* kind, const std::string& payload) {
    std::string line;
    line.reserve(token.size() + payload.size() + 16);
    line.append(token).append(" ").append(kind);
    if (!payload.empty()) line.append(" ").append(payload);
    line += '\n';
    return line;
}

// Bytes may be cut anywhere, even inside the token; what has no line end yet waits in pending_ for
// the next call. The view given to `message` points into pending_ and ends with the callback,
// which must copy what it keeps and must not call take() on the same reader.
bool ChannelReader::take(std::string_view bytes, const std::function<bool(std::string_view message)>& message,
                         std::string& error) {
    // What was pending holds no line end: the search goes on from its end.
    std::size_t search = pending_.size();
    pending_.append(bytes);
    std::size_t begin = 0;
    // `begin` and `search` differ only for the first line, which may start in the old bytes while
    // the search starts in the new ones. Not searching the old bytes again keeps a long line
    // arriving in small pieces from costing more with each piece.
    for (std::size_t end; (end = pending_.find('\n', search)) != std::string::npos; begin = search = end + 1) {
        const std::string_view line = std::string_view(pending_).substr(begin, end - begin);
        const std::size_t lead = line.find(lead_);
        if (lead == std::string_view::npos) continue;
        // Measured from the token on, so text that something else wrote before it on the same line
        // does not count against the message.
        if (line.size() - lead > longest_line) {
            error = "it sent a line longer than " + std::to_string(longest_line >> 20) + " MiB";
            return false;
        }
        // A callback that returns false ends the reading, and the lines after it in the same bytes
        // are dropped with the rest. That is not a breach of the protocol, hence true with `error`
        // untouched.
        if (!message(line.substr(lead + lead_.size()))) {
            pending_.clear();
            return true;
        }
    }
    // Removes the finished lines in one go after the loop. Erasing inside it would move the buffer
    // for each line and leave `end` and `begin` pointing at the wrong bytes.
    pending_.erase(0, begin);
    if (pending_.size() <= longest_line) return true;
    // A line not ended yet and already too long: a message, which breaks
    // the protocol, or text that is none, of which only the last bytes
    // (where the token may be starting) are worth keeping.
    const std::size_t lead = pending_.find(lead_);
    if (lead != std::string::npos && pending_.size() - lead > longest_line) {
        error = "it sent a line longer than " + std::to_string(longest_line >> 20) + " MiB";
        return false;
    }
    // Without a token in sight, the last lead_.size() - 1 bytes stay: the longest piece of the
    // lead that can have arrived without being complete. For a token of 32 characters the lead is
    // 33 and 32 bytes are kept; one fewer could lose the start of a message.
    pending_.erase(0, lead != std::string::npos ? lead : pending_.size() - (lead_.size() - 1));
    return true;
}

// Joined as a path, so the folder may end in a separator or not. An empty folder gives the bare
// name, which is relative to the current directory; the same holds for the counts' file below.
std::string clean_frame_file(const std::string& folder) {
    return (std::filesystem::path(folder) / "clean.rgba").string();
}
std::string heat_counts_file(const std::string& folder) {
    return (std::filesystem::path(folder) / "heat.counts").string();
}

}  // namespace artifact_scan
