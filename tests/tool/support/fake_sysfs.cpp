// SPDX-License-Identifier: MIT
// The fake GPU sysfs tree, written file by file with the readings its header promises.
#include "fake_sysfs.h"

#include <fstream>

#include "tool_runner.h"

namespace tool_test {

namespace {

namespace fs = std::filesystem;

// Folders are made first because an ofstream opens a file but makes none of the folders above it.
// Text already in the file is replaced, and a newline ends it, as in the kernel's own files.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << '\n';
}

}  // namespace

fs::path fake_gpu_sysfs(const std::string& name) {
    const fs::path root = scratch_folder(name);
    const fs::path hwmon = root / "class/drm/card1/device/hwmon";
    write(hwmon / "hwmon4/name", "gpu");
    // The hwmon units are thousandths of a degree, microwatts and hertz: 61000 reads as 61 C,
    // 152250000 further down as 152.25 W and 2105000000 as 2105 MHz.
    write(hwmon / "hwmon4/temp1_input", "61000");
    write(hwmon / "hwmon4/temp1_label", "edge");
    write(hwmon / "hwmon4/temp2_input", "73500");
    write(hwmon / "hwmon4/temp2_label", "junction");
    write(hwmon / "hwmon4/power1_input", "180000000");
    write(hwmon / "hwmon4/power1_average", "152250000");
    write(hwmon / "hwmon4/freq1_input", "2105000000");
    write(hwmon / "hwmon4/freq1_label", "sclk");
    write(hwmon / "hwmon4/fan1_input", "1450");
    write(hwmon / "hwmon4/fan1_max", "3300");     // limits are not readings
    write(hwmon / "hwmon4/temp1_crit", "100000");
    write(hwmon / "hwmon4/in0_input", "850");      // voltages are not asked for
    // This folder has neither a name nor a label file, so a reader meets a sensor it can't name
    // from the tree.
    write(hwmon / "hwmon5/temp3_input", "58000");
    fs::create_directories(root / "dev/char");
    // The link's parent folder has to exist before the link is made; card1 itself came into being
    // with the writes above.
    fs::create_directory_symlink(root / "class/drm/card1", root / "dev/char/226:1");
    fs::create_directories(root / "class/drm/card0/device");
    return root;
}

fs::path fake_nvidia_gpu_sysfs(const std::string& name) {
    const fs::path root = fake_gpu_sysfs(name);
    const fs::path function = root / "devices/pci0000:00/0000:00:01.0/0000:65:00.0";
    fs::create_directories(function / "drm/card2");
    fs::create_directories(root / "class/drm/card2");
    // Unlike card1, whose device is a plain folder, card2 reaches its device through a link, so
    // resolving it gives a path ending in the PCI address.
    fs::create_directory_symlink(function, root / "class/drm/card2/device");
    fs::create_directory_symlink(root / "class/drm/card2", root / "dev/char/226:2");
    return root;
}

// A second call for the same file replaces its text, so a test can change the reading midway.
void write_busy_file(const fs::path& root, const std::string& file, const std::string& text) {
    write(root / "class/drm/card1/device" / file, text);
}

}  // namespace tool_test
