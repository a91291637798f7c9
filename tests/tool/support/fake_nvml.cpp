// SPDX-License-Identifier: MIT
// A stand-in for NVIDIA's management library, built three ways: one that
// answers with known readings for the GPU at PCI address 0000:65:00.0, one
// whose initialisation fails as without a driver, and one that hangs in a
// call, as a sick driver does. KIV_FAKE_NVML_UTILISATION steers what its
// utilisation call answers: "GPU,MEMORY" in percent (93,27 where unset),
// or "fails" for a board that does not say.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>

#if !defined(FAKE_NVML_ANSWERS) && !defined(FAKE_NVML_FAILS) && !defined(FAKE_NVML_HANGS)
#error "say which fake NVML to build"
#endif

namespace {

constexpr int success = 0;
constexpr int not_supported = 3;
constexpr int not_found = 6;
constexpr int driver_not_loaded = 9;

struct FakeDevice {};
FakeDevice the_gpu;

struct Utilisation {
    unsigned gpu;
    unsigned memory;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int nvmlInit_v2() {
#ifdef FAKE_NVML_FAILS
    return driver_not_loaded;
#else
    return success;
#endif
}

__attribute__((visibility("default"))) int nvmlShutdown() { return success; }

__attribute__((visibility("default"))) int nvmlDeviceGetHandleByPciBusId_v2(const char* id, void** device) {
    // NVML reads the domain with four digits or eight, in either case.
    if (strcasecmp(id, "0000:65:00.0") != 0 && strcasecmp(id, "00000000:65:00.0") != 0) return not_found;
    *device = &the_gpu;
    return success;
}

__attribute__((visibility("default"))) int nvmlDeviceGetTemperature(void* device, int sensor, unsigned* value) {
#ifdef FAKE_NVML_HANGS
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
#endif
    if (device != &the_gpu || sensor != 0) return not_found;
    *value = 67;
    return success;
}

__attribute__((visibility("default"))) int nvmlDeviceGetPowerUsage(void*, unsigned* milliwatts) {
    *milliwatts = 182500;
    return success;
}

__attribute__((visibility("default"))) int nvmlDeviceGetClockInfo(void*, int clock, unsigned* mhz) {
    if (clock == 0) {
        *mhz = 1830;  // graphics
        return success;
    }
    return not_supported;  // memory: some boards do not say
}

__attribute__((visibility("default"))) int nvmlDeviceGetFanSpeed(void*, unsigned* percent) {
    *percent = 41;
    return success;
}

__attribute__((visibility("default"))) int nvmlDeviceGetUtilizationRates(void* device, Utilisation* utilisation) {
    if (device != &the_gpu) return not_found;
    const char* setting = std::getenv("KIV_FAKE_NVML_UTILISATION");
    Utilisation answer{93, 27};
    if (setting != nullptr && std::sscanf(setting, "%u,%u", &answer.gpu, &answer.memory) != 2) return not_supported;
    *utilisation = answer;
    return success;
}

}  // extern "C"
