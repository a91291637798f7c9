// SPDX-License-Identifier: MIT
// GPU sensors read off the caller's thread, each sample time-boxed, from
// whichever source the device has.

#include "platform/gpu_sensors.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace artifact_scan {

// The hand-over between the sampling thread and the reading thread, all
// under `mutex`: sample() sets `requested` and `busy`; the reader clears
// `requested`, reads without the lock, then stores `latest` and clears
// `busy`. `overdue` is the sampler's: it gave up waiting for the read in
// flight. `stopping` ends the reader. The state is shared with the reader
// thread, which outlives the Reader when a call into the driver never
// returns (it is detached then, not joined).
class GpuSensors::Reader {
public:
    Reader(std::unique_ptr<GpuSensorSource> source, std::chrono::milliseconds time_box)
        : state_(std::make_shared<State>()), time_box_(time_box) {
        state_->source = std::move(source);
        state_->busy = true;  // opening counts as a read in flight
        thread_ = std::thread([state = state_] { run(*state); });
    }

    ~Reader() {
        bool busy = false;
        {
            const std::lock_guard lock(state_->mutex);
            state_->stopping = true;
            busy = state_->busy;
        }
        state_->changed.notify_all();
        if (busy) thread_.detach();
        else thread_.join();
    }

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::vector<SensorReading> sample() {
        std::unique_lock lock(state_->mutex);
        const auto done = [&] { return !state_->busy; };
        // The opening may still be under way; a read that already ran out
        // of time once is not waited for again.
        if (state_->busy && (state_->overdue || !state_->changed.wait_for(lock, time_box_, done))) {
            state_->overdue = true;
            return {};
        }
        state_->requested = true;
        state_->busy = true;
        state_->changed.notify_all();
        if (!state_->changed.wait_for(lock, time_box_, done)) {
            state_->overdue = true;
            return {};
        }
        return state_->latest;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool requested = false;
        bool busy = false;
        bool stopping = false;
        bool overdue = false;  // the read in flight ran out of time
        std::vector<SensorReading> latest;
        std::unique_ptr<GpuSensorSource> source;
    };

    static void run(State& state) {
        state.source->open();
        std::unique_lock lock(state.mutex);
        state.busy = false;
        state.overdue = false;
        state.changed.notify_all();
        for (;;) {
            state.changed.wait(lock, [&] { return state.requested || state.stopping; });
            if (state.stopping) return;
            state.requested = false;
            lock.unlock();
            std::vector<SensorReading> readings = state.source->read();
            lock.lock();
            state.latest = std::move(readings);
            state.busy = false;
            state.overdue = false;
            state.changed.notify_all();
        }
    }

    std::shared_ptr<State> state_;
    std::chrono::milliseconds time_box_;
    std::thread thread_;
};

GpuSensors GpuSensors::for_source(std::unique_ptr<GpuSensorSource> source, std::chrono::milliseconds time_box) {
    GpuSensors sensors;
    if (source) sensors.reader_ = std::make_shared<Reader>(std::move(source), time_box);
    return sensors;
}

GpuSensors GpuSensors::none_because(std::string reason) {
    GpuSensors none;
    none.missing_ = std::move(reason);
    return none;
}

namespace {

std::string no_hwmon_text(const std::string& drm_device) {
    return drm_device.empty() ? "no DRM device to find hwmon sensors by" : "no hwmon sensors for " + drm_device;
}

}  // namespace

GpuSensors GpuSensors::for_drm_device(const std::string& drm_device, const std::string& system_root) {
    if (std::string platform = platform_sensors_missing(); !platform.empty()) return none_because(std::move(platform));
    GpuSensors sensors = for_source(hwmon_sensor_source(drm_device, system_root));
    if (sensors.empty()) sensors.missing_ = no_hwmon_text(drm_device);
    return sensors;
}

GpuSensors GpuSensors::for_device(const SensorDevice& device, const SensorPlaces& places) {
    if (std::string platform = platform_sensors_missing(); !platform.empty()) return none_because(std::move(platform));
    // The kernel's files where the driver has them; NVIDIA's driver puts
    // nothing there, its library knows the device by its PCI bus id.
    if (auto hwmon = hwmon_sensor_source(device.drm_device, places.system_root))
        return for_source(std::move(hwmon), places.time_box);
    const std::string pci_bus_id = !device.pci_bus_id.empty()
                                       ? device.pci_bus_id
                                       : pci_bus_id_of_drm_device(device.drm_device, places.system_root);
    if (pci_bus_id.empty())
        return none_because(device.drm_device.empty() ? "no DRM device or PCI address to find its sensors by"
                                                      : no_hwmon_text(device.drm_device) +
                                                            ", and no PCI address to find it by in NVML");
    if (auto nvml = nvml_sensor_source(pci_bus_id, places.nvml_library))
        return for_source(std::move(nvml), places.time_box);
    return none_because(no_hwmon_text(device.drm_device) + ", and no NVML library (" + places.nvml_library +
                        ") to ask about " + pci_bus_id);
}

std::vector<SensorReading> GpuSensors::sample() const { return reader_ ? reader_->sample() : std::vector<SensorReading>{}; }

}  // namespace artifact_scan
