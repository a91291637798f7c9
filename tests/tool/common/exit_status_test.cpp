// SPDX-License-Identifier: MIT
// The order of the stress verdicts: the run on several devices, and a merge
// of several reports, answer with the worst of their statuses.
#include <gtest/gtest.h>

#include <string>

#include "common/exit_status.h"

namespace tool_test {
namespace {

TEST(ExitStatus, StatusesRankWorstFirst) {
    using namespace artifact_scan;
    const struct {
        int one, other, worse;
    } cases[] = {
        {exit_clean, exit_clean, exit_clean},           {exit_clean, exit_error, exit_error},
        {exit_error, exit_gpu_errors, exit_gpu_errors}, {exit_gpu_errors, exit_error, exit_gpu_errors},
        {exit_gpu_errors, exit_scanner_fault, exit_scanner_fault},
        {exit_scanner_fault, exit_error, exit_scanner_fault},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.one) + " and " + std::to_string(test.other));
        EXPECT_EQ(worse_status(test.one, test.other), test.worse);
        EXPECT_EQ(worse_status(test.other, test.one), test.worse);
    }
}

}  // namespace
}  // namespace tool_test
