// SPDX-License-Identifier: MIT
// A device's run told as line messages to the supervisor, with its checkpoints.

#include "stress/device_messages.h"

#include <cstdio>
#include <filesystem>

namespace artifact_scan {

namespace {

// Writes `bytes` to `path` through a temporary beside it, so the reader
// finds the last whole checkpoint, never half of one.
void write_file(const std::string& path, const void* bytes, std::size_t size) {
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    if (std::fclose(file) == 0 && written) {
        std::error_code error;
        std::filesystem::rename(temporary, path, error);
    }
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
        write_file(clean_frame_file(folder_), outcome.clean_frame.pixels.data(),
                   outcome.clean_frame.pixels.size() * sizeof(kiv::vec4u8));
        clean_frame_written_ = true;
    }
    send_outcome_if_changed(outcome);
    sender_.send(message::frame, frame_message(outcome.totals(), seconds));
}

void DeviceMessages::checkpoint(const DeviceOutcome& outcome) {
    if (!outcome.heat_map) return;
    const std::vector<std::uint32_t> hits = outcome.heat_map->counts();
    write_file(heat_counts_file(folder_), hits.data(), hits.size() * sizeof(std::uint32_t));
    sender_.send(message::checkpoint);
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
