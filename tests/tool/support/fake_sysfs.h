// SPDX-License-Identifier: MIT
// A sysfs tree laid out the way the kernel's GPU drivers lay theirs out,
// for tests of the GPU sensors: this machine has no GPU to read.
#pragma once

#include <filesystem>
#include <string>

namespace tool_test {

// A fresh tree under a scratch folder called `name`: a GPU as card1
// (/sys/dev/char/226:1 links to it), with two hwmon folders: the first
// holds temperatures "edge" (61 C) and "junction" (73.5 C), power (152.25 W
// average, 180 W now), clock "sclk" (2105 MHz) and a fan (1450 RPM), besides
// limits and a voltage; the second a third temperature (58 C). card0 has no
// sensors. Returns the tree's root, to stand for /sys.
std::filesystem::path fake_gpu_sysfs(const std::string& name);

// The same tree with a card2 besides, as NVIDIA's driver lays it out: at
// PCI address 0000:65:00.0 (/sys/dev/char/226:2), with nothing in hwmon.
std::filesystem::path fake_nvidia_gpu_sysfs(const std::string& name);

// Writes amdgpu's busy file `file` ("gpu_busy_percent", "mem_busy_percent")
// into card1's device folder of a tree made above, holding `text` as the
// kernel writes it ("57"); the trees have none until then.
void write_busy_file(const std::filesystem::path& root, const std::string& file, const std::string& text);

}  // namespace tool_test
