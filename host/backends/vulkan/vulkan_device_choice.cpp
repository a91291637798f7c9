// SPDX-License-Identifier: MIT
// Which Vulkan device a choice names: plain logic over the loader's list,
// built in every configuration so hosts can offer the same choices.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "kiv/vulkan_backend.h"

namespace kiv {

namespace {

// Turns a device choice string into positions in the caller's device list, and reads the options
// that carry such a choice from the environment. An empty choice or "auto" gives every position,
// best kind first; "software" gives the CPU devices; digits or a name give one position at most.
// The result holds positions in the list, not the devices' own index values. An empty result comes
// with a message in the error string.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// GPUs of the kinds a burn-in run is for come first; a CPU device only
// where there is nothing else.
int rank(const VulkanDevice& device) {
    // Tested before the type, so a CPU device goes last whatever its type string says.
    if (device.cpu) return 4;
    if (device.type == "discrete GPU") return 0;
    if (device.type == "integrated GPU") return 1;
    if (device.type == "virtual GPU") return 2;
    return 3;
}

std::string names_of(const std::vector<VulkanDevice>& devices) {
    std::string names;
    for (const VulkanDevice& device : devices)
        names += (names.empty() ? "" : ", ") + std::to_string(device.index) + " \"" + device.name + "\"";
    return names.empty() ? "none" : names;
}

}  // namespace

std::vector<unsigned> vulkan_device_order(const std::vector<VulkanDevice>& devices, std::string_view choice,
                                          std::string& error) {
    std::vector<unsigned> order;
    if (choice.empty() || choice == "auto") {
        for (unsigned position = 0; position < devices.size(); ++position) order.push_back(position);
        // Stable, so devices of one kind keep the loader's order: integrated, discrete, CPU,
        // discrete gives positions 1, 3, 0, 2.
        std::stable_sort(order.begin(), order.end(),
                         [&](unsigned a, unsigned b) { return rank(devices[a]) < rank(devices[b]); });
        if (order.empty()) error = "there is no Vulkan device";
        return order;
    }
    if (choice == "software") {
        for (unsigned position = 0; position < devices.size(); ++position)
            if (devices[position].cpu) order.push_back(position);
        if (order.empty()) error = "no Vulkan device is a CPU device (devices: " + names_of(devices) + ")";
        return order;
    }
    // The choice is not empty here, so all_of cannot pass for want of characters. A name made only
    // of digits is read as an index.
    if (std::all_of(choice.begin(), choice.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        const std::string number(choice);
        // Nine digits cannot overflow; more name no device anyway.
        const unsigned long index = number.size() < 10 ? std::strtoul(number.c_str(), nullptr, 10) : ~0UL;
        for (unsigned position = 0; position < devices.size(); ++position)
            if (devices[position].index == index) return {position};
        error = "there is no Vulkan device " + number + " (devices: " + names_of(devices) + ")";
        return {};
    }
    // An exact name wins before the substring search: with "X1" and "X1 Max" listed, "X1" would
    // otherwise be ambiguous.
    for (unsigned position = 0; position < devices.size(); ++position)
        if (devices[position].name == choice) return {position};
    const std::string wanted = lower(choice);
    for (unsigned position = 0; position < devices.size(); ++position)
        if (lower(devices[position].name).find(wanted) != std::string::npos) order.push_back(position);
    if (order.size() == 1) return order;
    error = std::string(order.empty() ? "no Vulkan device is called \"" : "more than one Vulkan device is called \"") +
            std::string(choice) + "\" (devices: " + names_of(devices) + ")";
    return {};
}

VulkanOptions vulkan_options_from_environment() {
    VulkanOptions options;
    if (const char* device = std::getenv("KIV_VULKAN_DEVICE"); device != nullptr && *device != '\0')
        options.device = device;
    // Just "1" turns validation on; "true" or an empty value turns it off, and an unset variable
    // leaves the default.
    if (const char* validation = std::getenv("KIV_VULKAN_VALIDATION"))
        options.validation = std::string_view(validation) == "1";
    return options;
}

}  // namespace kiv
