// SPDX-License-Identifier: MIT
// The rules a report's fields must follow before anything reads them.

#include "report/report_fields.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/safe_text.h"
#include "common/sha256.h"
#include "report/report_file.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// Charted values and durations stay within what the axes and the duration
// text can show; anything past it is no measurement of a run.
constexpr double largest_measure = 1e15;
// A non-zero value smaller than this is no measurement either: a scale
// cannot be drawn for it.
constexpr double smallest_measure = 1e-9;
constexpr std::uint64_t largest_count = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t largest_charted_count = std::uint64_t{1} << 53;
constexpr std::size_t most_devices = 1024;
// A device's series: stress keeps at most 1024 points however long the run
// (its bounded series), and a GPU exposes a dozen sensors or so. A chart
// holds a value per sensor per point, so both are capped.
constexpr std::size_t most_intervals = 1024;
constexpr std::size_t most_sensors = 64;
// The values the page's charts hold in all: a point of every series of
// every device, the four counts and one per sensor. A real report holds a
// value for each of them (and more: each interval's time and its object),
// so it is within the cap on values; a report that declares sensors it
// never read could otherwise make a page draw tens of millions of points
// from a few megabytes.
constexpr std::size_t most_chart_points = most_report_values;
// Names, paths and messages: a table of a fleet's devices pads every row to
// the longest, so one huge name would cost its size again in every row.
constexpr std::size_t most_text_bytes = 4096;

// Looks up one field at a time and turns the first problem into a message that names its path. The
// lookups return nullptr and the checks return false once a failure is recorded, so callers chain
// them with || and simply return. `where` is the path of the parent, either empty or ending in a
// dot, so that adding the key gives the full path, such as "settings.width".
class Checker {
public:
    explicit Checker(std::string& error) : error_(error) {}

    // Keeps the first reason and returns false, so a check can end in `return fail(...)`. The
    // string must be empty when checking starts, or the reason found here is not recorded.
    bool fail(const std::string& where, const std::string& what) {
        if (error_.empty()) error_ = "not an artifact-scan stress report: " + where + ": " + what;
        return false;
    }

    // The member `key` of the object `parent`, or nullptr (a failure unless
    // it may be missing).
    const Json* member(const Json& parent, const std::string& where, const char* key, bool optional = false) {
        // find gives end() for a parent that is not an object too, so such a parent reads as one
        // with the key missing. Callers test the type first to get the better message.
        const auto found = parent.find(key);
        if (found != parent.end()) return &*found;
        if (!optional) fail(where + key, "missing");
        return nullptr;
    }
    // With `nullable`, a JSON null comes back as a valid pointer, while nullptr still means
    // failure. The caller has to test is_null() or is_object() before it looks inside. The key
    // itself must be present in either case.
    const Json* object(const Json& parent, const std::string& where, const char* key, bool nullable = false) {
        const Json* value = member(parent, where, key);
        if (value == nullptr || value->is_object() || (nullable && value->is_null())) return value;
        fail(where + key, nullable ? "not an object or null" : "not an object");
        return nullptr;
    }
    const Json* array(const Json& parent, const std::string& where, const char* key) {
        const Json* value = member(parent, where, key);
        if (value == nullptr || value->is_array()) return value;
        fail(where + key, "not an array");
        return nullptr;
    }
    bool text(const Json& parent, const std::string& where, const char* key, bool nullable = false,
              bool optional = false) {
        const Json* value = member(parent, where, key, optional);
        // A missing key has already been reported by member unless it is optional, in which case
        // its absence counts as success. An optional key that is present still has to pass the
        // type and length tests below.
        if (value == nullptr) return optional;
        // Counts bytes, not characters; exactly 4096 still passes.
        if (value->is_string() && value->get_ref<const std::string&>().size() > most_text_bytes)
            return fail(where + key, "longer than " + std::to_string(most_text_bytes) + " bytes");
        if (value->is_string() || (nullable && value->is_null())) return true;
        return fail(where + key, nullable ? "not a string or null" : "not a string");
    }
    bool flag(const Json& parent, const std::string& where, const char* key) {
        const Json* value = member(parent, where, key);
        if (value == nullptr) return false;
        return value->is_boolean() || fail(where + key, "not true or false");
    }
    // An integer from `low` to `high`, whatever its JSON spelling (nlohmann
    // keeps non-negative integers unsigned).
    bool integer(const Json& parent, const std::string& where, const char* key, std::int64_t low, std::uint64_t high,
                 bool nullable = false) {
        const Json* value = member(parent, where, key);
        if (value == nullptr) return false;
        if (nullable && value->is_null()) return true;
        bool fits = false;
        // The order matters: is_number_integer is also true for unsigned values, and reading 2^63
        // as a signed number would make it negative. Here a `low` of zero or less is met by any
        // unsigned value, so it is not cast, which would turn -1 into a huge number.
        if (value->is_number_unsigned()) {
            const auto number = value->get<std::uint64_t>();
            fits = number <= high && (low <= 0 || number >= static_cast<std::uint64_t>(low));
        } else if (value->is_number_integer()) {
            const auto number = value->get<std::int64_t>();
            // Negative values only need to reach `low`. The cast for the upper bound happens once
            // the number is known not to be negative: -5 passes for a range from -10 to 10 without
            // being compared as unsigned.
            fits = number >= low && (number < 0 || static_cast<std::uint64_t>(number) <= high);
        }
        if (fits) return true;
        return fail(where + key, "not an integer from " + std::to_string(low) + " to " + std::to_string(high));
    }
    // An integer from 0 to `high`, both included; null is refused, as `nullable` stays false.
    bool count(const Json& parent, const std::string& where, const char* key, std::uint64_t high = largest_count) {
        return integer(parent, where, key, 0, high);
    }
    // 0 to 3, and 4 for a run stopped before its end (an incomplete run is
    // a verdict of its own, never a pass).
    bool status(const Json& parent, const std::string& where) {
        const Json* value = member(parent, where, "exit_status");
        if (value == nullptr) return false;
        if (value->is_number_integer() && !value->is_number_float() && value->get<std::int64_t>() >= 0 &&
            value->get<std::int64_t>() <= 4)
            return true;
        return fail(where + "exit_status", "not 0, 1, 2, 3 or 4");
    }
    // A number in [low, high], and none of the specks no scale is drawn for.
    bool measure(const Json& value, const std::string& where, double low, double high) {
        if (!value.is_number()) return fail(where, "not a number");
        const double number = value.get<double>();
        // The size test uses the absolute value, so a reading of -1e-12 is refused like 1e-12,
        // even inside the range. Exactly 0 passes where the range includes it.
        if (std::isfinite(number) && number >= low && number <= high &&
            (number == 0 || std::fabs(number) >= smallest_measure))
            return true;
        char range[96];
        std::snprintf(range, sizeof range, "not a number from %g to %g", low, high);
        return fail(where, range);
    }
    // The same test for a named member. The other overload takes the value itself, for sensor
    // readings whose keys are not known beforehand.
    bool measure(const Json& parent, const std::string& where, const char* key, double low, double high) {
        const Json* value = member(parent, where, key);
        return value != nullptr && measure(*value, where + key, low, high);
    }

private:
    std::string& error_;
};

// Builds the path of an array element with its closing dot, ready for a field name: "devices[0].",
// "intervals" and 2 give "devices[0].intervals[2].".
std::string at(const std::string& where, const char* key, std::size_t index) {
    return where + key + "[" + std::to_string(index) + "].";
}

// Checks one of a device's two tallies, "sync" or "async". The key must be there, but null is
// accepted and ends the check at once.
bool check_tally(Checker& check, const Json& device, const std::string& where, const char* key) {
    const Json* tally = check.object(device, where, key, true);
    if (tally == nullptr) return false;
    if (tally->is_null()) return true;
    const std::string inside = where + key + ".";
    // The two artifact totals are held to the signed 64-bit range, so 2^63 is refused.
    // total_artifacts may be negative, its expected counterpart may not. The two frame counts take
    // the full unsigned range.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return check.count(*tally, inside, "frames_with_artifacts") &&
           check.count(*tally, inside, "expected_frames_with_artifacts") &&
           check.integer(*tally, inside, "total_artifacts", std::numeric_limits<std::int64_t>::min(), most) &&
           check.integer(*tally, inside, "expected_total_artifacts", 0, most);
}

// What names the device and its run: its id (from version 3), renderer and
// the error it could not be tested for.
bool check_names(Checker& check, const Json& device, const std::string& where, bool newer) {
    return check.text(device, where, "id", false, !newer) && check.text(device, where, "renderer") &&
           check.text(device, where, "start_error", true, !newer);
}

// The files the device's run wrote (from version 3; before, the run's
// settings name them).
bool check_outputs(Checker& check, const Json& device, const std::string& where) {
    const Json* outputs = check.object(device, where, "outputs");
    return outputs != nullptr && check.text(*outputs, where + "outputs.", "heatmap", true) &&
           check.text(*outputs, where + "outputs.", "save_frames", true);
}

// The device as its driver named it.
bool check_identity(Checker& check, const Json& device, const std::string& where) {
    const Json* identity = check.object(device, where, "device");
    if (identity == nullptr) return false;
    const std::string inside = where + "device.";
    if (!check.text(*identity, inside, "api") || !check.text(*identity, inside, "name") ||
        !check.flag(*identity, inside, "cpu_rasteriser"))
        return false;
    for (const char* key : {"vendor", "version", "driver", "device", "drm_device"})
        if (!check.text(*identity, inside, key, true, true)) return false;
    return true;
}

bool check_verdict(Checker& check, const Json& device, const std::string& where) {
    const Json* verdict = check.object(device, where, "verdict");
    return verdict != nullptr && check.status(*verdict, where + "verdict.") &&
           check.text(*verdict, where + "verdict.", "result");
}

// How long the run went, how it ended, and when a device that failed was
// seen failing.
bool check_run(Checker& check, const Json& device, const std::string& where) {
    const Json* run = check.object(device, where, "run");
    if (run == nullptr || !check.count(*run, where + "run.", "frames_scanned") ||
        !check.measure(*run, where + "run.", "elapsed_seconds", 0, largest_measure) ||
        !check.measure(*run, where + "run.", "frames_per_second", 0, largest_measure) ||
        !check.text(*run, where + "run.", "ended") || !check.text(*run, where + "run.", "signal", true))
        return false;
    // A device that failed says when the failure was seen (optional: older
    // reports have none).
    const Json* failure = check.member(*run, where + "run.", "failure", true);
    if (failure == nullptr || failure->is_null()) return true;
    if (!failure->is_object()) return check.fail(where + "run.failure", "not an object or null");
    return check.measure(*failure, where + "run.failure.", "seconds", 0, largest_measure) &&
           check.text(*failure, where + "run.failure.", "kind");
}

// The most hits a pixel of the heat map took (optional).
bool check_heat_map(Checker& check, const Json& device, const std::string& where) {
    const Json* heat_map = check.member(device, where, "heat_map", true);
    if (heat_map == nullptr || heat_map->is_null()) return true;
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::uint32_t>::max());
    if (!heat_map->is_object()) return check.fail(where + "heat_map", "not an object or null");
    return check.count(*heat_map, where + "heat_map.", "gpu_error_hits_most", most) &&
           check.count(*heat_map, where + "heat_map.", "injected_hits_most", most);
}

// The GPU errors' counts, and where the first one was.
bool check_gpu_errors(Checker& check, const Json& device, const std::string& where) {
    const Json* errors = check.object(device, where, "gpu_errors");
    if (errors == nullptr || !check.count(*errors, where + "gpu_errors.", "frames") ||
        !check.count(*errors, where + "gpu_errors.", "pixels"))
        return false;
    const Json* first = check.object(*errors, where + "gpu_errors.", "first", true);
    if (first == nullptr) return false;
    if (!first->is_object()) return true;
    const std::string position = where + "gpu_errors.first.";
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return check.count(*first, position, "frame") && check.count(*first, position, "x", most) &&
           check.count(*first, position, "y", most);
}

bool check_injected(Checker& check, const Json& device, const std::string& where) {
    const Json* injected = check.object(device, where, "injected");
    return injected != nullptr && check.count(*injected, where + "injected.", "frames") &&
           check.count(*injected, where + "injected.", "pixels");
}

// The scanner's wrong results: how many, and their messages.
bool check_scanner_faults(Checker& check, const Json& device, const std::string& where) {
    const Json* faults = check.object(device, where, "scanner_faults");
    if (faults == nullptr || !check.count(*faults, where + "scanner_faults.", "count")) return false;
    const Json* messages = check.array(*faults, where + "scanner_faults.", "messages");
    if (messages == nullptr) return false;
    for (std::size_t index = 0; index < messages->size(); ++index)
        if (!(*messages)[index].is_string() || (*messages)[index].get_ref<const std::string&>().size() > most_text_bytes)
            return check.fail(where + "scanner_faults.messages[" + std::to_string(index) + "]",
                              "not a string of at most " + std::to_string(most_text_bytes) + " bytes");
    return true;
}

// The sensors the run read, each named for its chart, and why there were
// none (optional: older reports do not say).
bool check_sensors(Checker& check, const Json& device, const std::string& where) {
    const Json* sensors = check.array(device, where, "sensors");
    if (sensors == nullptr || !check.text(device, where, "sensors_missing", true, true)) return false;
    if (sensors->size() > most_sensors)
        return check.fail(where + "sensors", "more than " + std::to_string(most_sensors) + " sensors");
    for (std::size_t index = 0; index < sensors->size(); ++index) {
        const std::string sensor = at(where, "sensors", index);
        if (!(*sensors)[index].is_object()) return check.fail(sensor, "not an object");
        for (const char* key : {"id", "label", "unit"})
            if (!check.text((*sensors)[index], sensor, key)) return false;
    }
    return true;
}

// The run interval by interval, as the charts draw it.
bool check_intervals(Checker& check, const Json& device, const std::string& where) {
    const Json* intervals = check.array(device, where, "intervals");
    if (intervals == nullptr) return false;
    if (intervals->size() > most_intervals)
        return check.fail(where + "intervals", "more than " + std::to_string(most_intervals) + " intervals");
    for (std::size_t index = 0; index < intervals->size(); ++index) {
        const Json& interval = (*intervals)[index];
        const std::string inside_interval = at(where, "intervals", index);
        if (!interval.is_object()) return check.fail(inside_interval, "not an object");
        if (!check.measure(interval, inside_interval, "end_seconds", 0, largest_measure) ||
            !check.measure(interval, inside_interval, "frames_per_second", 0, largest_measure))
            return false;
        for (const char* key : {"gpu_error_frames", "injected_frames", "scanner_faults"})
            if (!check.count(interval, inside_interval, key, largest_charted_count)) return false;
        const Json* samples = check.member(interval, inside_interval, "sensors", true);
        if (samples == nullptr) continue;
        if (!samples->is_object()) return check.fail(inside_interval + "sensors", "not an object");
        if (samples->size() > most_sensors)
            return check.fail(inside_interval + "sensors", "more than " + std::to_string(most_sensors) + " readings");
        for (const auto& [id, value] : samples->items())
            if (!check.measure(value, inside_interval + "sensors." + printable_line(id), -largest_measure, largest_measure)) return false;
    }
    return true;
}

// The frames the run kept, and the files it kept them in.
bool check_evidence(Checker& check, const Json& device, const std::string& where) {
    const Json* evidence = check.array(device, where, "evidence");
    if (evidence == nullptr) return false;
    for (std::size_t index = 0; index < evidence->size(); ++index) {
        const Json& entry = (*evidence)[index];
        const std::string inside_entry = at(where, "evidence", index);
        if (!entry.is_object()) return check.fail(inside_entry, "not an object");
        if (!check.count(entry, inside_entry, "frame") || !check.count(entry, inside_entry, "differing_pixels"))
            return false;
        for (const char* key : {"reason", "read_back", "frame_file", "reference_file"})
            if (!check.text(entry, inside_entry, key)) return false;
    }
    return true;
}

// The clean frame's fingerprint and checks (absent from older reports),
// as far as the page shows them.
bool check_clean_frame(Checker& check, const Json& device, const std::string& where) {
    const Json* clean = check.member(device, where, "clean_frame", true);
    if (clean == nullptr || clean->is_null()) return true;
    if (!clean->is_object()) return check.fail(where + "clean_frame", "not an object or null");
    const std::string inside = where + "clean_frame.";
    if (!check.text(*clean, inside, "sha256", true) || !check.text(*clean, inside, "file", true)) return false;
    if (const Json& sha256 = clean->at("sha256"); sha256.is_string() && !is_sha256_hex(sha256.get<std::string>()))
        return check.fail(inside + "sha256", "not 64 lower-case hex digits or null");
    for (const char* key : {"takes", "disagreeing_takes", "disagreeing_pixels", "fresh_surfaces"})
        if (!check.count(*clean, inside, key)) return false;
    const Json* kind = check.object(*clean, inside, "kind");
    if (kind == nullptr || !check.text(*kind, inside + "kind.", "api") || !check.text(*kind, inside + "kind.", "name") ||
        !check.text(*kind, inside + "kind.", "version", true) || !check.text(*kind, inside + "kind.", "driver", true) ||
        !check.integer(*kind, inside + "kind.", "width", 1, 16384) ||
        !check.integer(*kind, inside + "kind.", "height", 1, 16384) ||
        !check.flag(*kind, inside + "kind.", "render_target") || !check.text(*kind, inside + "kind.", "scene"))
        return false;
    const Json* golden = check.object(*clean, inside, "golden", true);
    if (golden == nullptr) return false;
    if (golden->is_object()) {
        const std::string in_golden = inside + "golden.";
        if (!check.text(*golden, in_golden, "host") || !check.text(*golden, in_golden, "sha256") ||
            !check.flag(*golden, in_golden, "agrees") ||
            !check.integer(*golden, in_golden, "differing_pixels", 0, largest_count, true))
            return false;
        const Json* first = check.object(*golden, in_golden, "first", true);
        constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        if (first == nullptr || (first->is_object() && (!check.count(*first, in_golden + "first.", "x", most) ||
                                                         !check.count(*first, in_golden + "first.", "y", most))))
            return false;
    }
    const Json* peers = check.object(*clean, inside, "peers", true);
    if (peers == nullptr) return false;
    if (peers->is_object()) {
        constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::uint32_t>::max());
        const std::string in_peers = inside + "peers.";
        if (!check.count(*peers, in_peers, "devices", most) || !check.count(*peers, in_peers, "differing", most) ||
            !check.flag(*peers, in_peers, "majority") || !check.flag(*peers, in_peers, "agrees"))
            return false;
    }
    return true;
}

// One device of the report, part by part; the error names the first field
// that breaks a rule, so the parts are checked in one fixed order.
bool check_device(Checker& check, const Json& device, const std::string& where, int version) {
    if (!device.is_object()) return check.fail(where.substr(0, where.size() - 1), "not an object");
    const bool newer = version >= 3;
    return check_names(check, device, where, newer) && (!newer || check_outputs(check, device, where)) &&
           check_identity(check, device, where) && check_verdict(check, device, where) &&
           check_run(check, device, where) && check_heat_map(check, device, where) &&
           check_gpu_errors(check, device, where) && check_injected(check, device, where) &&
           check_tally(check, device, where, "sync") && check_tally(check, device, where, "async") &&
           check_scanner_faults(check, device, where) && check_sensors(check, device, where) &&
           check_intervals(check, device, where) && check_evidence(check, device, where) &&
           check_clean_frame(check, device, where);
}

}  // namespace

bool check_report_fields(const Json& report, std::string& error) {
    Checker check(error);
    const auto foreign = [&] {
        error = "not an artifact-scan stress report";
        return false;
    };
    if (!report.is_object() || !report.contains("schema_version") || !report.contains("devices")) return foreign();
    const Json& version = report["schema_version"];
    // Any integer spelling, 2^64-1 and 4294967299 included, is compared as
    // written, never cut down to an int first.
    const bool readable_version = version.is_number_unsigned()
                                      ? version.get<std::uint64_t>() >= oldest_readable_report &&
                                            version.get<std::uint64_t>() <= newest_readable_report
                                      : version.is_number_integer() && version.get<std::int64_t>() >= oldest_readable_report &&
                                            version.get<std::int64_t>() <= newest_readable_report;
    if (!readable_version) {
        error = "a report of schema version " + version.dump() + "; this tool reads versions " +
                std::to_string(oldest_readable_report) + " to " + std::to_string(newest_readable_report);
        return false;
    }
    const int readable = version.get<int>();
    const Json* tool = check.object(report, "", "tool");
    if (tool == nullptr) return false;
    const auto name = tool->find("name");
    if (name == tool->end() || !name->is_string() || *name != "artifact-scan") return foreign();
    if (!check.text(*tool, "tool.", "version")) return false;
    const Json* plugin = check.object(report, "", "plugin");
    if (plugin == nullptr || !check.text(*plugin, "plugin.", "name") || !check.text(*plugin, "plugin.", "version"))
        return false;
    const Json* host = check.object(report, "", "host");
    if (host == nullptr || !check.text(*host, "host.", "name") || !check.text(*host, "host.", "started_utc"))
        return false;
    const Json* settings = check.object(report, "", "settings");
    if (settings == nullptr || !check.integer(*settings, "settings.", "width", 1, 16384) ||
        !check.integer(*settings, "settings.", "height", 1, 16384) || !check.flag(*settings, "settings.", "render_target") ||
        !check.text(*settings, "settings.", "mode") || !check.flag(*settings, "settings.", "fast_scan") ||
        !check.measure(*settings, "settings.", "fault_rate", 0, 1) ||
        !check.count(*settings, "settings.", "fault_pixels", std::numeric_limits<std::uint32_t>::max()) ||
        !check.count(*settings, "settings.", "seed") ||
        !check.measure(*settings, "settings.", "interval_seconds", 0, largest_measure) ||
        !check.text(*settings, "settings.", "heatmap", true, readable >= 3) ||
        !check.text(*settings, "settings.", "save_frames", true, readable >= 3))
        return false;
    const Json* verdict = check.object(report, "", "verdict");
    if (verdict == nullptr || !check.status(*verdict, "verdict.") || !check.text(*verdict, "verdict.", "result"))
        return false;
    const Json* devices = check.array(report, "", "devices");
    if (devices == nullptr) return false;
    if (devices->size() > most_devices)
        return check.fail("devices", "more than " + std::to_string(most_devices) + " devices");
    std::size_t chart_points = 0;
    for (std::size_t index = 0; index < devices->size(); ++index) {
        const Json& device = (*devices)[index];
        if (!check_device(check, device, at("", "devices", index), readable)) return false;
        chart_points += device.at("intervals").size() * (4 + device.at("sensors").size());
    }
    if (chart_points > most_chart_points)
        return check.fail("devices", "charts of more than " + std::to_string(most_chart_points) +
                                         " points in all (each interval of each device: 4 and one per sensor)");
    return true;
}

}  // namespace artifact_scan
