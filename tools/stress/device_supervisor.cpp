// SPDX-License-Identifier: MIT
// The supervisor's loop: every device in a process of its own, watched until
// each has a verdict, whatever the GPU does.

#include "stress/device_supervisor.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "kiv/log_mgr.h"
#include "platform/stop_signals.h"
#include "stress/device_feed.h"
#include "outcome/live_status.h"

namespace artifact_scan {

namespace {

using Clock = std::chrono::steady_clock;

// How long the loop waits for messages before it looks at the clocks: the
// progress bars' redraw rate.
constexpr auto watch_period = std::chrono::milliseconds(100);
// How long a killed process is given to end before it is left behind.
constexpr auto kill_wait = std::chrono::seconds(2);
// How long after a stop request a device may take to finish its frame.
constexpr double stop_grace_seconds = 10;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// A private folder for the devices' checkpoints, removed at the end.
struct CheckpointRoot {
    std::filesystem::path path;
    CheckpointRoot() {
        std::random_device random;
        std::error_code error;
        const auto temporary = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; attempt < 8 && path.empty(); ++attempt) {
            auto candidate = temporary / ("artifact-scan-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error)) path = candidate;
        }
    }
    ~CheckpointRoot() {
        std::error_code error;
        if (!path.empty()) std::filesystem::remove_all(path, error);
    }
};

template <typename T>
std::vector<T> read_file(const std::string& path, std::size_t count) {
    std::vector<T> values(count);
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(T))) ||
        file.peek() != std::char_traits<char>::eof())
        return {};
    return values;
}

class Supervised {
public:
    Supervised(const SupervisedRun& run, const PlannedDevice& planned, DeviceOutcome& outcome,
               Clock::time_point run_start)
        : run_(run), planned_(planned), outcome_(outcome), live_(run_start) {
        outcome_.id = planned.id;
        outcome_.renderer = planned.renderer;
        outcome_.device = planned.listed;
        outcome_.heatmap_path = planned.heatmap_path;
        outcome_.save_frames_folder = planned.save_frames_folder;
    }

    LiveStatus& live() { return live_; }
    bool ended() const { return phase_ == Phase::ended; }
    DeviceFeed* feed() { return feed_.get(); }

    void start(const DeviceJob& job, EvidenceFolder* evidence) {
        checkpoint_folder_ = job.checkpoint_folder;
        several_ = job.several;
        std::string error;
        started_ = last_progress_ = Clock::now();
        if (!planned_.problem.empty()) {
            not_started(planned_.problem);
            finish();
            return;
        }
        if (run_.module != nullptr)
            feed_ = start_device_thread(job, *run_.module, *run_.make_setup, run_.log, evidence);
        else
            feed_ = start_device_process(job, error);
        if (!feed_) {
            not_started("cannot start its process: " + error);
            finish();
        }
    }

    // Takes in what the device sent, then judges the clocks. True when its
    // state changed in a way the metrics should show at once.
    bool poll(Clock::time_point now, std::optional<Clock::time_point> stop_at, bool stop_now,
              const std::string& write_failure) {
        if (phase_ == Phase::ended) return false;
        changed_ = false;
        write_failure_ = write_failure;
        take_in(now);
        if (stop_at && !stop_forwarded_) {
            feed_->request_stop(run_.stop.signal_number());
            stop_forwarded_ = true;
        }
        if (const auto exit = feed_->wait(std::chrono::milliseconds(0))) {
            // What it sent before it ended is still in the pipe.
            take_in(now);
            ended_with(*exit);
        } else if (killed_) {
            // A process stuck in the kernel may not die; it is left behind.
            if (now - *killed_ > kill_wait) finish();
        } else if (stop_now) {
            cut_short(now);
        } else {
            watch_the_clocks(now, stop_at);
        }
        return changed_;
    }

private:
    enum class Phase { starting, running, judged, ended };

    void take_in(Clock::time_point now) {
        if (output_closed_) return;
        output_closed_ = !feed_->read(buffer_);
        std::size_t begin = 0;
        for (std::size_t end; (end = buffer_.find('\n', begin)) != std::string::npos; begin = end + 1)
            apply(std::string_view(buffer_).substr(begin, end - begin), now);
        buffer_.erase(0, begin);
    }

    void apply(std::string_view line, Clock::time_point now) {
        const std::size_t space = line.find(' ');
        const std::string_view kind = line.substr(0, space);
        const std::string payload(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
        try {
            if (kind == message::log) {
                run_.log.write_forwarded(nlohmann::json::parse(payload).get<std::string>());
            } else if (kind == message::event) {
                if (run_.events != nullptr) run_.events->write_forwarded(payload);
            } else if (kind == message::frame) {
                Totals totals;
                double seconds = 0;
                if (!read_frame_message(payload, totals, seconds)) return;
                outcome_.frames_scanned = totals.frames;
                outcome_.elapsed_seconds = seconds;
                live_.publish(totals, seconds);
                last_progress_ = now;
                got_frame_ = true;
            } else if (kind == message::outcome) {
                read_outcome(nlohmann::json::parse(payload), outcome_);
                if (is_device_failure(outcome_.end)) announce_failure();
            } else if (kind == message::interval) {
                // The supervisor's copy of the series merges as the device's does.
                const std::size_t space = payload.find(' ');
                add_closed_interval(outcome_.intervals,
                                    {read_interval(nlohmann::json::parse(payload.substr(space + 1))),
                                     payload.compare(0, space, "replace") == 0});
            } else if (kind == message::device) {
                outcome_.device = read_device_info(nlohmann::json::parse(payload));
                live_.set_device(outcome_.device);
            } else if (kind == message::running) {
                phase_ = Phase::running;
                if (!is_device_failure(outcome_.end)) live_.set_state(DeviceState::running);
                changed_ = true;
            } else if (kind == message::judged) {
                phase_ = Phase::judged;
                // Taking the device down gets a hang timeout of its own.
                last_progress_ = now;
            } else if (kind == message::not_started) {
                not_started(nlohmann::json::parse(payload).get<std::string>());
            }
        } catch (const std::exception&) {
            // A line cut short by a crash, or not the protocol's: nothing to take from it.
        }
    }

    void not_started(const std::string& error) {
        outcome_.end = RunEnd::not_started;
        outcome_.start_error = error;
        live_.set_problem(error);
        not_started_ = true;
    }

    void watch_the_clocks(Clock::time_point now, std::optional<Clock::time_point> stop_at) {
        const StressSettings& settings = run_.settings;
        const double idle = seconds_between(last_progress_, now);
        if (idle > settings.hang_timeout_seconds) {
            hang(now, "no frame for " + seconds_text(settings.hang_timeout_seconds));
            return;
        }
        if (settings.duration_seconds &&
            seconds_between(started_, now) > *settings.duration_seconds + settings.hang_timeout_seconds) {
            hang(now, "still running " + seconds_text(settings.hang_timeout_seconds) + " after the planned time");
            return;
        }
        const double grace = std::min(stop_grace_seconds, settings.hang_timeout_seconds);
        if (stop_at && phase_ != Phase::judged && seconds_between(*stop_at, now) > grace)
            hang(now, "did not finish its frame within " + seconds_text(grace) + " of the stop request");
    }

    // Where the device was: the frame it was in, how far into its run.
    void place_failure(Clock::time_point now) {
        DeviceFailure& failure = outcome_.failure;
        failure.starting = !got_frame_;
        failure.teardown = phase_ == Phase::judged;
        failure.frame = !got_frame_ || failure.teardown ? outcome_.frames_scanned : outcome_.frames_scanned + 1;
        failure.seconds = got_frame_ ? outcome_.elapsed_seconds + seconds_between(last_progress_, now)
                                     : seconds_between(started_, now);
    }

    void hang(Clock::time_point now, const std::string& detail) {
        if (!is_device_failure(outcome_.end)) {
            outcome_.end = RunEnd::hung;
            place_failure(now);
            outcome_.failure.detail = detail;
            announce_failure();
        }
        feed_->kill();
        killed_ = now;
    }

    // Asked twice to stop: what is known now is the verdict.
    void cut_short(Clock::time_point now) {
        // One that has judged its last frame keeps its ending.
        if (!is_device_failure(outcome_.end) && outcome_.end != RunEnd::not_started && phase_ != Phase::judged) {
            outcome_.end = RunEnd::interrupted;
            outcome_.stop_signal = run_.stop.signal_number();
        }
        feed_->kill();
        killed_ = now;
    }

    void ended_with(const ChildExit& exit) {
        if (!killed_ && !is_device_failure(outcome_.end)) {
            const bool judged = phase_ == Phase::judged;
            std::string detail;
            if (exit.by_signal)
                detail = signal_name(exit.code);
            else if (exit.code != 0 && !not_started_)
                detail = "exit status " + std::to_string(exit.code);
            else if (!judged && !not_started_)
                detail = "it ended without a verdict";
            if (!detail.empty() && !(not_started_ && !exit.by_signal)) {
                outcome_.end = RunEnd::crashed;
                place_failure(Clock::now());
                outcome_.failure.detail = detail;
                announce_failure();
            }
        }
        finish();
    }

    void announce_failure() {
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
    void finish() {
        phase_ = Phase::ended;
        changed_ = true;
        // Stopped because an output failed: that is how it ended.
        if (outcome_.end == RunEnd::interrupted && outcome_.stop_signal == 0 && !write_failure_.empty()) {
            outcome_.end = RunEnd::write_failed;
            outcome_.write_error = write_failure_;
        }
        load_checkpoint();
        if (several_) kiv::set_thread_log_context(outcome_.id);
        const int verdict = verdict_status(outcome_);
        if (outcome_.end != RunEnd::not_started) {
            log_line(kiv::LogLevel::info, "finished: " + std::to_string(outcome_.frames_scanned) + " frames, " +
                                              run_end_name(outcome_.end) + ", " + verdict_text(outcome_) +
                                              " (exit status " + std::to_string(verdict) + ")");
            if (run_.events != nullptr) run_.events->end(outcome_.elapsed_seconds, outcome_, verdict);
        }
        if (several_) kiv::set_thread_log_context("");
        live_.publish(outcome_.totals(), outcome_.elapsed_seconds);
        live_.set_state(ended_state(outcome_.end));
    }

    void load_checkpoint() {
        const StressSettings& settings = run_.settings;
        if (checkpoint_folder_.empty() || (planned_.heatmap_path.empty() && settings.html_path.empty())) return;
        const std::size_t pixels = std::size_t{settings.width} * settings.height;
        auto clean = read_file<kiv::vec4u8>(clean_frame_file(checkpoint_folder_), pixels);
        if (clean.empty()) return;
        outcome_.clean_frame = RgbaImage{settings.width, settings.height, std::move(clean)};
        outcome_.heat_map.emplace(settings.width, settings.height,
                                  read_file<std::uint32_t>(heat_counts_file(checkpoint_folder_), 2 * pixels));
    }

    const SupervisedRun& run_;
    const PlannedDevice& planned_;
    DeviceOutcome& outcome_;
    LiveStatus live_;
    std::unique_ptr<DeviceFeed> feed_;
    std::string checkpoint_folder_;
    std::string write_failure_;  // the output whose failure stops the run, if one did
    std::string buffer_;
    Phase phase_ = Phase::starting;
    Clock::time_point started_;
    Clock::time_point last_progress_;
    std::optional<Clock::time_point> killed_;
    bool several_ = false;
    bool output_closed_ = false;
    bool got_frame_ = false;
    bool not_started_ = false;
    bool stop_forwarded_ = false;
    bool announced_ = false;
    bool changed_ = false;
};

}  // namespace

void supervise_devices(const SupervisedRun& run, const std::vector<PlannedDevice>& devices,
                       const std::vector<EvidenceFolder*>& evidence, Progress& progress,
                       std::optional<MetricsOutput> metrics, std::vector<DeviceOutcome>& outcomes) {
    const CheckpointRoot checkpoints;
    const auto run_start = Clock::now();
    std::vector<std::unique_ptr<Supervised>> supervised;
    std::vector<MonitoredDevice> monitored;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        supervised.push_back(std::make_unique<Supervised>(run, devices[index], outcomes[index], run_start));
        monitored.push_back({devices[index].id, &supervised.back()->live()});
    }
    RunMonitor monitor(run.settings, std::move(monitored), progress, std::move(metrics), run.failure);
    for (std::size_t index = 0; index < devices.size(); ++index) {
        DeviceJob job{run.settings, devices[index], run.identity, devices.size() > 1, {}, std::nullopt};
        if (!checkpoints.path.empty()) {
            const auto folder = checkpoints.path / std::to_string(index);
            std::error_code error;
            if (std::filesystem::create_directory(folder, error)) job.checkpoint_folder = folder.string();
        }
        if (run.stop.requested()) job.stopped_by = run.stop.signal_number();
        supervised[index]->start(job, evidence[index]);
    }
    std::optional<Clock::time_point> stop_at;
    // The first look comes at once: a stop requested before the start is
    // passed on before the first frame.
    bool first_look = true;
    bool told_quitting = false;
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
        const auto now = Clock::now();
        // A failed output ends the run as a stop does.
        std::string write_failure = run.failure.message();
        if (write_failure.empty() && run.events != nullptr && run.events->failed()) write_failure = run.events->error();
        if (write_failure.empty() && run.log.write_failed()) write_failure = run.log.write_error();
        if ((run.stop.requested() || !write_failure.empty()) && !stop_at) {
            stop_at = now;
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
            changed = device->poll(now, stop_at, run.stop.repeated(), write_failure) || changed;
        monitor.show(false, changed);
    }
    monitor.show(true);
}

}  // namespace artifact_scan
