// SPDX-License-Identifier: MIT
// The scanner's asynchronous path driven from the host's side: frames offered to its worker,
// and which frame's result the getters report at each hand-over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "check/scan_expectation.h"
#include "image/pixel_position.h"
#include "kiv/artifact_scanner_interface.h"
#include "kiv/renderer.h"

namespace artifact_scan {

// The host's side of the asynchronous scan: a frame is handed to the
// scanner's worker, and the worker's result for it arrives through the
// getters only with the next hand-over. This class keeps what a correct
// worker reports for the frame in flight, and the closing hand-over that
// only collects the last result.
class AsyncHandOver {
public:
    // How long the host waits on the worker (to take a hand-over, or to log
    // the closing scan) before it calls the worker stuck.
    static constexpr auto timeout = std::chrono::seconds(10);

    AsyncHandOver(kiv::ArtifactScannerInterface& scanner, kiv::Renderer& renderer, bool fast_scan)
        : scanner_(scanner), renderer_(renderer), fast_scan_(fast_scan) {}

    // Offers the drawn frame until the worker takes it or the time-out
    // passes (false). The worker refuses while the previous scan is in
    // flight, and a refused offer reads nothing back; `before_offer` runs
    // before each try, `after_offer` after it. Ends early (false) when
    // `give_up` says so after a refusal.
    bool offer(const std::function<void()>& before_offer, const std::function<void()>& after_offer,
               const std::function<bool()>& give_up);

    // The worker's result for the frame handed over before the last one.
    std::int32_t found() const { return scanner_.get_num_artifacts(); }
    PixelPosition position() const { return {scanner_.get_artifact_x(), scanner_.get_artifact_y()}; }

    // What a correct worker reports for the frame in flight; empty when
    // unknown (its read-back was not seen).
    const std::optional<ExpectedScan>& pending() const { return pending_; }
    void expect(std::optional<ExpectedScan> scan) { pending_ = scan; }

    // Set around the closing hand-over. A closing frame that differs from
    // the worker's reference (one read back wrong, or a GPU error in that
    // frame) earns a log line of its own once scanned.
    bool closing() const { return closing_; }
    void set_closing(bool closing) { closing_ = closing; }
    void closing_frame_differs(bool differs) { closing_differs_ = differs; }
    bool closing_frame_differs() const { return closing_differs_; }

    // Waits up to the time-out for `done`; false when it passed, or when
    // `give_up` says so first.
    static bool wait_for(const std::function<bool()>& done, const std::function<bool()>& give_up = {});
    void stop() { scanner_.stop_scan_thread(); }

private:
    kiv::ArtifactScannerInterface& scanner_;
    kiv::Renderer& renderer_;
    bool fast_scan_;
    std::optional<ExpectedScan> pending_;
    bool closing_ = false;
    bool closing_differs_ = false;
};

}  // namespace artifact_scan
