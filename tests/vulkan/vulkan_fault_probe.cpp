// SPDX-License-Identifier: MIT
// A small Vulkan host for the test of the stand-in loader: started as `vulkan_fault_probe MODE JOB
// RESULT`, the shape of the tool's device processes (MODE `__device`), it reads back three frames.
//
// What became of them goes into RESULT once they are done, so that a process
// that crashed or hung in the driver leaves it empty:
//   read-backs ok ok failed   each frame's read-back, which must also give
//                             the colour the frame was cleared to
//   lost yes                  whether the backend takes its device as lost
//   failure ...               and why
// or "no renderer: ..." with exit status 1 when none can be made.
//
// It is built for Windows only, where the stand-in loader is.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "kiv/texture.h"
#include "kiv/vulkan_backend.h"

namespace {

// A crash ends the process with its exception code, as a supervisor must
// see it: by default Windows would hold it for its error report, and Wine
// for its debugger (winedbg, which waits for ever without a terminal).
LONG WINAPI end_on_crash(EXCEPTION_POINTERS* /*exception*/) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_on_crash);
    if (argc != 4) {
        std::fputs("usage: vulkan_fault_probe MODE JOB RESULT\n", stderr);
        return 2;
    }
    std::string result;
    std::string error;
    const auto renderer = kiv::make_vulkan_renderer(4, 4, error);
    int status = 0;
    if (!renderer) {
        result = "no renderer: " + error + "\n";
        status = 1;
    } else {
        auto& backend = static_cast<kiv::VulkanBackend&>(renderer->backend());
        result = "read-backs";
        for (std::uint8_t frame = 1; frame <= 3; ++frame) {
            const kiv::vec4u8 colour{static_cast<std::uint8_t>(60 * frame), 20, 30, 255};
            backend.clear(colour);
            kiv::Texture texture;
            const bool read = renderer->read_framebuffer(texture);
            const bool right = read && texture.pixels().size() == 16 && texture.pixels()[5] == colour;
            result += !read ? " failed" : right ? " ok" : " wrong";
        }
        result += std::string("\nlost ") + (backend.device_lost() ? "yes" : "no") + "\nfailure " +
                  backend.device_failure() + "\n";
    }
    std::ofstream(argv[3], std::ios::binary) << result;
    return status;
}
