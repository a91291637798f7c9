// SPDX-License-Identifier: MIT
// A bare Vulkan instance, device, queue and fence made through the system's loader, and the
// cases that time single calls on them.
#include "vulkan_call_timing.h"

#include <cstdint>
#include <vector>

#include "kiv/vulkan_backend.h"
#include "vulkan_loader.h"

namespace kiv_bench {

namespace {

// Sets up a minimal Vulkan device with one graphics queue and one fence, and offers timed cases
// that call the driver directly on them. create fills an Api step by step: loader, instance,
// function pointers, physical device, queue family, device, queue, fence. The destructor reads the
// same handles to see how far that got. The cases share the one fence, so each has to leave it
// unsignalled for whichever case runs next.
constexpr unsigned calls_a_run = 100;

// The result appears as its number: a VK_ERROR_INITIALIZATION_FAILED from vkCreateDevice reads
// "vkCreateDevice gave -3".
std::string result_text(const char* call, VkResult result) { return std::string(call) + " gave " + std::to_string(result); }

}  // namespace

// Holds the function pointers and the handles they work on. A handle stays VK_NULL_HANDLE until
// its create call succeeds, which is how the destructor knows what there is to destroy.
struct VulkanCalls::Api {
    PFN_vkGetInstanceProcAddr get_instance_proc = nullptr;
    PFN_vkDestroyInstance destroy_instance = nullptr;
    PFN_vkDestroyDevice destroy_device = nullptr;
    PFN_vkCreateFence create_fence = nullptr;
    PFN_vkDestroyFence destroy_fence = nullptr;
    PFN_vkGetFenceStatus get_fence_status = nullptr;
    PFN_vkResetFences reset_fences = nullptr;
    PFN_vkWaitForFences wait_for_fences = nullptr;
    PFN_vkQueueSubmit queue_submit = nullptr;
    PFN_vkDeviceWaitIdle device_wait_idle = nullptr;

    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;

    // Every function is taken from the instance, as the backend takes its
    // own: the loader's trampolines, which dispatch on the object given.
    template <typename Function>
    bool get(Function& function, const char* name, std::string& error) {
        // The lookup goes through the instance member, so the instance must exist before get is
        // called. The one function needed earlier, vkCreateInstance, is looked up separately in
        // create.
        function = reinterpret_cast<Function>(get_instance_proc(instance, name));
        if (function == nullptr) error = std::string("the loader has no ") + name;
        return function != nullptr;
    }
};

// The Api is allocated here, so the destructor can dereference api_ however early create gave up.
VulkanCalls::VulkanCalls() : api_(std::make_unique<Api>()) {}

// Tears down in reverse order of creation: the fence belongs to the device and the device to the
// instance. The idle wait comes first because a fence must not be destroyed while a submission
// still uses it.
VulkanCalls::~VulkanCalls() {
    Api& api = *api_;
    if (api.device != VK_NULL_HANDLE) {
        api.device_wait_idle(api.device);
        if (api.fence != VK_NULL_HANDLE) api.destroy_fence(api.device, api.fence, nullptr);
        api.destroy_device(api.device, nullptr);
    }
    if (api.instance != VK_NULL_HANDLE) api.destroy_instance(api.instance, nullptr);
}

// Returns null when a step fails. The half-built object is owned by made from early on, so an
// early return runs the destructor on whatever exists by then.
std::unique_ptr<VulkanCalls> VulkanCalls::create(const std::string& device_choice, std::string& error) {
    // The backend's listing and order, so that these calls run on the device
    // the backend's cases run on.
    const std::vector<kiv::VulkanDevice> devices = kiv::list_vulkan_devices(error);
    if (devices.empty()) return nullptr;
    const std::vector<unsigned> order = kiv::vulkan_device_order(devices, device_choice, error);
    if (order.empty()) return nullptr;

    std::unique_ptr<VulkanCalls> made(new VulkanCalls());
    Api& api = *made->api_;
    api.get_instance_proc = load_vulkan_loader(error);
    if (api.get_instance_proc == nullptr) return nullptr;
    // vkCreateInstance is one of the few functions Vulkan lets a caller look up with a null
    // instance.
    auto create_instance = reinterpret_cast<PFN_vkCreateInstance>(api.get_instance_proc(nullptr, "vkCreateInstance"));
    if (create_instance == nullptr) {
        error = "the loader has no vkCreateInstance";
        return nullptr;
    }
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "kiv_frame_timing";
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &application;
    VkResult result = create_instance(&instance_info, nullptr, &api.instance);
    if (result != VK_SUCCESS) {
        error = result_text("vkCreateInstance", result);
        return nullptr;
    }

    PFN_vkEnumeratePhysicalDevices enumerate = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties queue_families = nullptr;
    PFN_vkGetPhysicalDeviceProperties properties = nullptr;
    PFN_vkCreateDevice create_device = nullptr;
    PFN_vkGetDeviceQueue get_queue = nullptr;
    // The || chain stops at the first function not found, so error names that one. All pointers
    // are loaded before the device is created, so a non-null device implies that the functions to
    // destroy it and its fence are there.
    if (!api.get(api.destroy_instance, "vkDestroyInstance", error) ||
        !api.get(enumerate, "vkEnumeratePhysicalDevices", error) ||
        !api.get(queue_families, "vkGetPhysicalDeviceQueueFamilyProperties", error) ||
        !api.get(properties, "vkGetPhysicalDeviceProperties", error) ||
        !api.get(create_device, "vkCreateDevice", error) || !api.get(get_queue, "vkGetDeviceQueue", error) ||
        !api.get(api.destroy_device, "vkDestroyDevice", error) || !api.get(api.create_fence, "vkCreateFence", error) ||
        !api.get(api.destroy_fence, "vkDestroyFence", error) ||
        !api.get(api.get_fence_status, "vkGetFenceStatus", error) ||
        !api.get(api.reset_fences, "vkResetFences", error) ||
        !api.get(api.wait_for_fences, "vkWaitForFences", error) ||
        !api.get(api.queue_submit, "vkQueueSubmit", error) ||
        !api.get(api.device_wait_idle, "vkDeviceWaitIdle", error))
        return nullptr;

    std::uint32_t count = 0;
    // The first call only asks for the count; the second fills the vector sized from it.
    enumerate(api.instance, &count, nullptr);
    std::vector<VkPhysicalDevice> physical(count);
    enumerate(api.instance, &count, physical.data());
    // The index comes from the backend's listing but is used in this enumeration, so it is checked
    // against this count: index 2 is refused when the loader lists 2 devices, index 1 passes.
    if (order.front() >= count) {
        error = "the loader lists " + std::to_string(count) + " devices, fewer than the backend's listing";
        return nullptr;
    }
    const VkPhysicalDevice chosen = physical[order.front()];
    VkPhysicalDeviceProperties device_properties{};
    properties(chosen, &device_properties);
    made->device_name_ = device_properties.deviceName;

    std::uint32_t families = 0;
    queue_families(chosen, &families, nullptr);
    std::vector<VkQueueFamilyProperties> family(families);
    queue_families(chosen, &families, family.data());
    // Finds the first family that can do graphics. With a compute-only family at 0 and a graphics
    // one at 1, the search stops at 1; if none qualifies it ends equal to families, which is
    // tested next.
    std::uint32_t family_index = 0;
    while (family_index < families && (family[family_index].queueFlags & VK_QUEUE_GRAPHICS_BIT) == 0) ++family_index;
    if (family_index == families) {
        error = made->device_name_ + " has no graphics queue";
        return nullptr;
    }
    // Passed by address through queue_info, so it has to live until create_device returns.
    const float priority = 1.0F;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = family_index;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    result = create_device(chosen, &device_info, nullptr, &api.device);
    if (result != VK_SUCCESS) {
        error = result_text("vkCreateDevice", result);
        return nullptr;
    }
    // Queue 0 is the only one requested above. A queue belongs to its device and has no destroy
    // call, so the destructor leaves it out.
    get_queue(api.device, family_index, 0, &api.queue);
    // The zeroed flags leave out VK_FENCE_CREATE_SIGNALED_BIT, so the fence starts unsignalled, as
    // the status case expects.
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    result = api.create_fence(api.device, &fence_info, nullptr, &api.fence);
    if (result != VK_SUCCESS) {
        error = result_text("vkCreateFence", result);
        return nullptr;
    }
    return made;
}

// The lambdas keep a raw pointer to the Api, so this object must outlive the returned cases.
std::vector<TimedCase> VulkanCalls::cases() {
    Api* api = api_.get();
    std::vector<TimedCase> made;
    // The fence is unsignalled between runs: every status call asks the
    // driver and gets "not ready".
    made.push_back({"vulkan_call/get_fence_status",
                    [api] {
                        bool right = true;
                        // The call stands before && right, so all 100 calls are made even after
                        // one gave another result, and a run always does the same amount of work.
                        for (unsigned call = 0; call < calls_a_run; ++call)
                            right = api->get_fence_status(api->device, api->fence) == VK_NOT_READY && right;
                        return right;
                    },
                    0, false, calls_a_run});
    made.push_back({"vulkan_call/reset_fences",
                    [api] {
                        // Resetting a fence that is already unsignalled is valid and changes
                        // nothing, so the loop can repeat it without a submission in between.
                        bool right = true;
                        for (unsigned call = 0; call < calls_a_run; ++call)
                            right = api->reset_fences(api->device, 1, &api->fence) == VK_SUCCESS && right;
                        return right;
                    },
                    0, false, calls_a_run});
    // What a read-back's submission and fence wait cost with no work in the
    // batch: the driver's queue thread taking it and signalling the fence.
    made.push_back({"vulkan_call/empty_submit_and_wait",
                    [api] {
                        // With zero batches the submit only asks for the fence to be signalled. If
                        // it fails there is nothing to wait for, so the run ends here.
                        if (api->queue_submit(api->queue, 0, nullptr, api->fence) != VK_SUCCESS) return false;
                        // The timeout is in nanoseconds: 10'000'000'000 is 10 s, after which the
                        // wait gives VK_TIMEOUT and the run counts as failed.
                        const bool waited =
                            api->wait_for_fences(api->device, 1, &api->fence, VK_TRUE, 10'000'000'000ULL) == VK_SUCCESS;
                        // The wait leaves the fence signalled, while both the next submit and the
                        // status case need it unsignalled. The reset is therefore part of the
                        // timed run.
                        return api->reset_fences(api->device, 1, &api->fence) == VK_SUCCESS && waited;
                    },
                    0, false, 1});
    return made;
}

}  // namespace kiv_bench
