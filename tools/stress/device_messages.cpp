// SPDX-License-Identifier: MIT
// A device's run told as line messages to the supervisor, with its checkpoints.

#include "stress/device_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/system_calls.h"

namespace artifact_scan {

namespace {

// Writes `bytes` to `path` through a temporary beside it, so the reader
// finds the last whole checkpoint, never half of one. The temporary is made
// new, for this user alone, and never through a link: the folder is
// private, and this holds even if something got in. False with the reason.
bool write_file(const std::string& path, const void* bytes, std::size_t size, std::string& reason) {
    const std::string temporary = path + ".part";
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    std::FILE* file = open_private_file(temporary, reason);
    if (file == nullptr) {
        reason = temporary + ": " + reason;
        return false;
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    const int write_failure = errno;
    if (std::fclose(file) != 0 || !written) {
        reason = temporary + ": " + std::strerror(written ? errno : write_failure);
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    // A rename replaces the name itself, never what a link there leads to.
    std::error_code renamed;
    std::filesystem::rename(temporary, path, renamed);
    if (renamed) {
        reason = path + ": " + renamed.message();
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

// Everything but the frame count and the time that the outcome holds, as
// a few numbers: when they are as last sent, the heartbeat says the rest.
std::string outcome_mark(const DeviceOutcome& outcome) {
    char text[400];
    const auto u = [](auto value) { return static_cast<unsigned long long>(value); };
    std::snprintf(text, sizeof text, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %d %zu %d %zu",
                  u(outcome.gpu_errors.frames), u(outcome.gpu_errors.pixels), u(outcome.injected.frames),
                  u(outcome.injected.pixels), u(outcome.scanner_faults.count), u(outcome.sync.frames_with_artifacts),
                  u(outcome.sync.total_artifacts), u(outcome.sync.expected_frames), u(outcome.sync.expected_total),
                  u(outcome.async.frames_with_artifacts), u(outcome.async.expected_frames),
                  u(outcome.async.expected_total), static_cast<int>(outcome.end), outcome.evidence.size(),
                  outcome.async_log_lines, outcome.write_error.size());
    return text;
}

}  // namespace

void MessageSender::send(const char* kind, const std::string& payload) {
    const std::string line = message_line(token_, kind, payload);
    const std::lock_guard lock(mutex_);
    put_(line);
}

void DeviceMessages::device_made(const kiv::DeviceInfo& device) {
    sender_.send(message::device, device_info_json(device).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void DeviceMessages::running() { sender_.send(message::running); }

void DeviceMessages::send_outcome_if_changed(const DeviceOutcome& outcome) {
    std::string mark = outcome_mark(outcome);
    if (mark == last_mark_) return;
    last_mark_ = std::move(mark);
    sender_.send(message::outcome, outcome_json(outcome, evidence_sent_)
                                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    evidence_sent_ = outcome.evidence.size();
}

void DeviceMessages::frame_done(const DeviceOutcome& outcome, double seconds) {
    // The clean frame is known from the reference on; the heat map is
    // drawn over it.
    if (!clean_frame_written_ && outcome.heat_map && !outcome.clean_frame.pixels.empty()) {
        write_checkpoint(clean_frame_file(folder_), outcome.clean_frame.pixels.data(),
                         outcome.clean_frame.pixels.size() * sizeof(kiv::vec4u8));
        clean_frame_written_ = true;
    }
    send_outcome_if_changed(outcome);
    sender_.send(message::frame, frame_message(outcome.totals(), seconds));
}

void DeviceMessages::checkpoint(const DeviceOutcome& outcome) {
    if (!outcome.heat_map) return;
    const std::vector<std::uint32_t> hits = outcome.heat_map->counts();
    if (write_checkpoint(heat_counts_file(folder_), hits.data(), hits.size() * sizeof(std::uint32_t)))
        sender_.send(message::checkpoint);
}

bool DeviceMessages::write_checkpoint(const std::string& path, const void* bytes, std::size_t size) {
    if (checkpoint_failed_) return false;
    std::string reason;
    if (folder_.empty()) reason = "no folder for them was made";
    else if (write_file(path, bytes, size, reason)) return true;
    // Once: the supervisor stops the run at the first.
    checkpoint_failed_ = true;
    sender_.send(message::checkpoint_failed,
                 nlohmann::json("cannot write the heat map's checkpoint: " + reason)
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return false;
}

void DeviceMessages::interval_closed(const DeviceOutcome& outcome, const ClosedInterval& closed) {
    send_outcome_if_changed(outcome);
    sender_.send(message::interval,
                 std::string(closed.replaces_last ? "replace " : "add ") + interval_json(closed.stats).dump());
    checkpoint(outcome);
}

void DeviceMessages::judged(const DeviceOutcome& outcome) {
    last_mark_.clear();
    send_outcome_if_changed(outcome);
    checkpoint(outcome);
    sender_.send(message::judged);
}

void DeviceMessages::not_started(const std::string& error) {
    sender_.send(message::not_started, nlohmann::json(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace artifact_scan
