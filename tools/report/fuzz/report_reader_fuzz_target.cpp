// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the report reader of `report` and `merge`. It
// must either refuse them with a reason or return a report whose every
// field the page and the merge read has the type and range they take;
// anything else (a crash, a hang, a sanitizer report) is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "report/report_file.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto report = artifact_scan::parse_report(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (!report) {
        require(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    // What the merge reads first of every report and device, as it reads it.
    require(error.empty());
    // 0 to 3, and 4 for a run stopped before its end: the statuses stress
    // gives (common/exit_status.h).
    const int status = report->at("verdict").at("exit_status").get<int>();
    require(status >= 0 && status <= 4);
    for (const auto& device : report->at("devices")) {
        const int device_status = device.at("verdict").at("exit_status").get<int>();
        require(device_status >= 0 && device_status <= 4);
        (void)device.at("run").at("frames_scanned").get<std::uint64_t>();
        for (const auto& interval : device.at("intervals")) {
            const double rate = interval.at("frames_per_second").get<double>();
            require(rate >= 0 && rate <= 1e15);
        }
    }
    return 0;
}
