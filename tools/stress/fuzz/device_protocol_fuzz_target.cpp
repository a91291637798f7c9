// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the supervisor's side of the device protocol, as
// a device's channel would carry them: the channel reader cuts them into
// messages, and each message goes to the reader of its kind the way the
// supervisor hands it on. Every reader must either refuse with a reason
// and change nothing, or give values within the bounds the supervisor
// relies on; anything else (a crash, a hang, a sanitizer report, memory
// that grows with the input) is a bug.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "stress/device_protocol.h"

namespace {

using artifact_scan::DeviceOutcome;
using artifact_scan::IntervalStats;
using artifact_scan::Totals;

// The token the corpus's lines start with; the fuzzer's dictionary has it.
constexpr const char* token = "0123456789abcdef0123456789abcdef";

void require(bool condition) {
    if (!condition) std::abort();
}

bool one_line(const std::string& text) { return !text.empty() && text.find('\n') == std::string::npos; }

// As many evidence entries as a run that keeps frames may send.
constexpr std::size_t most_evidence = 20;

void take_message(std::string_view message) {
    require(message.find('\n') == std::string_view::npos && message.size() <= artifact_scan::longest_line);
    const std::size_t space = message.find(' ');
    const std::string_view kind = message.substr(0, space);
    const std::string_view payload = space == std::string_view::npos ? std::string_view() : message.substr(space + 1);
    std::string error;
    if (kind == artifact_scan::message::frame) {
        Totals totals;
        double seconds = -1;
        if (artifact_scan::read_frame_message(payload, totals, seconds)) require(std::isfinite(seconds) && seconds >= 0);
        return;
    }
    if (kind == artifact_scan::message::interval) {
        const std::size_t after_how = payload.find(' ');
        if (after_how == std::string_view::npos) return;
        IntervalStats interval;
        const auto json = nlohmann::json::parse(payload.substr(after_how + 1), nullptr, false);
        if (artifact_scan::read_interval(json, interval, error))
            require(std::isfinite(interval.end_seconds) && interval.end_seconds >= 0 && interval.seconds > 0 &&
                    std::isfinite(interval.seconds));
        else
            require(one_line(error));
        return;
    }
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (kind == artifact_scan::message::outcome) {
        DeviceOutcome outcome;
        const std::string before = artifact_scan::outcome_json(outcome).dump();
        if (artifact_scan::read_outcome(json, most_evidence, outcome, error)) {
            require(outcome.evidence.size() <= most_evidence);
            // What was read can be sent again: the supervisor's copy goes
            // into the report by the same writer.
            (void)artifact_scan::outcome_json(outcome).dump();
        } else {
            require(one_line(error));
            require(artifact_scan::outcome_json(outcome).dump() == before);
        }
        return;
    }
    if (kind == artifact_scan::message::device) {
        kiv::DeviceInfo device;
        if (!artifact_scan::read_device_info(json, device, error)) require(one_line(error));
        else (void)artifact_scan::device_info_json(device).dump();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte cuts the rest into pieces of its size (1 to 256
    // bytes), as a pipe hands over what it holds: a message must come out
    // the same however its line is cut.
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    artifact_scan::ChannelReader reader(token);
    std::string error;
    const auto each = [](std::string_view message) {
        take_message(message);
        return true;
    };
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        if (!reader.take(bytes.substr(at, piece), each, error)) {
            require(one_line(error));
            break;
        }
    return 0;
}
