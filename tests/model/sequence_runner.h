// SPDX-License-Identifier: MIT
// Plays a call sequence on the loaded module and on the model side by side and compares, after
// every call, its result, every getter, the lifecycle flags, the scanner's live textures, the
// read-backs by path, the injected thread failures still to come and the log lines.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "call_sequence.h"

namespace kiv_model {

// What a run went through, so a test can tell it exercised the paths that matter.
struct Coverage {
    std::array<std::size_t, static_cast<std::size_t>(OpKind::fail_thread_creations) + 1> calls{};
    std::size_t hand_overs = 0;  // accepted by scan_frame_async or start_async_scan
    std::size_t artifact_lines = 0;
    std::size_t waits_for_worker = 0;        // calls retried until a scan in flight was done
    std::size_t workers_ended_mid_scan = 0;  // the worker ended while a clean scan was in flight
    std::size_t steps = 0;

    void add(const Coverage& other);
};

struct RunOutcome {
    bool passed = true;
    std::size_t failed_step = 0;  // index into the ops, then into the closing ops after them
    std::string message;
    Coverage coverage;
};

// Runs the first `prefix` operations of the sequence on a fresh world and a
// fresh scanner, then the closing operations and their checks.
RunOutcome run_sequence(const CallSequence& sequence, std::size_t prefix);

}  // namespace kiv_model
