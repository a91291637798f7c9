// SPDX-License-Identifier: MIT
// The stand-in Vulkan loader of the Windows tests (tests/tool/support/vulkan_fault_proxy.cpp): a
// program copied beside it gets its faults in a device process, and the real loader otherwise.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kiv/module_loader.h"
#include "scoped_environment.h"
#include "vulkan_test_support.h"

namespace kiv_test {

namespace {

namespace fs = std::filesystem;

// One argument quoted so that CommandLineToArgvW, and so main, reads it back.
std::wstring quoted(const std::wstring& argument) {
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are escaped, and the quote itself.
        text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

struct Ended {
    bool ended = false;
    DWORD status = 0;
};

// Runs `program` with `arguments` and waits for it, a minute at most (a
// fault that hangs is a failure of the test, not a hang of it).
Ended run(const fs::path& program, const std::vector<std::wstring>& arguments) {
    std::wstring command_line = quoted(program.wstring());
    for (const std::wstring& argument : arguments) command_line += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    Ended ended;
    if (!CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start " << program.string() << ": error " << GetLastError();
        return ended;
    }
    if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) {
        ended.ended = GetExitCodeProcess(process.hProcess, &ended.status) != 0;
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended;
}

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

fs::path bin() { return kiv::platform::executable_directory(); }

// A folder with the probe and the host library side by side, and `loader`
// beside them as vulkan-1.dll (the stand-in loader, unless a test gives
// another), as a test of the tool lays out the tool; removed with it.
class ProxyFolder {
public:
    explicit ProxyFolder(const fs::path& loader = bin() / "vulkan-fault-proxy" / "vulkan-1.dll") {
        static int made = 0;
        path_ = fs::temp_directory_path() /
                ("kiv_vulkan_fault_proxy_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++made));
        fs::create_directories(path_);
        for (const char* file : {"vulkan_fault_probe.exe", "kiv_x32.dll"}) fs::copy_file(bin() / file, path_ / file);
        fs::copy_file(loader, path_ / "vulkan-1.dll");
    }
    ~ProxyFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(VulkanFaultProxy, GivesItsFaultsToDeviceProcessesAndTheRealLoaderToTheRest) {
    // The probe's own renderer tells whether Vulkan works here at all.
    KIV_VULKAN_RENDERER(probe, 1, 1);
    probe.reset();
    // No WINEDLLOVERRIDES: Wine, like Windows, loads a DLL from the
    // program's folder before its own of the same name.

    const std::string clean = "read-backs ok ok ok\nlost no\nfailure \n";
    struct Case {
        const char* shows;
        const char* fault;  // KIV_FAULT_SHIM, or unset
        const wchar_t* mode;
        DWORD status;
        std::string result;
    };
    // The backend's first commands, when it is made, are the first read-back
    // the faults count; each frame's read-back is one more.
    const Case cases[] = {
        {"without a fault, every read-back gives the frame", nullptr, L"__device", 0, clean},
        {"lost from the first wait refuses the device when it is made", "lost:1", L"__device", 1,
         "no renderer: the Vulkan device fails its first commands (see the log)\n"},
        {"lost from the third wait loses the device at the second frame", "lost:3", L"__device", 0,
         "read-backs ok failed failed\nlost yes\nfailure the Vulkan device was lost (VK_ERROR_DEVICE_LOST) while "
         "waiting for the GPU\n"},
        {"a fault for another device leaves this one alone", "lost:3:vulkan:7", L"__device", 0, clean},
        {"a process that is not a device process is left alone", "lost:3", L"__other", 0, clean},
        {"segv crashes the process with an access violation", "segv:3", L"__device", 0xC0000005, ""},
        {"abort ends the process as abort() does", "abort:3", L"__device", 3, ""},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.shows);
        const ProxyFolder folder;
        const ScopedEnvironment fault("KIV_FAULT_SHIM", entry.fault != nullptr ? entry.fault : "");
        const fs::path result = folder.path() / "result.txt";
        const Ended ended = run(folder.path() / "vulkan_fault_probe.exe",
                                {entry.mode, L"{\"id\":\"vulkan:0\",\"frames\":3}", result.wstring()});
        ASSERT_TRUE(ended.ended) << "the probe did not end within a minute";
        EXPECT_EQ(ended.status, entry.status);
        EXPECT_EQ(contents(result), entry.result);
    }
}

TEST(VulkanLoader, AVulkanDllThatIsNoLoaderMakesNoRendererAndSaysWhy) {
    // The application's folder comes first, so whatever lies there under the
    // loader's name is what the backend gets: here a DLL of ours.
    const ProxyFolder folder(bin() / "kiv_x32.dll");
    const fs::path result = folder.path() / "result.txt";
    const Ended ended = run(folder.path() / "vulkan_fault_probe.exe", {L"__device", L"{}", result.wstring()});
    ASSERT_TRUE(ended.ended) << "the probe did not end within a minute";
    EXPECT_EQ(ended.status, 1U);
    EXPECT_EQ(contents(result), "no renderer: vulkan-1.dll is no Vulkan loader: it has no vkGetInstanceProcAddr\n");
}

}  // namespace

}  // namespace kiv_test
