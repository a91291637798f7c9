// SPDX-License-Identifier: MIT
// Thousands of hand-overs with single injected artifacts, interleaved at
// random (fixed seed) with the operations that end the worker, restart its
// counters, reset the statistics or scan on the host thread. Every result
// and every log line is checked against what was injected.
//
// A scan in flight when the worker is ended may have finished, been cut
// short, or never been taken up. Whether it logged tells the first case
// apart; the other two differ only in the frame count, which the checker
// carries as a range until the next logged line pins it down.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>

#include "scanner_host.h"
#include "wait_until.h"

namespace {

using kiv_test::artifact_line;
using kiv_test::Results;
using kiv_test::results_of;

constexpr unsigned width = 16;
constexpr unsigned height = 8;

struct Artifact {
    std::uint32_t index;
    int x() const { return static_cast<int>(index % width); }
    int y() const { return static_cast<int>(index / width); }
};

class StressHost {
public:
    explicit StressHost(std::uint32_t seed) : random_(seed) {}

    void run(int operations) {
        for (int step = 0; step < operations && !::testing::Test::HasFatalFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const unsigned pick = random_() % 100;
            if (pick < 70) hand_over();
            else if (pick < 78) scan_on_host();
            else if (pick < 86) end_worker(/*wait_first=*/random_() % 2 == 0);
            else if (pick < 93) toggle_started();
            else reset_stats();
            ASSERT_EQ(results_of(*scanner_), expected_);
        }
        end_worker(false);
        EXPECT_EQ(log_.lines().size(), lines_seen_);
        EXPECT_TRUE(scanner_->release_resources(renderer_.get()));
    }

private:
    // Draws the next frame: clean when it will become the reference, else
    // with one artifact at a random index most of the time.
    std::optional<Artifact> draw_next_frame() {
        std::optional<Artifact> artifact;
        if (reference_taken_ && random_() % 4 != 0) artifact = Artifact{static_cast<std::uint32_t>(random_() % (width * height))};
        kiv_test::draw_frame(*renderer_, artifact ? std::vector<std::uint32_t>{artifact->index}
                                                  : std::vector<std::uint32_t>{});
        return artifact;
    }

    static bool visible(const std::optional<Artifact>& artifact, bool fast_scan) {
        return artifact && (!fast_scan || artifact->index % 2 == 0);
    }

    void take_into_account(int count, int x, int y) {
        expected_.num = count;
        expected_.total += count;
        expected_.max = std::max(expected_.max, count);
        expected_.x = x;
        expected_.y = y;
    }

    void hand_over() {
        const std::optional<Artifact> artifact = draw_next_frame();
        const bool fast_scan = random_() % 2 == 0;
        ASSERT_TRUE(kiv_test::hand_over(*scanner_, *renderer_, fast_scan));
        // Accepted, so the scan before has been published.
        resolve_finished_scan();
        take_into_account(previous_found_, previous_x_, previous_y_);
        reference_taken_ = true;
        in_flight_ = visible(artifact, fast_scan) ? artifact : std::nullopt;
        scan_in_flight_ = true;
    }

    // scan_frame is refused while a scan is in flight, so polling it is also
    // how the host waits for the worker.
    void scan_on_host() {
        const std::optional<Artifact> artifact = draw_next_frame();
        const bool fast_scan = random_() % 2 == 0;
        ASSERT_TRUE(kiv_test::wait_until([&] { return scanner_->scan_frame(renderer_.get(), fast_scan); }));
        resolve_finished_scan();
        const bool counts = reference_taken_ && visible(artifact, fast_scan);
        reference_taken_ = true;
        // A clean frame leaves the position as it was.
        if (counts)
            take_into_account(1, artifact->x(), artifact->y());
        else
            take_into_account(0, expected_.x, expected_.y);
    }

    void end_worker(bool wait_first) {
        if (wait_first) scan_on_host();
        ASSERT_TRUE(scanner_->stop_scan_thread());
        worker_joined();
    }

    // The worker has just been joined. A line, if the scan in flight got that
    // far, is in the log now; otherwise it was cut short (counted, nothing
    // found) or never taken up (not counted).
    void worker_joined() {
        if (!scan_in_flight_) return;
        scan_in_flight_ = false;
        if (in_flight_ && log_.lines().size() > lines_seen_) {
            finish_scan(true);
            return;
        }
        frames_high_ += 1;
        previous_found_ = 0;
        previous_x_ = previous_y_ = -1;
        ASSERT_EQ(log_.lines().size(), lines_seen_) << "a cut or dropped scan logs nothing";
    }

    void toggle_started() {
        if (started_) {
            ASSERT_TRUE(scanner_->stop());
            started_ = false;
            worker_joined();  // stop ends the worker only when it acts; it did here
            return;
        }
        scan_on_host();  // no scan may be publishing while the counters restart
        ASSERT_TRUE(scanner_->start());
        started_ = true;
        frames_low_ = frames_high_ = 0;
        running_total_ = 0;
        previous_found_ = 0;
    }

    void reset_stats() {
        scan_on_host();
        scanner_->reset_stats();
        expected_ = {0, 0, 0, -1, -1};
        running_total_ = 0;
        previous_found_ = 0;  // the position of the last scan stays for the next hand-over
        reference_taken_ = false;
    }

    void resolve_finished_scan() {
        if (!scan_in_flight_) return;
        scan_in_flight_ = false;
        finish_scan(in_flight_.has_value());
    }

    // The scan in flight ran to its end; `found` tells whether it met the artifact.
    void finish_scan(bool found) {
        frames_low_ += 1;
        frames_high_ += 1;
        previous_found_ = found ? 1 : 0;
        previous_x_ = found ? in_flight_->x() : -1;
        previous_y_ = found ? in_flight_->y() : -1;
        if (!found) return;
        running_total_ += 1;
        ASSERT_TRUE(kiv_test::wait_until([&] { return log_.lines().size() > lines_seen_; }));
        const std::string line = log_.lines()[lines_seen_++];
        for (int frames = frames_low_; frames <= frames_high_; ++frames)
            if (line == artifact_line(in_flight_->x(), in_flight_->y(), running_total_, frames)) {
                frames_low_ = frames_high_ = frames;
                return;
            }
        FAIL() << "unexpected line: " << line << " (expected position " << in_flight_->x() << ", "
               << in_flight_->y() << ", total " << running_total_ << ", frames " << frames_low_ << ".."
               << frames_high_ << ")";
    }

    std::mt19937 random_;
    kiv_test::LogCapture log_;
    kiv_test::ScannerHandle scanner_;
    std::unique_ptr<kiv::Renderer> renderer_ = kiv_test::make_renderer(width, height);

    Results expected_;
    bool reference_taken_ = false;
    bool started_ = false;
    bool scan_in_flight_ = false;
    std::optional<Artifact> in_flight_;  // the artifact the scan in flight will find, if any
    int previous_found_ = 0;
    int previous_x_ = -1;
    int previous_y_ = -1;
    int running_total_ = 0;
    int frames_low_ = 0;
    int frames_high_ = 0;
    std::size_t lines_seen_ = 0;
};

// Fixed seeds in CI; KIV_STRESS_SEED picks another one (the soak run does).
std::vector<std::uint32_t> stress_seeds() {
    if (const char* seed = std::getenv("KIV_STRESS_SEED"))
        return {static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10))};
    return {1, 2, 3};
}

TEST(AsyncStress, EveryResultAndLineMatchesWhatWasInjected) {
    for (const std::uint32_t seed : stress_seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        StressHost host(seed);
        host.run(1500);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
