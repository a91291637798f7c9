// SPDX-License-Identifier: MIT
// Which fault a test shim plays in this process, read from KIV_FAULT_SHIM
// and the process's own command line: the rule the Linux fault shim and the
// Windows stand-in loader share.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace kiv_test {

struct Fault {
    std::string kind;  // empty: none here
    long from = 1;
};

// `setting` is "FAULT[:K[:DEVICE]]". The process is told by its hidden mode,
// the first argument: `__device ID` or `__listing RENDERER TOKEN`; every
// other process of the tool is left alone, and with DEVICE so is every
// device or listing but that one.
inline Fault fault_from(const char* setting, const std::vector<std::string>& arguments) {
    Fault made;
    if (setting == nullptr) return made;
    std::string text(setting);
    std::string device;
    const std::size_t first = text.find(':');
    if (first != std::string::npos) {
        const std::size_t second = text.find(':', first + 1);
        made.from = std::atol(text.substr(first + 1, second - first - 1).c_str());
        if (second != std::string::npos) device = text.substr(second + 1);
        text.resize(first);
    }
    if (arguments.size() < 3) return made;
    const bool listing_fault = text.rfind("list-", 0) == 0;
    if (arguments[1] != (listing_fault ? "__listing" : "__device")) return made;
    if (!device.empty() && arguments[2] != device) return made;
    made.kind = text;
    return made;
}

}  // namespace kiv_test
