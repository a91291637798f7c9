// SPDX-License-Identifier: MIT
// Choosing the Vulkan device and making what a backend shares: instance, device, queue and
// command stream, with the validation layer's messages sent on to the log.
#include "backends/vulkan/vulkan_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "kiv/log_mgr.h"

namespace kiv::vk {

namespace {

// Builds a ready Context in stages: a process-wide resident instance first, then an instance of
// the context's own, an optional debug messenger, and last a logical device with its command
// stream. Physical devices are read into Candidate records, put in order of preference, and tried
// one after another until one passes the checks and can be opened. A rejected candidate adds its
// reason to the final error text. The destructor takes the same pieces down in reverse and copes
// with a half-built context, so a failing create() can simply return. Listing devices and probing
// for the validation layer go through the resident instance and open no logical device.
const char* const validation_layer = "VK_LAYER_KHRONOS_validation";

// The variant bits of the packed number are left out, so 1.3 with patch 250 reads "1.3.250".
std::string version_text(std::uint32_t version) {
    return std::to_string(VK_API_VERSION_MAJOR(version)) + "." + std::to_string(VK_API_VERSION_MINOR(version)) + "." +
           std::to_string(VK_API_VERSION_PATCH(version));
}

// Gives the usual 8-4-4-4-12 grouping: a dash goes in front of bytes 4, 6, 8 and 10, which makes
// 36 characters for the 16 bytes.
std::string uuid_text(const std::uint8_t (&uuid)[VK_UUID_SIZE]) {
    std::string text;
    // Two hex digits and the terminating null that snprintf writes.
    char digits[3];
    for (std::size_t byte = 0; byte < VK_UUID_SIZE; ++byte) {
        if (byte == 4 || byte == 6 || byte == 8 || byte == 10) text += '-';
        std::snprintf(digits, sizeof digits, "%02x", uuid[byte]);
        text += digits;
    }
    return text;
}

const char* type_name(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete GPU";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated GPU";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual GPU";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "CPU";
    default: return "other";
    }
}

// PCI vendor ids, and Khronos' own for vendors without one.
std::string vendor_name(std::uint32_t id) {
    const char* name = nullptr;
    switch (id) {
    case 0x1002: name = "AMD"; break;
    case 0x1010: name = "Imagination Technologies"; break;
    case 0x106B: name = "Apple"; break;
    case 0x10DE: name = "NVIDIA"; break;
    case 0x13B5: name = "ARM"; break;
    case 0x1414: name = "Microsoft"; break;
    case 0x144D: name = "Samsung"; break;
    case 0x1AE0: name = "Google"; break;
    case 0x5143: name = "Qualcomm"; break;
    case 0x8086: name = "Intel"; break;
    case VK_VENDOR_ID_VIV: name = "Vivante"; break;
    case VK_VENDOR_ID_VSI: name = "VeriSilicon"; break;
    case VK_VENDOR_ID_KAZAN: name = "Kazan"; break;
    case VK_VENDOR_ID_CODEPLAY: name = "Codeplay"; break;
    case VK_VENDOR_ID_MESA: name = "Mesa"; break;
    case VK_VENDOR_ID_POCL: name = "PoCL"; break;
    default: break;
    }
    // Four digits are a minimum width, not a limit: Khronos' own ids start above 0xffff and print
    // with five. The largest 32-bit id needs 11 bytes with its null, so the buffer holds any id.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04x", id);
    // The number stays in the text even for a known vendor: 0x10DE gives "NVIDIA (0x10de)", while
    // an id not in the table gives the bare number.
    return name != nullptr ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

// The string_view makes this a comparison of whole names; comparing two char pointers would
// compare addresses instead.
bool has_extension(const std::vector<VkExtensionProperties>& extensions, std::string_view name) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [name](const VkExtensionProperties& extension) { return name == extension.extensionName; });
}

// Asks twice, as Vulkan enumerations work: first for the count, then for the entries. The second
// call writes back how many it filled in, and the list is cut to that.
std::vector<VkExtensionProperties> device_extensions(VkPhysicalDevice device) {
    std::uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
    extensions.resize(count);
    return extensions;
}

// One physical device with what the backend reads of it.
struct Candidate {
    // Owned by the instance it was enumerated from: it is not destroyed separately and must not be
    // used once that instance is gone.
    VkPhysicalDevice handle = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    // The part that list_devices() hands out; it holds no Vulkan handle, so it may outlive the
    // instance.
    VulkanDevice summary;
    std::string vendor;
};

// Returns one candidate for each enumerated device, in the loader's order, so a candidate's
// position equals its summary.index. An empty result comes with `error` set, both when the call
// fails and when there is no device.
std::vector<Candidate> physical_devices(VkInstance instance, std::string& error) {
    std::uint32_t count = 0;
    VkResult result = vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> handles(count);
    if (result == VK_SUCCESS && count > 0) result = vkEnumeratePhysicalDevices(instance, &count, handles.data());
    // VK_INCOMPLETE means that more devices turned up between the two calls; those already written
    // are valid, so the listing goes on with them.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
        error = failed("vkEnumeratePhysicalDevices", result);
        return {};
    }
    handles.resize(count);
    if (handles.empty()) {
        error = "the Vulkan loader finds no device (is a Vulkan driver installed? Mesa's lavapipe is in "
                "mesa-vulkan-drivers)";
        return {};
    }
    std::vector<Candidate> candidates;
    for (std::uint32_t index = 0; index < count; ++index) {
        Candidate candidate;
        candidate.handle = handles[index];
        vkGetPhysicalDeviceProperties(candidate.handle, &candidate.properties);
        const VkPhysicalDeviceProperties& properties = candidate.properties;
        // Newer queries are core in 1.1 or need an extension; a 1.0 device
        // is listed, but cannot be used.
        auto driver = structure<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
        auto ids = structure<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
        auto drm = structure<VkPhysicalDeviceDrmPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT);
        auto pci = structure<VkPhysicalDevicePCIBusInfoPropertiesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT);
        bool have_pci = false;
        bool have_driver = false;
        bool have_drm = false;
        // The packed version compares as a plain number, with major above minor above patch, so
        // 1.0.300 is still below 1.1.0. For a 1.0 device the block is skipped: the three flags
        // stay false, and the UUID, DRM node and PCI address are left unset.
        if (properties.apiVersion >= VK_API_VERSION_1_1) {
            const auto extensions = device_extensions(candidate.handle);
            have_driver = properties.apiVersion >= VK_API_VERSION_1_2 ||
                          has_extension(extensions, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME);
            // A GPU's DRM node leads to its sensors.
            have_drm = has_extension(extensions, VK_EXT_PHYSICAL_DEVICE_DRM_EXTENSION_NAME);
            // The pNext chain is built from its tail, and a structure joins it only if the device
            // supports it. With everything present it runs properties2, ids, pci, driver, drm;
            // without driver properties, ids or pci points straight at drm.
            driver.pNext = have_drm ? &drm : nullptr;
            ids.pNext = have_driver ? static_cast<void*>(&driver) : have_drm ? static_cast<void*>(&drm) : nullptr;
            // The PCI address finds the GPU in vendor libraries that know no DRM node.
            have_pci = has_extension(extensions, VK_EXT_PCI_BUS_INFO_EXTENSION_NAME);
            if (have_pci) {
                // Put in at the front, pci takes over whatever ids pointed to; setting ids.pNext
                // first would lose the driver and drm links.
                pci.pNext = ids.pNext;
                ids.pNext = &pci;
            }
            auto properties2 = structure<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
            properties2.pNext = &ids;
            // Fills the whole chain in one call. The structures are locals of this loop pass, so
            // what is needed from them is copied into the summary below.
            vkGetPhysicalDeviceProperties2(candidate.handle, &properties2);
        }
        VulkanDevice& summary = candidate.summary;
        summary.index = index;
        summary.name = properties.deviceName;
        summary.type = type_name(properties.deviceType);
        summary.api_version = version_text(properties.apiVersion);
        summary.cpu = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
        if (properties.apiVersion >= VK_API_VERSION_1_1) summary.uuid = uuid_text(ids.deviceUUID);
        // Written as major:minor, for example "226:128". The render node is preferred and the
        // primary node stands in when there is no render node; with neither, the field stays
        // unset.
        if (have_drm && (drm.hasRender || drm.hasPrimary))
            summary.drm_device = drm.hasRender ? std::to_string(drm.renderMajor) + ":" + std::to_string(drm.renderMinor)
                                               : std::to_string(drm.primaryMajor) + ":" + std::to_string(drm.primaryMinor);
        if (have_pci) {
            char address[16];
            // The masks bound each field's width, so the text is always 12 characters, such as
            // "0000:01:00.0", and fits the buffer with its null.
            std::snprintf(address, sizeof address, "%04x:%02x:%02x.%x", pci.pciDomain & 0xffffu, pci.pciBus & 0xffu,
                          pci.pciDevice & 0xffu, pci.pciFunction & 0xfu);
            summary.pci_bus_id = address;
        }
        if (have_driver) {
            summary.driver = driver.driverName;
            // Driver info may be an empty string; the test avoids a trailing space after the
            // driver's name.
            if (driver.driverInfo[0] != '\0') summary.driver += std::string(" ") + driver.driverInfo;
        } else {
            char version[32];
            // Vendors pack driverVersion in their own ways, so it is shown as raw hex rather than
            // split like an API version.
            std::snprintf(version, sizeof version, "driver version 0x%08x", properties.driverVersion);
            summary.driver = version;
        }
        candidate.vendor = vendor_name(properties.vendorID);
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

// Needs the loader to be open already; both callers get there after resident_instance() has
// succeeded.
bool layer_installed(const char* name) {
    std::uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    layers.resize(count);
    return std::any_of(layers.begin(), layers.end(),
                       [name](const VkLayerProperties& layer) { return std::strcmp(layer.layerName, name) == 0; });
}

// A queue family that draws and computes, or none.
bool find_queue_family(VkPhysicalDevice device, std::uint32_t& family) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    constexpr VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    for (std::uint32_t index = 0; index < count; ++index) {
        // Both bits have to be there: graphics is 1 and compute 2, so flags of 7 give 3 and pass,
        // while a compute-only family gives 2 and does not.
        if ((families[index].queueFlags & wanted) == wanted && families[index].queueCount > 0) {
            family = index;
            return true;
        }
    }
    return false;
}

// Why the backend cannot draw on `candidate`, or empty when it can.
std::string unsuitable(const Candidate& candidate) {
    // Comes first because the transfer format bits tested below are reported only from Vulkan 1.1
    // on; an older device would be turned down with a misleading reason.
    if (candidate.properties.apiVersion < VK_API_VERSION_1_1)
        return "it offers Vulkan " + candidate.summary.api_version + ", and 1.1 is needed";
    std::uint32_t family = 0;
    if (!find_queue_family(candidate.handle, family)) return "no queue family both draws and computes";
    VkFormatProperties format{};
    vkGetPhysicalDeviceFormatProperties(candidate.handle, VK_FORMAT_R8G8B8A8_UNORM, &format);
    constexpr VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                            VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT |
                                            VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                                            VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    // One missing feature is enough to reject the device. The features are those of optimal
    // tiling; linear tiling has its own set, which is not looked at.
    if ((format.optimalTilingFeatures & needed) != needed)
        return "RGBA8 images cannot be drawn into, blended, stored to and copied";
    return {};
}

}  // namespace

// Receives the validation layer's messages for the messenger's lifetime.
struct Context::MessageRelay {
    // When empty, messages go to the log instead.
    std::function<void(VulkanMessageSeverity, const std::string&)> handler;

    // Static because Vulkan takes a plain function pointer; the object comes back through `user`,
    // which create_info() set to `this`. It runs inside the Vulkan call that caused the message,
    // on that call's thread, so the handler has to cope with every thread that uses Vulkan.
    static VKAPI_ATTR VkBool32 VKAPI_CALL relay(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT /*types*/,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
        const auto& self = *static_cast<const MessageRelay*>(user);
        // create_info() subscribes to warnings and errors alone, so whatever is not an error is a
        // warning. Subscribing to more severities would need more cases here.
        const VulkanMessageSeverity level = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0
                                                ? VulkanMessageSeverity::error
                                                : VulkanMessageSeverity::warning;
        // Either pointer may be null, and a std::string must not be built from a null pointer.
        std::string text = data->pMessage != nullptr ? data->pMessage : "";
        if (data->pMessageIdName != nullptr) text = std::string(data->pMessageIdName) + ": " + text;
        if (self.handler)
            self.handler(level, text);
        else
            LogMgr::get().write(level == VulkanMessageSeverity::error ? LogLevel::error : LogLevel::warning,
                                "vulkan validation", text);
        // The call that caused it goes on, as it would without the layer.
        return VK_FALSE;
    }

    VkDebugUtilsMessengerCreateInfoEXT create_info() {
        auto settings = structure<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
        settings.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        settings.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        settings.pfnUserCallback = relay;
        // Stores this object's address, so the relay must neither move nor die while the messenger
        // or an instance created with these settings exists.
        settings.pUserData = this;
        return settings;
    }
};

namespace {

// An instance for Vulkan 1.1, with the validation layer and the messenger
// of `messenger_info` when that is given; VK_NULL_HANDLE with `error` set
// when none can be made.
VkInstance make_instance(VkDebugUtilsMessengerCreateInfoEXT* messenger_info, std::string& error) {
    // A Vulkan 1.0 loader does not have vkEnumerateInstanceVersion. The lookup then gives null,
    // the assumed 1.0 stands, and the check below turns it down with a clear message.
    std::uint32_t loader_version = VK_API_VERSION_1_0;
    if (const auto enumerate_version = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
            vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion")))
        enumerate_version(&loader_version);
    if (loader_version < VK_API_VERSION_1_1) {
        error = "the Vulkan loader offers Vulkan " + version_text(loader_version) + ", and 1.1 is needed";
        return VK_NULL_HANDLE;
    }
    const VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "kiv_x32", 1, "kiv_x32", 1,
                                        VK_API_VERSION_1_1};
    auto info = structure<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &application;
    const char* const extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    if (messenger_info != nullptr) {
        // Checked beforehand so the error can name the package; vkCreateInstance would only report
        // that a layer is not present.
        if (!layer_installed(validation_layer)) {
            error = std::string("the Vulkan validation layer ") + validation_layer +
                    " is not installed (Debian: vulkan-validationlayers)";
            return VK_NULL_HANDLE;
        }
        info.enabledLayerCount = 1;
        // The address of the single constant serves as an array of one name, matching the count of
        // 1.
        info.ppEnabledLayerNames = &validation_layer;
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = extensions;
        // Chained here, it also hears about instance creation and destruction.
        info.pNext = messenger_info;
    }
    VkInstance instance = VK_NULL_HANDLE;
    const VkResult result = vkCreateInstance(&info, nullptr, &instance);
    if (result != VK_SUCCESS) {
        error = failed("vkCreateInstance", result) +
                (result == VK_ERROR_INCOMPATIBLE_DRIVER ? " (is a Vulkan driver installed?)" : "");
        return VK_NULL_HANDLE;
    }
    return instance;
}

// The instance that keeps the drivers loaded. The loader unloads a driver
// with the last instance, and a driver unloaded leaves behind what it set
// up once and never frees, and not every driver survives being loaded twice
// in one process; so the first instance made stays, like the EGL display.
// Backends still make instances of their own (with or without the
// validation layer); this one lists the devices, and where the loader is
// loaded at run time, every entry point past the global ones comes from it.
VkInstance resident_instance(std::string& error) {
    // Held through the whole creation, so two threads that come first together cannot each make a
    // resident instance.
    static std::mutex mutex;
    static VkInstance instance = VK_NULL_HANDLE;
    const std::lock_guard lock(mutex);
    // An existing instance is returned without touching the loader again. When the loader cannot
    // be opened, `instance` is still null and that is what the caller gets. Failures are not
    // remembered, so a later call tries afresh.
    if (instance != VK_NULL_HANDLE || !open_loader(error)) return instance;
    const VkInstance made = make_instance(nullptr, error);
    if (made == VK_NULL_HANDLE) {
        error += instance_failure_hint();
        return VK_NULL_HANDLE;
    }
    // A loader that lacks a core entry point cannot be used at all; its
    // instance is left to it, as it may lack vkDestroyInstance too.
    if (load_instance_functions(made, error)) instance = made;
    return instance;
}

}  // namespace

// Returns a context that is ready for recording, or null. Each early return drops the shared
// pointer, and the destructor then frees what had been made so far.
std::shared_ptr<Context> Context::create(const VulkanOptions& options, std::string& error) {
    // Must come before any other Vulkan call here, since it opens the loader and loads the
    // instance functions that the rest relies on.
    if (resident_instance(error) == VK_NULL_HANDLE) return nullptr;
    std::shared_ptr<Context> context(new Context);
    // Declared outside the block because it is used twice: chained into instance creation, then
    // for the messenger that covers the time in between creation and destruction.
    VkDebugUtilsMessengerCreateInfoEXT messenger_info{};
    if (options.validation) {
        // On the heap, so that the address kept in messenger_info stays the same for as long as
        // the context lives.
        context->relay = std::make_unique<MessageRelay>();
        context->relay->handler = options.on_message;
        messenger_info = context->relay->create_info();
    }
    context->instance = make_instance(options.validation ? &messenger_info : nullptr, error);
    if (context->instance == VK_NULL_HANDLE) return nullptr;
    if (options.validation) {
        // An extension function, so it is looked up on the instance. A null result is turned into
        // an error code, which lets both failures share one path.
        const auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(context->instance, "vkCreateDebugUtilsMessengerEXT"));
        const VkResult result = create_messenger != nullptr
                                    ? create_messenger(context->instance, &messenger_info, nullptr, &context->messenger)
                                    : VK_ERROR_EXTENSION_NOT_PRESENT;
        if (result != VK_SUCCESS) {
            error = failed("vkCreateDebugUtilsMessengerEXT", result);
            return nullptr;
        }
    }

    std::vector<Candidate> candidates = physical_devices(context->instance, error);
    if (candidates.empty()) return nullptr;
    std::vector<VulkanDevice> summaries;
    for (const Candidate& candidate : candidates) summaries.push_back(candidate.summary);
    const std::vector<unsigned> order = vulkan_device_order(summaries, options.device, error);
    if (order.empty()) return nullptr;

    std::string reasons;
    // Tries the devices in the order given. `reason` doubles as the state of the attempt: each
    // step runs only while it is empty, and a step that fails fills it in.
    for (const unsigned position : order) {
        const Candidate& candidate = candidates[position];
        const std::string name = "Vulkan device " + std::to_string(candidate.summary.index);
        std::string reason = unsuitable(candidate);
        std::uint32_t family = 0;
        if (reason.empty()) {
            // The result needs no check, because unsuitable() has just found such a family on this
            // device.
            find_queue_family(candidate.handle, family);
            const float priority = 1.0F;
            const VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, family, 1,
                                                     &priority};
            auto device_info = structure<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
            device_info.queueCreateInfoCount = 1;
            device_info.pQueueCreateInfos = &queue_info;
            const VkResult result = vkCreateDevice(candidate.handle, &device_info, nullptr, &context->logical_device);
            if (result != VK_SUCCESS) {
                // The handle's value is not to be relied on after a failed call, and the
                // destructor would destroy anything that is not null.
                context->logical_device = VK_NULL_HANDLE;
                reason = failed("vkCreateDevice", result);
            }
        }
        if (reason.empty()) {
            VkQueue queue = VK_NULL_HANDLE;
            // Index 0 is the one queue requested above. It belongs to the device and is not freed
            // on its own.
            vkGetDeviceQueue(context->logical_device, family, 0, &queue);
            if (!context->command_stream.init(context->logical_device, queue, family, reason)) {
                // init() may fail with its pool already made. Assigning an empty stream releases
                // that while the device still exists; the device itself goes next, leaving the
                // context clean for the following candidate.
                context->command_stream = CommandStream();
                vkDestroyDevice(context->logical_device, nullptr);
                context->logical_device = VK_NULL_HANDLE;
            }
        }
        if (!reason.empty()) {
            // Each entry brings its own separator, so the final error reads like "no Vulkan device
            // can be used; Vulkan device 0 (name): it offers Vulkan 1.0.2, and 1.1 is needed".
            reasons += "; " + name + " (" + candidate.summary.name + "): " + reason;
            continue;
        }
        // Filled in only after the device and its stream work, so nothing of a rejected candidate
        // remains here.
        context->physical_device = candidate.handle;
        context->properties = candidate.properties;
        // Read once and kept, as allocate() searches these types on each call.
        vkGetPhysicalDeviceMemoryProperties(candidate.handle, &context->memory_properties);
        DeviceInfo& info = context->info;
        info.api = "Vulkan";
        info.name = candidate.summary.name;
        info.vendor = candidate.vendor;
        info.version = candidate.summary.api_version;
        info.driver = candidate.summary.driver;
        info.device = name + (candidate.summary.uuid.empty() ? "" : " (" + candidate.summary.uuid + ")");
        info.drm_device = candidate.summary.drm_device;
        info.pci_bus_id = candidate.summary.pci_bus_id;
        info.cpu_rasteriser = candidate.summary.cpu;
        context->description_text =
            name + ": " + info.name + ", Vulkan " + info.version + ", " + info.driver;
        return context;
    }
    error = "no Vulkan device can be used" + reasons;
    return nullptr;
}

Context::~Context() {
    if (logical_device != VK_NULL_HANDLE) {
        // Not in any frame loop: the device's last work ends here. After a
        // loss this returns at once.
        vkDeviceWaitIdle(logical_device);
        // The pool and fence have to go before their device. Left to the member's own destructor,
        // they would be released after this body, when the device is already gone.
        command_stream = CommandStream();
        vkDestroyDevice(logical_device, nullptr);
    }
    if (messenger != VK_NULL_HANDLE) {
        const auto destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy_messenger != nullptr) destroy_messenger(instance, messenger, nullptr);
    }
    // Last of the handles, since the messenger belongs to it. The relay is a member and outlives
    // this body, so messages about the destruction itself still find their receiver.
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

// Allocates from the first memory type that suits the resource, and reports that type's real
// properties in `flags`, so the caller can tell whether the preferred ones were granted. On
// failure only `error` is written.
bool Context::allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
                       VkMemoryPropertyFlags preferred, Memory& memory, VkMemoryPropertyFlags& flags,
                       std::string& error) const {
    std::uint32_t chosen = UINT32_MAX;
    // Two passes: everything wished for, then the bare requirement. With host visible (2) required
    // and host cached (8) preferred, the first pass wants 10: a type with flags 6 is passed over
    // and one with 14 taken. If there is none, the second pass wants 2 and accepts the 6.
    for (const VkMemoryPropertyFlags wanted : {required | preferred, required}) {
        for (std::uint32_t type = 0; type < memory_properties.memoryTypeCount && chosen == UINT32_MAX; ++type) {
            const VkMemoryPropertyFlags has = memory_properties.memoryTypes[type].propertyFlags;
            // Bit n of memoryTypeBits allows type n, so 0b101 permits types 0 and 2 only. Vulkan
            // has at most 32 types, which keeps the shift in range and UINT32_MAX free to mean
            // "none yet".
            if ((requirements.memoryTypeBits & (1U << type)) != 0 && (has & wanted) == wanted) chosen = type;
        }
    }
    if (chosen == UINT32_MAX) {
        error = "the Vulkan device has no memory of the kind needed";
        return false;
    }
    const VkMemoryAllocateInfo allocate_info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size,
                                             chosen};
    VkDeviceMemory allocated = VK_NULL_HANDLE;
    const VkResult result = vkAllocateMemory(logical_device, &allocate_info, nullptr, &allocated);
    if (result != VK_SUCCESS) {
        error = "cannot allocate " + std::to_string(requirements.size) + " bytes of Vulkan memory (" +
                result_name(result) + ")";
        return false;
    }
    // Vulkan requires device memory to be freed before its device is destroyed, so what is
    // allocated here must not outlive the context.
    memory = Memory(logical_device, allocated);
    flags = memory_properties.memoryTypes[chosen].propertyFlags;
    return true;
}

bool validation_available() {
    std::string error;
    // The order matters: the layer query needs the loader that resident_instance() opens. The
    // error text is dropped, as the caller only learns yes or no; the resident instance stays
    // afterwards.
    return resident_instance(error) != VK_NULL_HANDLE && layer_installed(validation_layer);
}

// Lists what the loader reports without asking unsuitable(), so a device may appear here that
// create() turns down. An empty list comes with the reason in `error`.
std::vector<VulkanDevice> list_devices(std::string& error) {
    const VkInstance instance = resident_instance(error);
    if (instance == VK_NULL_HANDLE) return {};
    std::vector<VulkanDevice> devices;
    for (const Candidate& candidate : physical_devices(instance, error)) devices.push_back(candidate.summary);
    return devices;
}

}  // namespace kiv::vk
