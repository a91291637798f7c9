// SPDX-License-Identifier: MIT
// The page's next steps for a device that did not pass: what its failure means, and where its traces are.

#include "report/next_steps.h"

#include <cmath>

#include "common/text_format.h"
#include "report/utc_time.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// Around a failure the kernel log is read this many seconds either side:
// the run's clocks and the journal's are the same machine's, but a driver
// logs a reset a moment before or after the tool sees it.
constexpr double kernel_log_margin = 5;

// Gives a shared null value when `object` is not an object or lacks the key. Calls can therefore
// be nested, as in field(field(device, "run"), "failure"), and a gap at one level comes out as
// null at the end. The reference points into `object`, which must outlive it.
const Json& field(const Json& object, const char* key) {
    static const Json none;
    return object.is_object() && object.contains(key) ? object[key] : none;
}

// Empty for a missing value and for one that is not a string; the steps below treat both as "the
// report does not say".
std::string text_at(const Json& object, const char* key) {
    const Json& value = field(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// NaN marks a missing number, because 0 is a real time offset. It carries through additions, so
// callers can do the sum first and test with isfinite afterwards.
double number_at(const Json& object, const char* key) {
    const Json& value = field(object, key);
    return value.is_number() ? value.get<double>() : std::nan("");
}

unsigned long long count_at(const Json& object, const char* key) {
    // The run's own page reads the report as it was made, where a count may
    // still be a signed number; read back from its file it is unsigned.
    const Json& value = field(object, key);
    // Tested first because is_number_integer is true for unsigned values too, and one above the
    // range of long long would not survive the signed read below.
    if (value.is_number_unsigned()) return value.get<unsigned long long>();
    // A negative count becomes 0 and does not wrap round to a huge number. A floating-point value
    // also ends as 0.
    if (value.is_number_integer() && value.get<long long>() > 0) return static_cast<unsigned long long>(value.get<long long>());
    return 0;
}

// How a device did not pass, worst first as the verdicts rank them.
enum class Failure { none, scanner_fault, hung, crashed, lost, gpu_errors, clean_frame, not_tested, write_failed,
                     interrupted, ended_early, no_gpu };

// The first match wins, so the order of the tests is the ranking. A device that hung after drawing
// wrong pixels is reported as hung; next_steps looks at its wrong frames separately.
Failure failure_of(const Json& device, Verdict look) {
    // Comes before the run's record is read, as a device that could not be set up has no run to
    // judge.
    if (!text_at(device, "start_error").empty()) return Failure::not_tested;
    const Json& run = field(device, "run");
    const std::string ended = text_at(run, "ended");
    if (count_at(field(device, "scanner_faults"), "count") > 0) return Failure::scanner_fault;
    if (ended == "hung") return Failure::hung;
    if (ended == "crashed") return Failure::crashed;
    if (ended == "lost" || ended == "device lost") return Failure::lost;
    if (count_at(field(device, "gpu_errors"), "frames") > 0) return Failure::gpu_errors;
    // Wrong frames and the failed endings were ruled out above. A verdict of GPU errors that is
    // still left is put down to the clean frame.
    if (look == Verdict::gpu_errors) return Failure::clean_frame;
    if (ended == "write failed") return Failure::write_failed;
    if (ended == "interrupted") return Failure::interrupted;
    // "completed" and "not started" say nothing of a fault by themselves, so they go on to the
    // switch. An ending with a word unknown here counts as a run that stopped early.
    if (!ended.empty() && ended != "completed" && ended != "not started") return Failure::ended_early;
    // The look the page gave it, from its verdict's status, where its record
    // says no more.
    switch (look) {
        // The one value for which next_steps returns no steps at all.
        case Verdict::clean: return Failure::none;
        case Verdict::scanner_fault: return Failure::scanner_fault;
        case Verdict::not_tested: return Failure::not_tested;
        case Verdict::no_gpu: return Failure::no_gpu;
        default: return Failure::ended_early;
    }
}

// Hung, crashed or lost, whatever else its verdict says first.
bool device_failed(const Json& device) {
    // Kept apart from failure_of because a scanner fault outranks a hang there. A device with both
    // gets the scanner fault as its lead step, and through this test still gets the kernel log and
    // sensor steps.
    const std::string ended = text_at(field(device, "run"), "ended");
    return ended == "hung" || ended == "crashed" || ended == "lost" || ended == "device lost";
}

// " in frame 18" or " while starting", and the driver's words in brackets;
// nothing where the report does not say.
std::string where_it_failed(const Json& failure) {
    // A report without a failure record adds nothing, and the caller's sentence runs on as "It
    // hung: the GPU or its driver...".
    if (!failure.is_object()) return "";
    // The flags come before the frame number: a failure during setup or teardown belongs to no
    // frame. Each flag's type is tested before get<bool>, which throws for another type.
    std::string where = field(failure, "starting").is_boolean() && failure["starting"].get<bool>()
                            ? "while starting, before its first frame"
                        : field(failure, "teardown").is_boolean() && failure["teardown"].get<bool>()
                            ? "while being taken down, after its last frame"
                            : format("in frame %llu", count_at(failure, "frame"));
    if (const std::string detail = text_at(failure, "detail"); !detail.empty()) where += " (" + detail + ")";
    // The leading space is part of the result, so that callers can append it straight to a verb.
    // Frame 18 with the detail "timeout" gives " in frame 18 (timeout)".
    return " " + where;
}

// What the failure means and what to do first, in a line.
NextStep lead_step(Failure failure, const Json& device) {
    // `run` and `how` may be null here, which is fine: the helpers read a null value as empty text
    // or a zero count. The braces of each result hold the text, the command and the links, in that
    // order.
    const Json& run = field(device, "run");
    const Json& how = field(run, "failure");
    switch (failure) {
        case Failure::scanner_fault: {
            const Json& messages = field(field(device, "scanner_faults"), "messages");
            // The example message is quoted only if the list holds a string in first place;
            // otherwise the sentence stands without the bracket.
            const std::string first = messages.is_array() && !messages.empty() && messages[0].is_string()
                                          ? " (first: " + messages[0].get<std::string>() + ")"
                                          : "";
            return {"The scanner module reported other counts than the frames held" + first +
                        ": no count of this run can be trusted. Compare the scan lines below with what was expected, "
                        "and check the module given with --plugin.",
                    "", {}};
        }
        case Failure::hung:
            return {"It hung" + where_it_failed(how) +
                        ": the GPU or its driver stopped completing frames. Drivers log hangs and resets in the kernel "
                        "log.",
                    "", {}};
        case Failure::crashed:
            return {"Its process died" + where_it_failed(how) +
                        ", in the driver or in the tool; the kernel log usually has the crash's line and the driver's "
                        "messages.",
                    "", {}};
        case Failure::lost:
            return {"The driver reported the device or its context lost" + where_it_failed(how) +
                        ": usually a GPU reset, which the kernel log records.",
                    "", {}};
        case Failure::gpu_errors: {
            const Json& errors = field(device, "gpu_errors");
            const Json& first = field(errors, "first");
            // One wrong frame reads "1 frame" and three read "3 frames". The place of the first
            // one is added below only where the report recorded it.
            std::string text = format("The GPU drew or read back wrong pixels in %llu %s", count_at(errors, "frames"),
                                      count_at(errors, "frames") == 1 ? "frame" : "frames");
            if (first.is_object())
                text += format(", first in frame %llu at (%llu, %llu)", count_at(first, "frame"), count_at(first, "x"),
                               count_at(first, "y"));
            return {text + ". The heat map shows whether they keep to one place.", "", {}};
        }
        case Failure::clean_frame:
            return {"Its clean frame failed its checks (see \"clean frame\" below): the GPU drew the frame everything is "
                    "judged against wrong, or unlike the other devices of its kind.",
                    "", {}};
        case Failure::not_tested:
            // The text ends in a colon because the command is shown after it. The start error is
            // left out when the verdict alone says that the device was not tested.
            return {"It could not be set up" +
                        (text_at(device, "start_error").empty() ? std::string() : ": " + text_at(device, "start_error")) +
                        ". This lists the devices the machine offers and says why one is missing:",
                    "artifact-scan devices", {}};
        case Failure::write_failed:
            return {"An output could not be written" +
                        (text_at(run, "write_error").empty() ? std::string() : " (" + text_at(run, "write_error") + ")") +
                        ": make room on its disk or fix its folder, then run again; the frames before it were judged.",
                    "", {}};
        case Failure::interrupted:
            return {"The run was stopped" +
                        (text_at(run, "signal").empty() ? std::string() : " by " + text_at(run, "signal")) +
                        " before its end: what ran is judged, but a cut-short run signs off nothing. Run it again for "
                        "its full length.",
                    "", {}};
        case Failure::ended_early:
            return {"Its run did not reach its end" +
                        (text_at(run, "ended").empty() ? std::string() : " (" + text_at(run, "ended") + ")") +
                        ": run it again for its full length.",
                    "", {}};
        case Failure::no_gpu:
            return {"A CPU rasteriser drew its frames, so no GPU was tested. This lists the machine's devices; give a "
                    "GPU's id to --device:",
                    "artifact-scan devices", {}};
        // next_steps returns before it calls this for Failure::none. The case keeps the switch
        // complete, and the empty step below is its result.
        case Failure::none: break;
    }
    return {};
}

// The first wrong frame kept, or why there is none.
NextStep frames_step(const Json& device, const StepPlaces& places) {
    // The caller has already found the pictures. They are used as they are, with a link to the
    // device's evidence section put last; the "-evidence" suffix has to match the id the page
    // gives that section.
    if (!places.first_wrong_frame.empty()) {
        NextStep step{"The frames it kept: the first wrong one, what it should have been, and where they differ:", "",
                      places.first_wrong_frame};
        step.links.push_back({"every kept frame", "#" + places.section_id + "-evidence"});
        return step;
    }
    const Json& evidence = field(device, "evidence");
    // Separates two cases with no picture to show: the evidence lists a wrong frame that was not
    // found beside the report, or no wrong frame was kept.
    bool kept_wrong = false;
    // An entry counts when its reason is "gpu_error". Evidence that is not an array is read as an
    // empty one, so the loop does not run.
    for (const Json& entry : evidence.is_array() ? evidence : Json::array())
        kept_wrong = kept_wrong || text_at(entry, "reason") == "gpu_error";
    if (kept_wrong)
        return {"No wrong frame it kept is to be found beside the report; its evidence says why:", "",
                {{"evidence", "#" + places.section_id + "-evidence"}}};
    // Reports before each device had its outputs name none.
    const Json& outputs = field(device, "outputs");
    // A report that does not name its outputs is treated like a run that saved no frames, since
    // nothing in it says otherwise.
    if (!outputs.is_object() || text_at(outputs, "save_frames").empty())
        return {"The run kept no frames: run it again with --save-frames FOLDER to keep the first wrong ones.", "", {}};
    // Left for the remaining case: a folder for frames was given, yet the evidence has no wrong
    // one among them.
    return {"The run kept none of its wrong frames: --save-limit was reached before them.", "", {}};
}

// `text` as one single-quoted word for a POSIX shell.
std::string shell_quoted(const std::string& text) {
    // Between single quotes a POSIX shell takes each character literally, and a single quote
    // cannot be escaped there. So the word is closed, an escaped quote is added and the word is
    // opened again: it's becomes 'it'\''s'.
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// The device's lines in the host log.
NextStep log_step(const Json& device, const StepPlaces& places) {
    if (places.log_file.empty()) return {"The run kept no log: --log FILE keeps the tool's and the driver's messages.", "", {}};
    const std::string id = text_at(device, "id");
    // Searching by id pays off only when several devices share the log. With one device the whole
    // log is about it, and an empty id would match every line.
    const bool by_id = places.several && !id.empty();
    NextStep step;
    if (places.log_link) {
        step.text = by_id ? "Its lines in the log name it:" : "The tool's and the driver's messages are in the log:";
        step.links.push_back(*places.log_link);
    } else {
        // Without a link the file's name has to be in the sentence itself, or the reader would not
        // know which log is meant.
        step.text = by_id ? "Its lines in the log, " + places.log_file + ", name it:"
                          : "The tool's and the driver's messages are in the log, " + places.log_file + ".";
    }
    if (!by_id) return step;
    // The file's name as one shell word, quoted unless it is plainly safe;
    // the id always, as the text it is.
    const bool plain = places.log_file.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:+-=,@%") == std::string::npos;
    // -F takes the id as plain text, so a dot or bracket in it is no pattern, and -- keeps an id
    // that starts with a dash from being read as an option. For "gpu0" in "my log.txt" the command
    // is grep -F -- 'gpu0' 'my log.txt'.
    step.command = "grep -F -- " + shell_quoted(id) + " " + (plain ? places.log_file : shell_quoted(places.log_file));
    return step;
}

// From when to when the kernel log tells of the failure: from its last sound
// frame to when it was seen, or over the first interval with wrong frames.
struct Window {
    // Both ends are seconds on the UTC clock, the same scale as start_utc. NaN stands for a time
    // not known, and it stays NaN through the margin and rounding in failure_window.
    double since = std::nan("");
    double until = std::nan("");
};

// A device that failed is dated by its failure record. Otherwise the intervals give the window, as
// wrong pixels and a bad clean frame leave no single moment.
Window failure_window(bool failed, bool clean_frame, const Json& device, double start_utc) {
    const Json& run = field(device, "run");
    Window window;
    if (failed) {
        const Json& how = field(run, "failure");
        const double detected = utc_seconds(text_at(how, "detected_utc"));
        const double seconds = number_at(how, "seconds");
        // A recorded clock time is preferred. Without one the end is worked out from the run's
        // start: a start of 1000 and a failure after 40 seconds give 1040.
        window.until = std::isfinite(detected) ? detected : start_utc + seconds;
        const double last = utc_seconds(text_at(how, "last_frame_utc"));
        const double last_seconds = number_at(how, "last_frame_seconds");
        // Tried from the most exact to the widest: the last frame's clock time, its offset from
        // the start, the moment of detection less the run's length, then the start itself. With a
        // start of 1000 and a last frame at 35.5 seconds, the window opens at 1035.5.
        window.since = std::isfinite(last)           ? last
                       : std::isfinite(last_seconds) ? start_utc + last_seconds
                       : std::isfinite(seconds)      ? window.until - seconds
                                                     : start_utc;
    } else {
        // The first interval with wrong frames; the clean frame is taken at the start.
        double before = 0;
        const Json& intervals = field(device, "intervals");
        for (const Json& interval : intervals.is_array() ? intervals : Json::array()) {
            const double end = number_at(interval, "end_seconds");
            // An interval without an end cannot bound a window, so it is passed over and `before`
            // keeps the last known end.
            if (!std::isfinite(end)) continue;
            // For a clean frame failure the first interval with an end is taken, whatever its
            // count. For wrong pixels with ends at 10, 20 and 30 seconds and errors first in the
            // third, the window runs from 20 to 30 seconds after the start.
            if (clean_frame || count_at(interval, "gpu_error_frames") > 0) {
                window = {start_utc + before, start_utc + end};
                break;
            }
            // Intervals are taken to follow one another, so the end of this one serves as the
            // start of the next.
            before = end;
        }
    }
    // Rounded outwards to whole seconds, so rounding cannot cut into the margin. 1035.5 to 1040
    // becomes 1030 to 1045.
    window.since = std::floor(window.since - kernel_log_margin);
    window.until = std::ceil(window.until + kernel_log_margin);
    return window;
}

NextStep kernel_log_step(bool failed, bool clean_frame, const Json& device, double start_utc) {
    const Window window = failure_window(failed, clean_frame, device, start_utc);
    const std::string since = utc_date_time(window.since);
    const std::string until = utc_date_time(window.until);
    // Covers a report without usable times and one whose end lies before its start. The command
    // then reads the kernel log without bounds, which still leads to the messages.
    if (since.empty() || until.empty() || window.until < window.since)
        return {"The kernel log around the failure (the report does not say when it was).", "journalctl -k", {}};
    // The sentence drops the first eleven characters, the date and its separator, and shows the
    // time of day. The command keeps the full date and adds "UTC", as journalctl would otherwise
    // read the times in the machine's own zone.
    return {"The kernel log from " + since.substr(11) + " to " + until.substr(11) +
                " UTC, where drivers log GPU resets, timeouts and faults (on Windows, the System event log):",
            "journalctl -k --since \"" + since + " UTC\" --until \"" + until + " UTC\"", {}};
}

NextStep sensors_step(const StepPlaces& places) {
    // An empty chart id means that there is nothing to link to. The reason is added when the page
    // knows one; its text should come without a full stop, as one is appended here.
    if (places.sensor_chart.empty())
        return {"No sensor readings to look at" +
                    (places.sensors_missing.empty() ? std::string(".") : ": " + places.sensors_missing + "."),
                "", {}};
    return {"Its sensors up to then: heat, power and clocks that climbed or dropped before the failure.", "",
            {{"sensor charts", "#" + places.sensor_chart}}};
}

}  // namespace

// The steps come in the order to follow them: what happened, the wrong frames, the tool's log, the
// kernel log, the sensors. Which of them appear depends on the facts below and not on the lead
// failure alone.
std::vector<NextStep> next_steps(const Json& device, Verdict look, const StepPlaces& places) {
    const Failure failure = failure_of(device, look);
    if (failure == Failure::none) return {};
    std::vector<NextStep> steps{lead_step(failure, device)};
    // Also true for a device that hung or had scanner faults after wrong frames were counted. Its
    // lead step then speaks of the worse failure, and the kept frames are still pointed out.
    const bool wrong_pixels = failure == Failure::gpu_errors || count_at(field(device, "gpu_errors"), "frames") > 0;
    if (wrong_pixels) steps.push_back(frames_step(device, places));
    const bool failed = device_failed(device);
    const bool clean_frame = failure == Failure::clean_frame;
    // Points to the GPU or its driver as a possible cause, which is when the kernel log and the
    // sensors can help. An interrupted run without wrong pixels fails this test and gets its lead
    // step alone.
    const bool gpu = failed || wrong_pixels || clean_frame;
    // A setup failure and a scanner fault get the tool's log but neither the kernel log nor the
    // sensors. A device that hung with three wrong frames gets all five steps.
    if (gpu || failure == Failure::not_tested || failure == Failure::scanner_fault) steps.push_back(log_step(device, places));
    if (gpu) {
        steps.push_back(kernel_log_step(failed, clean_frame, device, places.start_utc));
        steps.push_back(sensors_step(places));
    }
    return steps;
}

}  // namespace artifact_scan
