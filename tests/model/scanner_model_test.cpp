// SPDX-License-Identifier: MIT
// Random call sequences on the loaded scanner, checked call by call against
// an independent model of what a host can observe.
//
// Environment (all optional):
//   KIV_MODEL_FIRST_SEED  first seed (default 1); seeds count up from it
//   KIV_MODEL_SEEDS       number of sequences (default 20)
//   KIV_MODEL_STEPS       calls per sequence (default 300)
//   KIV_MODEL_SECONDS     run new seeds until this many seconds have passed,
//                         instead of a fixed number of sequences
// A failure prints its seed and the shortest failing prefix, with the
// variables that replay it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "call_sequence.h"
#include "sequence_runner.h"

namespace {

using kiv_model::CallSequence;
using kiv_model::Coverage;
using kiv_model::OpKind;
using kiv_model::RunOutcome;

struct Settings {
    std::uint64_t first_seed = 1;
    std::size_t sequences = 20;
    std::size_t steps = 300;
    std::optional<double> seconds;
};

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

Settings settings_from_environment() {
    Settings settings;
    if (auto value = environment("KIV_MODEL_FIRST_SEED")) settings.first_seed = std::stoull(*value);
    if (auto value = environment("KIV_MODEL_SEEDS")) settings.sequences = std::stoul(*value);
    if (auto value = environment("KIV_MODEL_STEPS")) settings.steps = std::stoul(*value);
    if (auto value = environment("KIV_MODEL_SECONDS")) settings.seconds = std::stod(*value);
    return settings;
}

// The shortest prefix that still fails, found by bisection over the prefix
// lengths up to the failing call (later calls cannot matter to it).
std::pair<std::size_t, RunOutcome> shortest_failing_prefix(const CallSequence& sequence, const RunOutcome& failed) {
    std::size_t failing = std::min(failed.failed_step + 1, sequence.ops.size());
    RunOutcome shortest = failed;
    std::size_t passing = 0;
    if (RunOutcome empty = kiv_model::run_sequence(sequence, 0); !empty.passed) return {0, empty};
    while (failing - passing > 1) {
        const std::size_t middle = passing + (failing - passing) / 2;
        RunOutcome outcome = kiv_model::run_sequence(sequence, middle);
        if (outcome.passed) {
            passing = middle;
        } else {
            failing = middle;
            shortest = outcome;
        }
    }
    return {failing, shortest};
}

std::string failure_report(const CallSequence& sequence, std::size_t prefix, const RunOutcome& outcome) {
    std::ostringstream out;
    out << "seed " << sequence.seed << ": the scanner and the model disagree.\nworld:\n"
        << kiv_model::describe(sequence.world) << "shortest failing prefix (" << prefix << " calls):\n";
    for (std::size_t i = 0; i < prefix; ++i) out << "  " << i << ": " << kiv_model::describe(sequence.ops[i]) << "\n";
    out << outcome.message << "replay: KIV_MODEL_FIRST_SEED=" << sequence.seed
        << " KIV_MODEL_SEEDS=1 KIV_MODEL_STEPS=" << prefix << " scanner_model_test\n";
    return out.str();
}

TEST(ScannerModel, RandomCallSequencesAgreeWithTheModel) {
    const Settings settings = settings_from_environment();
    const auto began = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    Coverage coverage;
    std::size_t sequences = 0;
    std::size_t failures = 0;
    for (std::uint64_t seed = settings.first_seed;; ++seed) {
        if (settings.seconds ? elapsed() >= *settings.seconds : sequences == settings.sequences) break;
        const CallSequence sequence = kiv_model::generate_sequence(seed, settings.steps);
        const RunOutcome outcome = kiv_model::run_sequence(sequence, sequence.ops.size());
        coverage.add(outcome.coverage);
        ++sequences;
        if (!outcome.passed) {
            ++failures;
            const auto [prefix, shortest] = shortest_failing_prefix(sequence, outcome);
            ADD_FAILURE() << failure_report(sequence, prefix, shortest);
        }
    }
    std::cout << "scanner model: " << sequences << " sequences, " << coverage.steps << " calls, " << failures
              << " failures; " << coverage.hand_overs << " hand-overs, " << coverage.artifact_lines
              << " artifact lines, " << coverage.waits_for_worker << " waits for the worker, "
              << coverage.workers_ended_mid_scan << " workers ended mid-scan, " << std::fixed << std::setprecision(1)
              << elapsed() << " s" << std::endl;

    // The default run must reach every call and the paths that make the
    // asynchronous side hard; a replay of one short prefix need not.
    if (coverage.steps < 3000) return;
    for (std::size_t kind = 0; kind < coverage.calls.size(); ++kind)
        EXPECT_GT(coverage.calls[kind], 0u) << "operation kind " << kind << " never generated";
    EXPECT_GT(coverage.artifact_lines, 0u);
    EXPECT_GT(coverage.waits_for_worker, 0u);
    EXPECT_GT(coverage.workers_ended_mid_scan, 0u);
}

// Replaying a failure relies on this: fewer steps give the same world and
// the same first calls.
TEST(ScannerModel, AShorterSequenceIsAPrefixOfALongerOne) {
    const CallSequence longer = kiv_model::generate_sequence(7, 300);
    const CallSequence shorter = kiv_model::generate_sequence(7, 120);
    ASSERT_EQ(shorter.ops.size(), 120u);
    EXPECT_EQ(kiv_model::describe(shorter.world), kiv_model::describe(longer.world));
    for (std::size_t i = 0; i < shorter.ops.size(); ++i)
        EXPECT_EQ(kiv_model::describe(shorter.ops[i]), kiv_model::describe(longer.ops[i])) << "call " << i;
}

}  // namespace
