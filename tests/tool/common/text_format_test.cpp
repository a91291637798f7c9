// SPDX-License-Identifier: MIT
// printf-style text: as long as it needs to be, never cut at a buffer's end.
#include <gtest/gtest.h>

#include <string>

#include "common/text_format.h"

namespace tool_test {
namespace {

TEST(TextFormat, TextLongerThanAnyLineBufferComesOutWhole) {
    const std::string device(5000, 'd');
    const std::string text = artifact_scan::format("device %s: %llu frames", device.c_str(), 12345ULL);
    EXPECT_EQ(text, "device " + device + ": 12345 frames");
    EXPECT_EQ(artifact_scan::format("%.1f s", 90.0), "90.0 s");
    EXPECT_EQ(artifact_scan::format("%s", ""), "");
}

}  // namespace
}  // namespace tool_test
