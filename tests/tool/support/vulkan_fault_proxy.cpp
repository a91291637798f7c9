// SPDX-License-Identifier: MIT
// A stand-in for the Vulkan loader, vulkan-1.dll, for the tests of the
// Windows build: what the preloaded fault shim (fault_shim.cpp) is on Linux.
// Windows has no preloading, but kiv_x32.dll loads vulkan-1.dll from the
// application's folder before the system's: a test copies the program and
// the DLLs it needs (kiv_x32.dll, the module) into a folder of their own,
// with this DLL (built as bin/vulkan-fault-proxy/vulkan-1.dll) beside them.
//
// It loads the real loader (Wine's winevulkan.dll, which Wine's vulkan-1.dll
// forwards to; on Windows the system folder's vulkan-1.dll, by its full
// path), hands out its entry points through vkGetInstanceProcAddr and
// vkGetDeviceProcAddr, and wraps the few it makes misbehave. Steered by
// KIV_FAULT_SHIM="FAULT[:K[:DEVICE]]" with the Linux shim's Vulkan faults,
// which act only in a stress run's device processes (the program's first
// argument is `__device`, the second the device's id), and
// with DEVICE only in that device's:
//   hang-readback:K  the K-th vkWaitForFences never returns
//   segv:K           the K-th raises an access violation (a real one)
//   abort:K          the K-th calls abort()
//   lost:K           from the K-th on, vkWaitForFences and vkQueueSubmit
//                    return VK_ERROR_DEVICE_LOST
//   fence-never-signals:K
//                    from the K-th wait on, fences time out for ever
//   hang-start       vkCreateDevice never returns
//   hang-teardown    vkDeviceWaitIdle never returns
// and its listing faults, which act only in the processes that list a GPU
// API's devices (`__listing RENDERER TOKEN`), with DEVICE only in that
// renderer's ("vulkan"):
//   list-hang, list-segv, list-print
//                    making a Vulkan instance never returns, raises an
//                    access violation, or prints junk on stdout first
// Every other process, and every other call, gets the real loader's
// behaviour.
//
// A test needs to set nothing else. Under Wine (8) too, a DLL in the
// program's folder is loaded before Wine's own vulkan-1.dll, without
// WINEDLLOVERRIDES; only an override that prefers the builtin one
// ("vulkan-1=b") would pass this one by. Wine's Vulkan needs an X server
// (DISPLAY, when the Wine session starts), as it does without the proxy.

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fault_choice.h"

namespace {

using kiv_test::Fault;

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.resize(static_cast<std::size_t>(size) - 1);
    return converted;
}

// The process's command line split as the C runtime splits it for main.
std::vector<std::string> own_arguments() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (words == nullptr) return arguments;
    for (int index = 0; index < count; ++index) arguments.push_back(utf8(words[index]));
    LocalFree(words);
    return arguments;
}

const Fault& fault() {
    static const Fault chosen = kiv_test::fault_from(std::getenv("KIV_FAULT_SHIM"), own_arguments());
    return chosen;
}

bool is(const char* kind) { return fault().kind == kind; }

[[noreturn]] void hang() {
    for (;;) Sleep(INFINITE);
}

// A genuine access violation, not an exception raised by hand, so that
// whatever handles it sees what a driver's crash would give it.
[[noreturn]] void access_violation() {
    volatile std::uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
    std::abort();
}

// Text a driver might print, shaped like the listing's own answer.
constexpr char junk[] = "{\"devices\": [], \"problems\": []} driver debug: hello from the driver\n";

std::atomic<long> read_backs{0};
std::atomic<long> fence_waits{0};

// Counts a read-back (a fence wait); true when the device is lost from this one on.
bool read_back_fails() {
    const long count = ++read_backs;
    if (count < fault().from) return false;
    if (count == fault().from) {
        if (is("hang-readback")) hang();
        if (is("segv")) access_violation();
        if (is("abort")) std::abort();
    }
    return is("lost");
}

// The real loader's vkGetInstanceProcAddr. Wine's vulkan-1.dll only forwards
// to winevulkan.dll, and loading it by name from here would give back this
// very DLL, so under Wine winevulkan.dll is taken directly.
PFN_vkGetInstanceProcAddr real_get_instance_proc_addr() {
    static const PFN_vkGetInstanceProcAddr real = []() -> PFN_vkGetInstanceProcAddr {
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&real_get_instance_proc_addr), &self);
        HMODULE module = LoadLibraryExW(L"winevulkan.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            wchar_t folder[MAX_PATH];
            const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
            if (length == 0 || length >= MAX_PATH) return nullptr;
            module = LoadLibraryW((std::wstring(folder, length) + L"\\vulkan-1.dll").c_str());
        }
        if (module == nullptr || module == self) return nullptr;
        return reinterpret_cast<PFN_vkGetInstanceProcAddr>(
            reinterpret_cast<void*>(GetProcAddress(module, "vkGetInstanceProcAddr")));
    }();
    return real;
}

// One entry point this DLL wraps: its wrapper and the real one, which is
// looked up when the wrapper is first handed out (the loader's functions
// dispatch on their object, so the one of the first instance serves all).
struct Wrapped {
    const char* name;
    PFN_vkVoidFunction wrapper;
    std::atomic<PFN_vkVoidFunction> real{nullptr};
};

template <typename Function>
Function real_of(Wrapped& entry) {
    return reinterpret_cast<Function>(entry.real.load());
}

VkResult VKAPI_CALL wrapped_create_instance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*, VkInstance*);
VkResult VKAPI_CALL wrapped_create_device(VkPhysicalDevice, const VkDeviceCreateInfo*, const VkAllocationCallbacks*,
                                          VkDevice*);
VkResult VKAPI_CALL wrapped_queue_submit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence);
VkResult VKAPI_CALL wrapped_wait_for_fences(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t);
VkResult VKAPI_CALL wrapped_device_wait_idle(VkDevice);

template <typename Function>
PFN_vkVoidFunction as_void(Function function) {
    return reinterpret_cast<PFN_vkVoidFunction>(function);
}

Wrapped create_instance{"vkCreateInstance", as_void(wrapped_create_instance)};
Wrapped create_device{"vkCreateDevice", as_void(wrapped_create_device)};
Wrapped queue_submit{"vkQueueSubmit", as_void(wrapped_queue_submit)};
Wrapped wait_for_fences{"vkWaitForFences", as_void(wrapped_wait_for_fences)};
Wrapped device_wait_idle{"vkDeviceWaitIdle", as_void(wrapped_device_wait_idle)};
Wrapped* const wrapped[] = {&create_instance, &create_device, &queue_submit, &wait_for_fences, &device_wait_idle};

// The real vkGetDeviceProcAddr, from the first instance that asks for it.
std::atomic<PFN_vkGetDeviceProcAddr> real_get_device_proc_addr{nullptr};

// The wrapper of `name`, its real function found through `lookup`, or null
// when this DLL does not wrap it.
template <typename Lookup>
PFN_vkVoidFunction wrapper_of(const char* name, Lookup lookup) {
    for (Wrapped* entry : wrapped) {
        if (std::strcmp(entry->name, name) != 0) continue;
        if (entry->real.load() == nullptr) {
            const PFN_vkVoidFunction real = lookup();
            if (real == nullptr) return nullptr;
            entry->real.store(real);
        }
        return entry->wrapper;
    }
    return nullptr;
}

VkResult VKAPI_CALL wrapped_create_instance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                                            VkInstance* instance) {
    if (is("list-hang")) hang();
    if (is("list-segv")) access_violation();
    if (is("list-print")) {
        std::fputs(junk, stdout);
        std::fflush(stdout);
    }
    return real_of<PFN_vkCreateInstance>(create_instance)(info, allocator, instance);
}

VkResult VKAPI_CALL wrapped_create_device(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                          const VkAllocationCallbacks* allocator, VkDevice* device) {
    if (is("hang-start")) hang();
    return real_of<PFN_vkCreateDevice>(create_device)(physical, info, allocator, device);
}

VkResult VKAPI_CALL wrapped_queue_submit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence) {
    if (is("lost") && read_backs >= fault().from) return VK_ERROR_DEVICE_LOST;
    return real_of<PFN_vkQueueSubmit>(queue_submit)(queue, count, submits, fence);
}

VkResult VKAPI_CALL wrapped_wait_for_fences(VkDevice device, uint32_t count, const VkFence* fences, VkBool32 all,
                                            uint64_t timeout) {
    if (is("fence-never-signals") && ++fence_waits >= fault().from) {
        Sleep(static_cast<DWORD>(std::min<uint64_t>(timeout / 1'000'000, 10'000)));
        return VK_TIMEOUT;
    }
    if (read_back_fails()) return VK_ERROR_DEVICE_LOST;
    return real_of<PFN_vkWaitForFences>(wait_for_fences)(device, count, fences, all, timeout);
}

VkResult VKAPI_CALL wrapped_device_wait_idle(VkDevice device) {
    if (is("hang-teardown")) hang();
    return real_of<PFN_vkDeviceWaitIdle>(device_wait_idle)(device);
}

}  // namespace

extern "C" {

// The loader's exports. Hosts that load vulkan-1.dll at run time take
// vkGetInstanceProcAddr alone; the global commands are exported too, for
// those that take them directly.

__declspec(dllexport) PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name);

__declspec(dllexport) PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    const PFN_vkGetInstanceProcAddr real = real_get_instance_proc_addr();
    if (real == nullptr || name == nullptr) return nullptr;
    if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) return as_void(vkGetInstanceProcAddr);
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
        const auto found = reinterpret_cast<PFN_vkGetDeviceProcAddr>(real(instance, name));
        if (found == nullptr) return nullptr;
        real_get_device_proc_addr.store(found);
        return as_void(vkGetDeviceProcAddr);
    }
    if (const PFN_vkVoidFunction wrapper = wrapper_of(name, [&] { return real(instance, name); })) return wrapper;
    return real(instance, name);
}

__declspec(dllexport) PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name) {
    const PFN_vkGetDeviceProcAddr real = real_get_device_proc_addr.load();
    if (real == nullptr || name == nullptr) return nullptr;
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return as_void(vkGetDeviceProcAddr);
    if (const PFN_vkVoidFunction wrapper = wrapper_of(name, [&] { return real(device, name); })) return wrapper;
    return real(device, name);
}

__declspec(dllexport) VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo* info,
                                                           const VkAllocationCallbacks* allocator,
                                                           VkInstance* instance) {
    const auto create = reinterpret_cast<PFN_vkCreateInstance>(vkGetInstanceProcAddr(nullptr, "vkCreateInstance"));
    return create != nullptr ? create(info, allocator, instance) : VK_ERROR_INITIALIZATION_FAILED;
}

__declspec(dllexport) VkResult VKAPI_CALL vkEnumerateInstanceVersion(uint32_t* version) {
    const auto enumerate =
        reinterpret_cast<PFN_vkEnumerateInstanceVersion>(vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"));
    if (enumerate != nullptr) return enumerate(version);
    *version = VK_API_VERSION_1_0;
    return VK_SUCCESS;
}

__declspec(dllexport) VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(const char* layer, uint32_t* count,
                                                                                 VkExtensionProperties* properties) {
    const auto enumerate = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
        vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceExtensionProperties"));
    return enumerate != nullptr ? enumerate(layer, count, properties) : VK_ERROR_INITIALIZATION_FAILED;
}

__declspec(dllexport) VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t* count,
                                                                             VkLayerProperties* properties) {
    const auto enumerate = reinterpret_cast<PFN_vkEnumerateInstanceLayerProperties>(
        vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceLayerProperties"));
    return enumerate != nullptr ? enumerate(count, properties) : VK_ERROR_INITIALIZATION_FAILED;
}

}  // extern "C"
