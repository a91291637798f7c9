// SPDX-License-Identifier: MIT
// The scanner's construction with its identity, its lifecycle operations
// (ending the worker among them), the getters and the resets.
#include "artifact_scanner.h"

#include "plugin_identity.h"
#include "saturating_count.h"

namespace kiv {

ArtifactScanner::ArtifactScanner() {
    set_type(PLUGIN_TYPE_ARTIFACT_SCANNER);
    set_name(identity::name);
    set_description(identity::description);
    set_author(identity::author);
    {
        // The text is copied; the buffer lives only for the call.
        const identity::BuildInfo build_info = identity::format_build_info(__DATE__, __TIME__);
        set_build_info(build_info.data());
    }
    set_version(identity::version_major, identity::version_minor, identity::version_patch);
}

ArtifactScanner::~ArtifactScanner() {
    // A worker left running would read this object after it is gone.
    join_worker();
}

bool ArtifactScanner::initialize() {
    if (!initialized) {
        Plugin::initialize();
        initialized = true;
    }
    return true;
}

bool ArtifactScanner::terminate() {
    if (initialized) {
        join_worker();
        Plugin::terminate();
        initialized = false;
    }
    return true;
}

bool ArtifactScanner::start() {
    if (!started) {
        Plugin::start();
        // Lowering `busy` is harmless while a scan runs: `pending` stays
        // raised until the worker publishes, and every host path refuses on it.
        scan.busy.store(false, std::memory_order_release);
        scan.frames_scanned.store(0);
        scan.found.store(0);
        scan.running_total.store(0);
        started = true;
    }
    return true;
}

bool ArtifactScanner::stop() {
    if (started) {
        join_worker();
        scan.busy.store(false, std::memory_order_release);
        Plugin::stop();
        started = false;
    }
    return true;
}

bool ArtifactScanner::stop_scan_thread() {
    join_worker();
    return true;
}

void ArtifactScanner::join_worker() {
    if (worker_thread.empty()) return;
    scan.stop_requested.store(true, std::memory_order_release);
    worker_thread.join();
    // A scan handed over but never taken up is dropped; its untouched result
    // (nothing found) is what the next hand-over takes into account. Lowering
    // `pending` keeps that next hand-over from being refused forever.
    scan.pending.store(false, std::memory_order_release);
}

int ArtifactScanner::get_num_artifacts() { return num_artifacts; }
int ArtifactScanner::get_max_num_artifacts() { return max_num_artifacts; }
int ArtifactScanner::get_total_num_artifacts() { return total_num_artifacts; }
int ArtifactScanner::get_artifact_x() { return artifact_x; }
int ArtifactScanner::get_artifact_y() { return artifact_y; }

void ArtifactScanner::reset() { reset_stats(); }

void ArtifactScanner::reset_stats() {
    scan.found.store(0);
    scan.running_total.store(0);
    total_num_artifacts = 0;
    max_num_artifacts = 0;
    reset_reference();
    artifact_x = -1;
    artifact_y = -1;
}

void ArtifactScanner::reset_reference() {
    num_artifacts = 0;
    reference_taken = false;
}

void ArtifactScanner::set_render_target(GpuRenderTarget* target) {
    render_target = target;
    reset_stats();
}

void ArtifactScanner::account(std::int32_t count) {
    total_num_artifacts = saturating::add(total_num_artifacts, count);
    if (count > max_num_artifacts) max_num_artifacts = count;
}

}  // namespace kiv
