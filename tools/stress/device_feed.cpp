// SPDX-License-Identifier: MIT
// Where a device's messages come from: its own process, or a thread in tests.

#include "stress/device_feed.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "stress/device_messages.h"
#include "stress/device_process.h"

namespace artifact_scan {

namespace {

class ProcessFeed final : public DeviceFeed {
public:
    explicit ProcessFeed(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {}
    bool read(std::string& into, std::size_t most) override { return child_->read_ready(into, most); }
    void request_stop(int signal_number) override { child_->write("stop " + std::to_string(signal_number) + "\n"); }
    void kill() override { child_->kill(); }
    std::optional<ChildExit> wait(std::chrono::milliseconds limit) override { return child_->wait(limit); }
    ChildProcess* process() override { return child_.get(); }

private:
    std::unique_ptr<ChildProcess> child_;
};

class ThreadFeed final : public DeviceFeed {
public:
    ThreadFeed(const DeviceJob& job, const kiv::PluginModule& module, const RenderSetupMaker& make_setup, RunLog& log,
               EvidenceFolder* evidence)
        : job_(job),
          sender_(job.token, [this](const std::string& line) {
              const std::lock_guard lock(mutex_);
              lines_ += line;
          }) {
        if (job.stopped_by) stop_.request(*job.stopped_by);
        thread_ = std::thread([this, &module, &make_setup, &log, evidence] {
            DeviceMessages messages(sender_, job_.checkpoint_folder);
            std::optional<EventLog> events;
            if (!job_.settings.events_path.empty())
                events.emplace([this](const std::string& line) { sender_.send(message::event, line); },
                               job_.settings.event_findings);
            const RunFailure failure;
            const SharedRun shared{job_.settings, job_.identity, module, make_setup, log,
                                   events ? &*events : nullptr, stop_, failure, job_.several};
            DeviceOutcome outcome;
            drive_device(shared, job_.device, evidence, outcome, messages);
            done_.store(true, std::memory_order_release);
        });
    }
    ~ThreadFeed() override {
        if (thread_.joinable()) thread_.join();
    }

    bool read(std::string& into, std::size_t most) override {
        // Read before the lines: every line sent before the end is then taken.
        const bool done = done_.load(std::memory_order_acquire);
        const std::lock_guard lock(mutex_);
        const std::size_t taken = std::min(most, lines_.size());
        into.append(lines_, 0, taken);
        lines_.erase(0, taken);
        return !done || !lines_.empty();
    }
    void request_stop(int signal_number) override { stop_.request(signal_number); }
    // A thread cannot be ended from outside.
    void kill() override {}
    std::optional<ChildExit> wait(std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done_.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (thread_.joinable()) thread_.join();
        return ChildExit{};
    }
    ChildProcess* process() override { return nullptr; }

private:
    DeviceJob job_;
    StopRequest stop_;
    std::mutex mutex_;
    std::string lines_;  // guarded by mutex_
    MessageSender sender_;
    // Written by the device's thread when it has sent everything; read by the supervisor.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<DeviceFeed> start_device_process(const DeviceJob& job, std::string& error) {
    // The job goes down the child's stdin, not on its command line, where
    // every user of the machine could read it (its checkpoint folder
    // included); the device's id there says which device a process is.
    auto child = ChildProcess::start(own_executable(), {device_process_mode, job.device.id}, error);
    if (!child) return nullptr;
    // A child gone before it read its job is judged by how it ended.
    child->write(job_json(job).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    return std::make_unique<ProcessFeed>(std::move(child));
}

std::unique_ptr<DeviceFeed> start_device_thread(const DeviceJob& job, const kiv::PluginModule& module,
                                                const RenderSetupMaker& make_setup, RunLog& log,
                                                EvidenceFolder* evidence) {
    return std::make_unique<ThreadFeed>(job, module, make_setup, log, evidence);
}

}  // namespace artifact_scan
