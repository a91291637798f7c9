// SPDX-License-Identifier: MIT
// A device's own process under a supervised stress run: one device, its
// findings sent up the pipe as it goes.

#include "stress/device_process.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "common/plugin_loader.h"
#include "platform/child_process.h"
#include "platform/stop_signals.h"
#include "stress/device_messages.h"
#include "stress/device_session.h"

namespace artifact_scan {

namespace {

// Reads the supervisor's requests: "stop SIGNAL", or the end of stdin when
// the supervisor is gone; either stops the run after the current frame.
void listen_for_stop(StopRequest& stop) {
    std::string line;
    int signal_number = 0;
    while (std::getline(std::cin, line))
        if (line.rfind("stop", 0) == 0) {
            signal_number = std::atoi(line.c_str() + 4);
            break;
        }
    stop.request(signal_number);
}

}  // namespace

int run_device_process(const std::string& device_id) {
    end_with_the_parent();
    stop_with_the_parent();
    ignore_stop_signals();
    std::FILE* channel = take_parent_channel();
    if (channel == nullptr) return 2;
    DeviceJob job;
    std::string error;
    std::string job_text;
    // Even a job refused leaves the token, for the answer.
    bool job_read = false;
    if (!std::getline(std::cin, job_text))
        error = "no device job on stdin";
    else if ((job_read = read_job(job_text, job, error)) && job.device.id != device_id) {
        job_read = false;
        error = "the job is for device '" + job.device.id + "', not '" + device_id + "'";
    }
    MessageSender sender(job.token, [channel](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), channel);
        std::fflush(channel);
    });
    // Whatever the driver left to run at exit is not waited for: the
    // supervisor has everything once the channel is flushed.
    const auto end = [channel](int status) {
        std::fflush(channel);
        std::_Exit(status);
    };
    if (!job_read) {
        std::fprintf(stderr, "artifact-scan: %s %s: %s\n", device_process_mode, device_id.c_str(), error.c_str());
        // A supervisor reads the reason from the channel; without a token
        // there is none to answer.
        if (!job.token.empty())
            sender.send(message::not_started,
                        nlohmann::json(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        end(2);
    }
    const auto log = RunLog::install(std::nullopt, [&](const std::string& line) {
        sender.send(message::log, nlohmann::json(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    StopRequest stop;
    if (job.stopped_by) stop.request(*job.stopped_by);
    std::thread(listen_for_stop, std::ref(stop)).detach();

    DeviceMessages messages(sender, job.checkpoint_folder);
    const auto module = load_plugin(job.settings.plugin_path, error);
    std::optional<EvidenceFolder> evidence;
    if (module && !job.device.save_frames_folder.empty())
        evidence = EvidenceFolder::open(job.device.save_frames_folder, job.settings.save_limit, error);
    if (!module || (!job.device.save_frames_folder.empty() && !evidence)) {
        messages.not_started(error);
        end(2);
    }
    std::optional<EventLog> events;
    if (!job.settings.events_path.empty())
        events.emplace([&](const std::string& line) { sender.send(message::event, line); },
                       job.settings.event_findings);
    const RunFailure failure;
    const DeviceSource source;
    const SharedRun shared{job.settings, job.identity, *module, source.make, *log, events ? &*events : nullptr,
                           stop, failure, job.several};
    DeviceOutcome outcome;
    drive_device(shared, job.device, evidence ? &*evidence : nullptr, outcome, messages);
    RunLog::uninstall();
    end(0);
    return 0;
}

}  // namespace artifact_scan
