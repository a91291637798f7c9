// SPDX-License-Identifier: MIT
// The progress lines of a stress run: bars redrawn in place on a terminal,
// never more of them than the terminal has rows, and plain lines off it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "outputs/progress.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using artifact_scan::DeviceState;
using artifact_scan::Progress;
using artifact_scan::ProgressRow;
using artifact_scan::ProgressStyle;

// What a Progress writes, read back from a temporary file.
class Written {
public:
    // The temporary file is open for both writing and reading, and closing it in the destructor
    // also removes it. A Progress writes to the same stream, so the tests declare the Written
    // first and it is destroyed last.
    Written() : file_(std::tmpfile()) {}
    ~Written() { std::fclose(file_); }
    std::FILE* stream() { return file_; }
    // Everything written since the last call.
    std::string take() {
        // The flush comes before the position is taken, and everything from read_ up to that
        // position is new. With 80 bytes taken earlier and the end at 200, the string gets room
        // for 120.
        std::fflush(file_);
        const long end = std::ftell(file_);
        std::string text(static_cast<std::size_t>(end - read_), '\0');
        // Going from writing to reading on one stream needs a flush or a seek between them, and
        // the seek also puts the read at the first byte not yet taken.
        std::fseek(file_, read_, SEEK_SET);
        text.resize(std::fread(text.data(), 1, text.size(), file_));
        read_ = end;
        return text;
    }

private:
    std::FILE* file_;
    long read_ = 0;
};

std::vector<ProgressRow> rows(std::size_t count, DeviceState state = DeviceState::running) {
    std::vector<ProgressRow> made;
    // Each row has run for 1.0 s, so its frame rate equals its frame count: row 0 has 0 frames and
    // 0.0 fps, row 1 has 10 frames and 10.0 fps.
    for (std::size_t index = 0; index < count; ++index)
        made.push_back({"dev:" + std::to_string(index), state, 10 * index, 0, 1.0, {}});
    return made;
}

// Matches do not overlap, as each search starts behind the previous match. The part must not be
// empty: the search would then find the same place forever.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

TEST(Progress, BarsAreRedrawnInPlaceAndNeverScrollTheTerminal) {
    // Every drawn line ends in a line end, which leaves the cursor on the row below, so at most
    // one line fewer than the terminal's rows may be drawn. Ten rows hold 9 devices; with 30
    // devices there are still 9 lines, the one that sums up the rest included. A terminal of one
    // row still gets one line.
    const struct {
        const char* name;
        std::size_t devices;
        unsigned terminal_rows;
        std::size_t lines;  // drawn each time
        bool summed_up;
    } cases[] = {
        {"one device", 1, 24, 1, false},
        {"three devices", 3, 24, 3, false},
        {"as many devices as fit", 9, 10, 9, false},
        {"more devices than rows", 30, 10, 9, true},
        {"a terminal of one row", 4, 1, 1, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Written written;
        Progress progress(written.stream(), ProgressStyle::bar, 100, std::nullopt, {test.terminal_rows, 60});
        progress.update(0, rows(test.devices));
        const std::string first = written.take();
        EXPECT_EQ(count(first, "\n"), test.lines) << first;
        EXPECT_EQ(count(first, "\x1b[K\n"), test.lines);
        // The first escape sequence in the output is the one that clears to the end of a line, so
        // no cursor movement comes before it.
        EXPECT_EQ(first.find("\x1b["), first.find("\x1b[K")) << "nothing to move up over yet";
        progress.update(0.05, rows(test.devices));
        EXPECT_TRUE(written.take().empty()) << "redrawn at most ten times a second";
        progress.update(0.2, rows(test.devices));
        const std::string second = written.take();
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // redraw begins by moving up exactly as many lines as were drawn before.
        EXPECT_EQ(second.rfind("\x1b[" + std::to_string(test.lines) + "A", 0), 0u) << "back over the bars first";
        EXPECT_EQ(count(second, "\n"), test.lines);
        EXPECT_EQ(second.find("... and ") != std::string::npos, test.summed_up) << second;
        for (std::size_t start = 0, end; (end = second.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = second.substr(start, end - start);
            // The first line also carries the move upwards, which takes no columns. It is cut off
            // through its letter A, and the carriage return and the clear sequence are subtracted
            // below, leaving the visible text to compare with the 60 columns.
            if (line.rfind("\x1b[", 0) == 0) line.erase(0, line.find('A') + 1);
            EXPECT_LT(line.size() - std::string("\r\x1b[K").size(), 60u) << "a line never wraps: " << line;
        }
    }
}

TEST(Progress, OffATerminalEachDeviceGetsALineAnIntervalAndOneLastLine) {
    Written written;
    Progress progress(written.stream(), ProgressStyle::lines, 100, std::nullopt);
    std::vector<ProgressRow> now = rows(2);
    now.push_back({"dev:2", DeviceState::not_started, 0, 0, 0, "no such device"});
    // The two running devices stay silent at 1 s because their interval is not over, while a
    // device that will not run has its only line straight away.
    progress.update(1, now);
    EXPECT_EQ(written.take(), "progress: dev:2: not started: no such device\n") << "said once, at once";
    progress.update(5.5, now);
    // Device 1 has 90 frames left at 10 fps, hence 9 seconds. Device 0 has no rate to divide by,
    // and its time left reads as zero.
    EXPECT_EQ(written.take(),
              "progress: dev:0: 0/100 frames, 0.0 fps, 0 with GPU errors, 0:00:00 left\n"
              "progress: dev:1: 10/100 frames, 10.0 fps, 0 with GPU errors, 0:00:09 left\n");
    now[0].state = DeviceState::completed;
    now[0].frames = 100;
    // Only half a second has passed since the last lines. The completed device gets its last line
    // without waiting for the interval, and the running one adds nothing.
    progress.update(6, now);
    EXPECT_EQ(written.take(), "progress: dev:0: 100/100 frames, 100.0 fps, 0 with GPU errors, 0:00:00 left\n");
    now[1].state = DeviceState::interrupted;
    // Device 1 is the only one still without a last line, so finishing writes just that, with
    // "stopped" in place of a time left.
    progress.finish(now);
    EXPECT_EQ(written.take(), "progress: dev:1: 10/100 frames, 10.0 fps, 0 with GPU errors, stopped\n");
    progress.update(20, now);
    EXPECT_TRUE(written.take().empty()) << "nothing after a device's last line";
}


TEST(Progress, TimeLeftReadsAsHoursMinutesAndSeconds) {
    // Rounding has to come before the split into fields: 59.6 becomes 60 seconds and carries into
    // the minutes. Ten years of 365 days give 87600 hours. Negative and not-a-number inputs read
    // as zero.
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {
        {0, "0:00:00"},
        {0.4, "0:00:00"},
        {59, "0:00:59"},
        {59.6, "0:01:00"},  // to the nearest second
        {61, "0:01:01"},
        {3588, "0:59:48"},
        {3600, "1:00:00"},
        {3661, "1:01:01"},
        {86399, "23:59:59"},
        {90061, "25:01:01"},  // hours past a day are not folded into days
        {3650.0 * 86400, "87600:00:00"},
        {-5, "0:00:00"},
        {std::nan(""), "0:00:00"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.seconds);
        EXPECT_EQ(artifact_scan::clock_text(test.seconds), test.shown);
    }
}

TEST(Progress, AnHourLeftOfATimedRunShowsAsAClock) {
    Written written;
    // A two-hour run a quarter through: an hour and a half to go.
    Progress progress(written.stream(), ProgressStyle::lines, std::nullopt, 7200.0);
    // 180000 frames in 1800 s make 100.0 fps, and 7200 less 1800 leaves 5400 s, or 1:30:00. With
    // no frame target the count has no total behind it, and the empty id leaves the device's name
    // out of the line.
    progress.update(5.5, {{"", DeviceState::running, 180000, 0, 1800.0, {}}});
    EXPECT_EQ(written.take(), "progress: 180000 frames, 100.0 fps, 0 with GPU errors, 1:30:00 left\n");
}

}  // namespace
}  // namespace tool_test
