// SPDX-License-Identifier: MIT
// A device named in one line.

#include "outputs/device_text.h"

namespace artifact_scan {

std::string device_details(const kiv::DeviceInfo& device) {
    std::string text = device.name;
    if (!device.vendor.empty()) text += " by " + device.vendor;
    if (!device.version.empty()) text += ", version " + device.version;
    if (!device.driver.empty()) text += ", driver " + device.driver;
    // The separator depends on there being text already, so a device with only this field set does
    // not begin with a comma.
    if (!device.device.empty()) text += (text.empty() ? "" : ", ") + device.device;
    return text;
}

// Without details the API stands alone, with no colon left dangling after it.
std::string device_text(const kiv::DeviceInfo& device) {
    const std::string details = device_details(device);
    return details.empty() ? device.api : device.api + ": " + details;
}

}  // namespace artifact_scan
