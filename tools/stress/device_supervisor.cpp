// SPDX-License-Identifier: MIT
// The supervisor's loop: every device in a process of its own, watched until
// each has a verdict, whatever the GPU does.

#include "stress/device_supervisor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "kiv/log_mgr.h"
#include "platform/stop_signals.h"
#include "stress/device_feed.h"
#include "outcome/live_status.h"

namespace artifact_scan {

namespace {

using Clock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// How long the loop waits for messages before it looks at the clocks: the
// progress bars' redraw rate.
constexpr auto watch_period = std::chrono::milliseconds(100);
// How long after the run is continued its devices are continued once more:
// longer than a device takes to see its supervisor stopped and stop too.
constexpr auto recontinue_delay = std::chrono::milliseconds(250);
// How long a killed process is given to end before it is left behind.
constexpr double kill_wait_seconds = 2;
// How long after a stop request a device may take to finish its frame.
constexpr double stop_grace_seconds = 10;
// How much of one device's channel a turn of the loop reads at most, so
// that a device that writes without end holds up neither the others nor
// the clocks.
constexpr std::size_t read_most = std::size_t{1} << 20;

// Starts the planned devices and polls them from one loop until each has ended. A poll applies the
// lines a device has sent to its outcome and live status, then looks for its exit, and otherwise
// holds its silence against the time limits. A device moves from starting through running and
// judged to ended, or jumps to ended when it fails; a failure is announced once. Ending reads the
// heat map back from the checkpoint folder, so that folder must outlast the loop.
double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// %g drops trailing zeros: 30.0 gives "30 s" and 2.5 gives "2.5 s".
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// One turn of the supervisor's loop: the time on the steady clock, in UTC,
// and on the watch clock the device's clocks are judged by.
struct Moment {
    Clock::time_point now;
    SystemClock::time_point utc;
    double watched = 0;
};

// The clock hangs are judged by: the steady clock with the spells this
// process did not run left out. SIGSTOP (Ctrl-Z, a suspended batch job)
// and a cgroup freezer stop the devices with their supervisor, yet the
// steady clock goes on, so that after such a spell every device would
// look hung. A spell shows as a gap between two turns of the loop far
// longer than its tick, or as a SIGCONT. A gap is a spell when longer
// than half the hang timeout, so that a spell counted in full can never
// make a hang by itself, that half kept between 0.5 s and 2 s (five and
// twenty ticks). A spell counts as one tick, never as nothing, so that a
// supervisor merely slow on every turn still sees its devices' time go
// by. A system suspend needs nothing: the steady clock stops with it.
class WatchClock {
public:
    WatchClock(Clock::time_point start, double hang_timeout_seconds)
        : last_(start), spell_seconds_(std::clamp(hang_timeout_seconds / 2, 0.5, 2.0)) {}

    // A turn of the loop at `now`; `continued` when a SIGCONT came since
    // the last. The length of the spell left out, or 0.
    double turn(Clock::time_point now, bool continued) {
        const double gap = seconds_between(last_, now);
        last_ = now;
        const bool spell = continued || gap > spell_seconds_;
        watched_ += spell ? std::min(gap, tick_seconds) : gap;
        return spell ? gap : 0;
    }
    double watched() const { return watched_; }

private:
    static constexpr double tick_seconds = std::chrono::duration<double>(watch_period).count();
    Clock::time_point last_;
    const double spell_seconds_;
    double watched_ = 0;
};

Clock::time_point seconds_before(Clock::time_point time, double seconds) {
    return time - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// ISO 8601 in UTC, to the millisecond: "2025-07-03T08:54:09.125Z".
std::string utc_text(SystemClock::time_point time) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

// One device under supervision. It fails closed: the device passes only
// on a final outcome, sent before it says it is done, that counts the
// frames its heartbeats did and covers its plan or its stop; a process
// that ends without one, or sends a line with the run's token that breaks
// the protocol, is crashed, and nothing it sends after that is believed.
//
// The times a failure gives are in the device's own time (the seconds of
// its heartbeats and events): the supervisor knows where that time starts
// on its own clock to within the fastest heartbeat's delivery, and knows
// the UTC of every moment it looks. Before the first frame they count from
// the process's start.
class Supervised {
public:
    Supervised(const SupervisedRun& run, const PlannedDevice& planned, DeviceOutcome& outcome,
               Clock::time_point run_start, const std::string& token)
        : run_(run), planned_(planned), outcome_(outcome), live_(run_start), channel_(token) {
        outcome_.id = planned.id;
        outcome_.renderer = planned.renderer;
        outcome_.device = planned.listed;
        outcome_.heatmap_path = planned.heatmap_path;
        outcome_.save_frames_folder = planned.save_frames_folder;
    }

    LiveStatus& live() { return live_; }
    bool ended() const { return phase_ == Phase::ended; }
    // Null before start(), and for good when the device could not be started.
    DeviceFeed* feed() { return feed_.get(); }

    void start(const DeviceJob& job, EvidenceFolder* evidence, const Moment& at) {
        checkpoint_folder_ = job.checkpoint_folder;
        several_ = job.several;
        asked_to_stop_ = job.stopped_by.has_value();
        std::string error;
        process_start_ = at.now;
        last_progress_ = at.watched;
        if (!planned_.problem.empty()) {
            // Known before it starts (no GPU where GPUs were asked for, a
            // listing that hung): the stream says so as for a device whose
            // setup failed, or a monitor waits for a start that never comes.
            if (run_.events != nullptr) run_.events->start_failed(planned_.id, planned_.renderer, planned_.problem);
            not_started(planned_.problem);
            finish(at);
            return;
        }
        if (run_.module != nullptr)
            feed_ = start_device_thread(job, *run_.module, *run_.make_setup, run_.log, evidence);
        else
            feed_ = start_device_process(job, error);
        if (!feed_) {
            not_started("cannot start its process: " + error);
            finish(at);
        }
    }

    // Takes in what the device sent, then judges the clocks. True when its
    // state changed in a way the metrics should show at once.
    bool poll(const Moment& at, std::optional<double> stop_at, bool stop_now, const std::string& write_failure) {
        if (phase_ == Phase::ended) return false;
        changed_ = false;
        write_failure_ = write_failure;
        take_in(at);
        if (stop_at && !stop_forwarded_) {
            feed_->request_stop(run_.stop.signal_number());
            stop_forwarded_ = asked_to_stop_ = true;
        }
        if (const auto exit = feed_->wait(std::chrono::milliseconds(0))) {
            // What it sent before it ended is still in the pipe.
            while (take_in(at)) {
            }
            ended_with(*exit, at);
        } else if (killed_) {
            // A process stuck in the kernel may not die; it is left behind.
            if (at.watched - *killed_ > kill_wait_seconds) finish(at);
        } else if (stop_now) {
            cut_short(at);
        } else {
            watch_the_clocks(at, stop_at);
        }
        return changed_;
    }

private:
    enum class Phase { starting, running, judged, ended };

    // Reads one helping from the channel and applies its messages; true
    // while there may be more to read.
    bool take_in(const Moment& at) {
        if (output_closed_ || distrusted_) return false;
        std::string bytes;
        output_closed_ = !feed_->read(bytes, read_most);
        std::string error;
        if (!channel_.take(bytes, [&](std::string_view line) { return apply(line, at); }, error))
            broke_protocol(at, error);
        return !output_closed_ && !distrusted_ && bytes.size() >= read_most;
    }

    // One message. False once the device is not to be believed.
    bool apply(std::string_view line, const Moment& at) {
        const std::size_t space = line.find(' ');
        const std::string kind(line.substr(0, space));
        const std::string_view payload = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        // Teardown may still log; everything else was said before `judged`.
        if (phase_ == Phase::judged && kind != message::log && kind != message::event)
            return broke_protocol(at, "it sent '" + kind + "' after its final outcome");
        std::string error;
        if (kind == message::frame) return take_frame(payload, at);
        if (kind == message::outcome) return take_outcome(payload, at);
        if (kind == message::interval) return take_interval(payload, at);
        if (kind == message::event) return take_event(payload, at);
        if (kind == message::judged) return take_judged(at);
        if (kind == message::checkpoint) {
            checkpointed_ = true;
            return true;
        }
        if (kind == message::running) {
            if (phase_ != Phase::starting) return broke_protocol(at, "it said 'running' twice");
            phase_ = Phase::running;
            if (!is_device_failure(outcome_.end)) live_.set_state(DeviceState::running);
            changed_ = true;
            return true;
        }
        const nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
        if (kind == message::log) {
            if (!json.is_string()) return broke_protocol(at, "a log line that is not a JSON string");
            run_.log.write_forwarded(json.get<std::string>());
            return true;
        }
        if (kind == message::device) {
            kiv::DeviceInfo device;
            if (!read_device_info(json, device, error)) return broke_protocol(at, error);
            outcome_.device = device;
            live_.set_device(outcome_.device);
            return true;
        }
        if (kind == message::checkpoint_failed) {
            if (!json.is_string()) return broke_protocol(at, "a checkpoint failure that is not a JSON string");
            // An output of the run is lost: the run stops as when any fails.
            run_.failure.set("device " + outcome_.id + ": " + json.get<std::string>());
            return true;
        }
        if (kind == message::not_started) {
            if (!json.is_string()) return broke_protocol(at, "a reason it did not start that is not a JSON string");
            if (got_frame_) return broke_protocol(at, "it said it did not start after its first frame");
            not_started(json.get<std::string>());
            return true;
        }
        return broke_protocol(at, "a message of no known kind, '" + kind.substr(0, 40) + "'");
    }

    bool take_frame(std::string_view payload, const Moment& at) {
        Totals totals;
        double seconds = 0;
        if (!read_frame_message(payload, totals, seconds))
            return broke_protocol(at, "a heartbeat that is not five counts and a time");
        if (phase_ != Phase::running) return broke_protocol(at, "a heartbeat before 'running'");
        if (got_frame_ && (totals.frames < heartbeat_frames_ || seconds < last_frame_seconds_))
            return broke_protocol(at, "a heartbeat that goes back");
        if (run_.settings.frames && totals.frames > *run_.settings.frames)
            return broke_protocol(at, "a heartbeat past the planned frames");
        // Delivery only delays a heartbeat: the earliest start it implies
        // is the nearest to the truth.
        const Clock::time_point origin = seconds_before(at.now, seconds);
        if (!origin_ || origin < *origin_) origin_ = origin;
        if (!first_frame_) first_frame_ = at.watched;
        last_frame_seconds_ = seconds;
        last_frame_utc_ = utc_of(seconds, at);
        device_seconds_ = std::max(device_seconds_, seconds);
        heartbeat_frames_ = totals.frames;
        outcome_.frames_scanned = totals.frames;
        outcome_.elapsed_seconds = seconds;
        live_.publish(totals, seconds);
        last_progress_ = at.watched;
        got_frame_ = true;
        outcome_since_frame_ = false;
        return true;
    }

    bool take_outcome(std::string_view payload, const Moment& at) {
        const nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
        if (json.is_discarded()) return broke_protocol(at, "an outcome that does not parse");
        // How the device ended is the supervisor's to say: the device's word
        // counts for a failure it saw itself, and for the rest only in its
        // final outcome, once that is found sound.
        const RunEnd decided = outcome_.end;
        const int decided_signal = outcome_.stop_signal;
        const DeviceFailure decided_failure = outcome_.failure;
        const std::size_t most_evidence = planned_.save_frames_folder.empty() ? 0 : run_.settings.save_limit;
        std::string error;
        if (!read_outcome(json, most_evidence, outcome_, error)) return broke_protocol(at, error);
        reported_end_ = outcome_.end;
        reported_signal_ = outcome_.stop_signal;
        const DeviceFailure reported_failure = outcome_.failure;
        outcome_.end = decided;
        outcome_.stop_signal = decided_signal;
        outcome_.failure = decided_failure;
        device_seconds_ = std::max(device_seconds_, outcome_.elapsed_seconds);
        outcome_since_frame_ = true;
        if (is_device_failure(reported_end_) && !is_device_failure(outcome_.end)) {
            outcome_.end = reported_end_;
            outcome_.failure = reported_failure;
            add_failure_times(at);
            announce_failure();
        }
        live_.set_clean_frame(outcome_.clean_check.sha256, outcome_.clean_check.failed());
        return true;
    }

    bool take_interval(std::string_view payload, const Moment& at) {
        const std::size_t space = payload.find(' ');
        const std::string_view how = payload.substr(0, space);
        if (space == std::string_view::npos || (how != "add" && how != "replace"))
            return broke_protocol(at, "an interval neither added nor replacing");
        IntervalStats interval;
        std::string error;
        if (!read_interval(nlohmann::json::parse(payload.substr(space + 1), nullptr, false), interval, error))
            return broke_protocol(at, error);
        device_seconds_ = std::max(device_seconds_, interval.end_seconds);
        // The supervisor's copy of the series merges as the device's does.
        add_closed_interval(outcome_.intervals, {std::move(interval), how == "replace"});
        return true;
    }

    // An --events record goes into the run's stream as the device wrote it,
    // once it is one: a JSON object about this device, with its time.
    bool take_event(std::string_view payload, const Moment& at) {
        const nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
        const auto seconds = json.is_object() ? json.find("seconds") : json.end();
        const auto id = json.is_object() ? json.find("device_id") : json.end();
        if (!json.is_object() || seconds == json.end() || !seconds->is_number() ||
            !std::isfinite(seconds->get<double>()) || seconds->get<double>() < 0 || id == json.end() ||
            *id != planned_.id)
            return broke_protocol(at, "an event record that is not one of this device's");
        device_seconds_ = std::max(device_seconds_, seconds->get<double>());
        if (run_.events != nullptr) run_.events->write_forwarded(std::string(payload));
        return true;
    }

    bool take_judged(const Moment& at) {
        if (const std::string problem = final_outcome_problem(); !problem.empty()) {
            crash(at, problem);
            return false;
        }
        phase_ = Phase::judged;
        final_outcome_ = true;
        // Sound: its own ending stands, unless it failed.
        if (!is_device_failure(outcome_.end)) {
            outcome_.end = reported_end_;
            outcome_.stop_signal = reported_signal_;
        }
        // Taking the device down gets a hang timeout of its own.
        last_progress_ = at.watched;
        return true;
    }

    // Why the outcome the device holds is not a final one it may pass on,
    // or nothing.
    std::string final_outcome_problem() const {
        const StressSettings& settings = run_.settings;
        if (!got_frame_ || !outcome_since_frame_) return "it ended without its final outcome";
        const std::string frames = std::to_string(outcome_.frames_scanned);
        if (outcome_.frames_scanned != heartbeat_frames_)
            return "its final outcome has " + frames + " frames, its heartbeats " + std::to_string(heartbeat_frames_);
        switch (reported_end_) {
            case RunEnd::completed: {
                // One whose clean frame never read back the same twice has no
                // frame to judge, and ends after the reference frame.
                if (outcome_.clean_check.never_agreed()) return {};
                const bool all_frames = settings.frames && outcome_.frames_scanned >= *settings.frames;
                const bool all_time = settings.duration_seconds && outcome_.elapsed_seconds >= *settings.duration_seconds;
                if (all_frames || all_time) return {};
                return settings.frames ? "its final outcome has " + frames + " of " + std::to_string(*settings.frames) +
                                             " frames and it was not asked to stop"
                                       : "its final outcome ends at " + seconds_text(outcome_.elapsed_seconds) + " of " +
                                             seconds_text(*settings.duration_seconds) + " and it was not asked to stop";
            }
            case RunEnd::interrupted:
                return asked_to_stop_ ? std::string() : "its final outcome says it was stopped, and it was not asked to";
            case RunEnd::not_started: return "its final outcome says it did not start, after " + frames + " frames";
            case RunEnd::write_failed:
            case RunEnd::hung:
            case RunEnd::crashed:
            case RunEnd::lost: break;
        }
        return {};
    }

    void not_started(const std::string& error) {
        outcome_.end = RunEnd::not_started;
        outcome_.start_error = error;
        live_.set_problem(error);
        // Remembered apart from the ending, so that a non-zero exit status afterwards is not taken
        // for a crash.
        not_started_ = true;
    }

    void watch_the_clocks(const Moment& at, std::optional<double> stop_at) {
        const StressSettings& settings = run_.settings;
        const double timeout = settings.hang_timeout_seconds;
        if (at.watched - last_progress_ > timeout) {
            hang(at, "no frame for " + seconds_text(timeout));
            return;
        }
        // The plan counts from the first frame: setup has the hang timeout
        // above, and so has teardown, from `judged`.
        if (settings.duration_seconds && first_frame_ && phase_ != Phase::judged &&
            at.watched - *first_frame_ > *settings.duration_seconds + timeout) {
            hang(at, "still running " + seconds_text(timeout) + " after the planned time");
            return;
        }
        const double grace = std::min(stop_grace_seconds, timeout);
        if (stop_at && phase_ != Phase::judged && at.watched - *stop_at > grace)
            hang(at, "did not finish its frame within " + seconds_text(grace) + " of the stop request");
    }

    // A moment of the device's own time in UTC.
    SystemClock::time_point utc_of(double device_seconds, const Moment& at) const {
        if (!origin_) return at.utc;
        const Clock::time_point then =
            *origin_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(device_seconds));
        return at.utc - std::chrono::duration_cast<SystemClock::duration>(at.now - then);
    }

    // The device's own time now: from its frames' start, or before its
    // first frame from its process's start; never before a time it sent.
    double device_seconds_now(const Moment& at) const {
        const double since = seconds_between(origin_ ? *origin_ : process_start_, at.now);
        return std::max(since, device_seconds_);
    }

    // Where the device was, and when, as the supervisor sees it now.
    void place_failure(const Moment& at) {
        DeviceFailure& failure = outcome_.failure;
        failure.starting = !got_frame_;
        failure.teardown = phase_ == Phase::judged;
        failure.frame = !got_frame_ || failure.teardown ? outcome_.frames_scanned : outcome_.frames_scanned + 1;
        failure.seconds = device_seconds_now(at);
        failure.detected_utc = utc_text(at.utc);
        add_failure_times(at);
    }

    // The times a failure the device saw itself lacks: its last frame, and
    // the UTC of when it saw it.
    void add_failure_times(const Moment& at) {
        DeviceFailure& failure = outcome_.failure;
        if (got_frame_ && !failure.last_frame_seconds) failure.last_frame_seconds = last_frame_seconds_;
        if (got_frame_ && failure.last_frame_utc.empty()) failure.last_frame_utc = utc_text(last_frame_utc_);
        if (failure.detected_utc.empty()) failure.detected_utc = utc_text(utc_of(failure.seconds, at));
        device_seconds_ = std::max(device_seconds_, failure.seconds);
    }

    void hang(const Moment& at, const std::string& detail) {
        fail(at, RunEnd::hung, detail);
        feed_->kill();
        killed_ = at.watched;
    }

    void crash(const Moment& at, const std::string& detail) {
        fail(at, RunEnd::crashed, detail);
        distrusted_ = true;
        feed_->kill();
        killed_ = at.watched;
    }

    // A line with the token that is not the protocol: the device is crashed,
    // and nothing more it sends is read. False, for apply().
    bool broke_protocol(const Moment& at, const std::string& what) {
        crash(at, "it broke the protocol: " + what);
        return false;
    }

    void fail(const Moment& at, RunEnd end, const std::string& detail) {
        if (is_device_failure(outcome_.end)) return;
        outcome_.end = end;
        place_failure(at);
        outcome_.failure.detail = detail;
        announce_failure();
    }

    // Asked twice to stop: what is known now is the verdict.
    void cut_short(const Moment& at) {
        // One that has judged its last frame keeps its ending.
        if (!is_device_failure(outcome_.end) && outcome_.end != RunEnd::not_started && phase_ != Phase::judged) {
            outcome_.end = RunEnd::interrupted;
            outcome_.stop_signal = run_.stop.signal_number();
        }
        feed_->kill();
        killed_ = at.watched;
    }

    void ended_with(const ChildExit& exit, const Moment& at) {
        if (!is_device_failure(outcome_.end)) {
            const std::string status = "exit status " + std::to_string(exit.code);
            if (exit.by_signal && !killed_)
                fail(at, RunEnd::crashed, signal_name(exit.code));
            else if (not_started_ || killed_) {
                // Not started, whatever its status; or cut short, and said so.
            } else if (!final_outcome_)
                fail(at, RunEnd::crashed,
                     exit.code == 0 ? "it ended without its final outcome"
                                    : "it ended with " + status + " without its final outcome");
            else if (exit.code != 0)
                fail(at, RunEnd::crashed, status);
        }
        finish(at);
    }

    void announce_failure() {
        // More than one path can lead here for the same device, for instance a lost GPU whose
        // teardown then hangs; one failure gives one log line and one event.
        if (announced_) return;
        announced_ = true;
        changed_ = true;
        const std::string text = failure_text(outcome_);
        live_.set_problem(text);
        live_.set_state(ended_state(outcome_.end));
        log_line(kiv::LogLevel::error, "device " + outcome_.id + " " + text);
        if (run_.events != nullptr) run_.events->device_failed(outcome_);
    }

    // Everything the device left: the verdict's line and event, and the heat
    // map from its last checkpoint.
    void finish(const Moment& at) {
        // Nothing passes without a final outcome found sound.
        if (outcome_.end == RunEnd::completed && !final_outcome_)
            fail(at, RunEnd::crashed, "it ended without its final outcome");
        phase_ = Phase::ended;
        changed_ = true;
        // Stopped because an output failed: that is how it ended.
        if (outcome_.end == RunEnd::interrupted && outcome_.stop_signal == 0 && !write_failure_.empty()) {
            outcome_.end = RunEnd::write_failed;
            outcome_.write_error = write_failure_;
        }
        if (is_device_failure(outcome_.end)) close_partial_interval();
        load_checkpoint();
        if (several_) kiv::set_thread_log_context(outcome_.id);
        const int verdict = verdict_status(outcome_);
        if (outcome_.end != RunEnd::not_started) {
            log_line(kiv::LogLevel::info, "finished: " + std::to_string(outcome_.frames_scanned) + " frames, " +
                                              run_end_name(outcome_.end) + ", " + verdict_text(outcome_) +
                                              " (exit status " + std::to_string(verdict) + ")");
            // The last record of the device, after every other in time too.
            const double seconds = std::max(outcome_.elapsed_seconds, device_seconds_);
            if (run_.events != nullptr) run_.events->end(seconds, outcome_, verdict);
        }
        if (several_) kiv::set_thread_log_context("");
        live_.publish(outcome_.totals(), outcome_.elapsed_seconds, false);
        live_.set_state(ended_state(outcome_.end));
    }

    // A device that hangs, crashes or is lost closes no last interval: the
    // frames it judged after the last one it closed, up to its last
    // heartbeat, become a final partial interval, so the series (and the
    // page's charts) hold every frame drawn before the failure.
    void close_partial_interval() {
        const LiveStatus::Snapshot last = live_.snapshot();
        Totals closed;
        double closed_end = 0;
        for (const IntervalStats& interval : outcome_.intervals.points()) {
            closed.frames += interval.added.frames;
            closed.gpu_error_frames += interval.added.gpu_error_frames;
            closed.gpu_error_pixels += interval.added.gpu_error_pixels;
            closed.injected_frames += interval.added.injected_frames;
            closed.scanner_faults += interval.added.scanner_faults;
            closed_end = interval.end_seconds;
        }
        if (!got_frame_ || last.device_seconds <= closed_end || last.totals.frames <= closed.frames) return;
        IntervalStats partial;
        partial.end_seconds = last.device_seconds;
        partial.seconds = last.device_seconds - closed_end;
        partial.added = last.totals.minus(closed);
        // No sensor was read at its end; they stand as last read.
        if (!outcome_.intervals.empty()) partial.sensors = outcome_.intervals.back().sensors;
        outcome_.intervals.push_back(partial);
    }

    void load_checkpoint() {
        const StressSettings& settings = run_.settings;
        if (checkpoint_folder_.empty() || (planned_.heatmap_path.empty() && settings.html_path.empty())) return;
        const std::size_t pixels = std::size_t{settings.width} * settings.height;
        std::vector<kiv::vec4u8> clean(pixels);
        std::vector<std::uint32_t> counts(2 * pixels);
        std::string reason;
        // Without a checkpoint said written there is no heat map to lose;
        // with one, a checkpoint that cannot be read is a lost output.
        const auto unreadable = [&](const std::string& file) {
            if (checkpointed_)
                run_.failure.set("device " + outcome_.id + ": cannot read its checkpoint " + file + ": " + reason);
        };
        const std::string clean_file = clean_frame_file(checkpoint_folder_);
        const std::string counts_file = heat_counts_file(checkpoint_folder_);
        if (!read_regular_file(clean_file, clean.data(), clean.size() * sizeof(kiv::vec4u8), reason)) {
            unreadable(clean_file);
            return;
        }
        outcome_.clean_frame = RgbaImage{settings.width, settings.height, std::move(clean)};
        if (!read_regular_file(counts_file, counts.data(), counts.size() * sizeof(std::uint32_t), reason)) {
            counts.clear();
            unreadable(counts_file);
        }
        outcome_.heat_map.emplace(settings.width, settings.height, std::move(counts));
    }

    const SupervisedRun& run_;
    const PlannedDevice& planned_;
    DeviceOutcome& outcome_;
    LiveStatus live_;
    ChannelReader channel_;
    std::unique_ptr<DeviceFeed> feed_;
    std::string checkpoint_folder_;
    std::string write_failure_;  // the output whose failure stops the run, if one did
    Phase phase_ = Phase::starting;
    Clock::time_point process_start_;
    // Where the device's own time starts on this process's clock, once a
    // heartbeat has said.
    std::optional<Clock::time_point> origin_;
    // On the watch clock.
    double last_progress_ = 0;
    std::optional<double> first_frame_;
    std::optional<double> killed_;
    // Its last completed frame, in its own time and in UTC.
    double last_frame_seconds_ = 0;
    SystemClock::time_point last_frame_utc_;
    double device_seconds_ = 0;  // the latest of its own times it has sent
    std::uint64_t heartbeat_frames_ = 0;  // the frames its last heartbeat counted
    RunEnd reported_end_ = RunEnd::completed;
    int reported_signal_ = 0;
    bool several_ = false;
    bool checkpointed_ = false;  // it said a checkpoint was written
    bool output_closed_ = false;
    bool distrusted_ = false;
    bool got_frame_ = false;
    bool outcome_since_frame_ = false;
    bool final_outcome_ = false;
    bool not_started_ = false;
    bool asked_to_stop_ = false;
    bool stop_forwarded_ = false;
    bool announced_ = false;
    // Reset by each poll and returned by it, so that the metrics are refreshed at once.
    bool changed_ = false;
};

// Job control for the loop's lifetime.
struct FollowedJobControl {
    FollowedJobControl() { follow_job_control(); }
    ~FollowedJobControl() { release_job_control(); }
    FollowedJobControl(const FollowedJobControl&) = delete;
    FollowedJobControl& operator=(const FollowedJobControl&) = delete;
};

}  // namespace

std::unique_ptr<CheckpointFolders> CheckpointFolders::make(const StressSettings& settings, std::size_t devices,
                                                          std::string& error) {
    static constexpr const char* prefix = "artifact-scan-";
    std::unique_ptr<CheckpointFolders> made(new CheckpointFolders);
    made->left_behind_ = remove_abandoned_folders(prefix);
    if (settings.heatmap_path.empty() && settings.html_path.empty()) return made;
    std::string reason;
    if (!make_private_folder(prefix, made->root_, reason)) {
        error = "cannot keep the heat map's checkpoints: " + reason;
        return nullptr;
    }
    for (std::size_t index = 0; index < devices; ++index) {
        std::error_code failure;
        const std::string folder = made->device_folder(index);
        // This user's alone, like the folder it is in, whatever the umask.
        const bool made_here = std::filesystem::create_directory(folder, failure);
        if (made_here) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, failure);
        if (!made_here || failure) {
            error = "cannot keep the heat map's checkpoints: cannot make " + folder + ": " +
                    (failure ? failure.message() : std::string("it is there already"));
            return nullptr;
        }
    }
    return made;
}

CheckpointFolders::~CheckpointFolders() { remove_private_folder(root_); }

std::string CheckpointFolders::device_folder(std::size_t index) const {
    if (root_.path.empty()) return {};
    return (std::filesystem::path(root_.path) / std::to_string(index)).string();
}

void supervise_devices(const SupervisedRun& run, const std::vector<PlannedDevice>& devices,
                       const std::vector<EvidenceFolder*>& evidence, Progress& progress,
                       std::optional<MetricsOutput> metrics, std::vector<DeviceOutcome>& outcomes) {
    const FollowedJobControl job_control;
    if (run.checkpoints != nullptr)
        for (const std::string& left : run.checkpoints->left_behind())
            log_line(kiv::LogLevel::warning, "a killed run's checkpoint folder cannot be removed: " + left);
    const std::string token = fresh_token();
    const auto run_start = Clock::now();
    WatchClock watch(run_start, run.settings.hang_timeout_seconds);
    const auto moment = [&watch] { return Moment{Clock::now(), SystemClock::now(), watch.watched()}; };
    std::vector<std::unique_ptr<Supervised>> supervised;
    std::vector<MonitoredDevice> monitored;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        supervised.push_back(std::make_unique<Supervised>(run, devices[index], outcomes[index], run_start, token));
        monitored.push_back({devices[index].id, &supervised.back()->live()});
    }
    RunMonitor monitor(run.settings, std::move(monitored), progress, std::move(metrics), run.failure);
    for (std::size_t index = 0; index < devices.size(); ++index) {
        DeviceJob job{run.settings, devices[index], run.identity, devices.size() > 1, {}, std::nullopt, token};
        if (run.checkpoints != nullptr) job.checkpoint_folder = run.checkpoints->device_folder(index);
        if (run.stop.requested()) job.stopped_by = run.stop.signal_number();
        supervised[index]->start(job, evidence[index], moment());
    }
    std::optional<double> stop_at;  // on the watch clock
    // The first look comes at once: a stop requested before the start is
    // passed on before the first frame.
    bool first_look = true;
    bool told_quitting = false;
    // When the devices are continued once more; never, until a spell.
    Clock::time_point continue_again_at = Clock::time_point::max();
    for (;;) {
        std::vector<ChildProcess*> processes;
        bool all_ended = true;
        for (const auto& device : supervised) {
            all_ended = all_ended && device->ended();
            if (!device->ended() && device->feed() != nullptr) processes.push_back(device->feed()->process());
        }
        if (all_ended) break;
        if (!first_look) ChildProcess::wait_for_output(processes, watch_period);
        first_look = false;
        if (const double spell = watch.turn(Clock::now(), was_continued()); spell > 0) {
            log_line(kiv::LogLevel::info, "the run did not run for " + seconds_text(std::round(spell * 10) / 10) +
                                              " (stopped or frozen); no device's clocks counted it");
            continue_again_at = Clock::now() + recontinue_delay;
        }
        // A device that stopped itself with this process just as it was
        // continued has missed the SIGCONT that continued the run.
        if (Clock::now() >= continue_again_at) {
            continue_children();
            continue_again_at = Clock::time_point::max();
        }
        const Moment at = moment();
        // A failed output ends the run as a stop does.
        std::string write_failure = run.failure.message();
        if (write_failure.empty() && run.events != nullptr && run.events->failed()) write_failure = run.events->error();
        if (write_failure.empty() && run.log.write_failed()) write_failure = run.log.write_error();
        if ((run.stop.requested() || !write_failure.empty()) && !stop_at) {
            stop_at = at.watched;
            if (run.stop.signal_number() != 0)
                std::fprintf(stderr, "\nartifact-scan: %s: stopping after the current frame; again to quit now\n",
                             stop_signal_name(run.stop.signal_number()));
        }
        if (run.stop.repeated() && !told_quitting) {
            told_quitting = true;
            std::fprintf(stderr, "artifact-scan: quitting now; writing what the devices reported so far\n");
        }
        bool changed = false;
        for (const auto& device : supervised)
            changed = device->poll(at, stop_at, run.stop.repeated(), write_failure) || changed;
        monitor.show(false, changed);
    }
    // Devices of one kind must have drawn the same clean frame; which of
    // them did not is known only once all have ended.
    compare_clean_frames_of_a_kind(outcomes);
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const CleanFrameCheck& check = outcomes[index].clean_check;
        supervised[index]->live().set_clean_frame(check.sha256, check.failed());
        if (check.peers && !check.peers->agrees)
            log_line(kiv::LogLevel::warning, "device " + outcomes[index].id + ": GPU error in this run: " +
                                                 peer_text(*check.peers) + "; its sha256 " + check.sha256);
    }
    monitor.show(true);
}

}  // namespace artifact_scan
