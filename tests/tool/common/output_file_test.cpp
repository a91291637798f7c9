// SPDX-License-Identifier: MIT
// What the tool writes, against hostile paths: a failed write never removes
// or replaces what a path names, a link stays a link, two outputs never
// share a file, an output never overwrites an input, and every write error
// is one clear line and exit status 2.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "png_fixture.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;

// stat follows links, so a link to a device counts as the device. A path that cannot be read
// answers false, because the mode is looked at only once stat has succeeded.
bool is_character_device(const std::string& path) {
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

// Every test starts from two 4x2 pictures that differ in one pixel, so a compare whose outputs
// were written ends with status 1. Status 2 means the output was refused, which lets a test tell
// the two apart by status alone.
class OutputSafety : public testing::Test {
protected:
    void SetUp() override {
        // The folder carries the running test's name, so tests do not see each other's files. File
        // names are appended to it directly, which relies on the path ending in a slash.
        folder_ = scratch_folder(std::string("safety_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        reference_ = folder_ + "reference.png";
        frame_ = folder_ + "frame.png";
        write_file(reference_, rgba_png(4, 2, std::vector<kiv::vec4u8>(8, {10, 20, 30, 255})));
        std::vector<kiv::vec4u8> changed(8, {10, 20, 30, 255});
        // The one changed pixel of the eight is what the later checks count: "differing_pixels" is
        // 1 and the text summary says "1 of 8".
        changed[5] = {200, 0, 0, 255};
        write_file(frame_, rgba_png(4, 2, changed));
    }

    std::string folder_;
    std::string reference_;
    std::string frame_;
};

// /dev/full opens like any file and fails each write with ENOSPC, so the error appears only when
// bytes are written out. Each option has its own case, since a success reported for a lost file
// would otherwise go unseen.
TEST_F(OutputSafety, AFullDeviceIsAnErrorAndStaysADevice) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"compare --diff", {"compare", reference_, frame_, "--diff", "/dev/full"}},
        {"compare --json", {"compare", reference_, frame_, "--json", "/dev/full"}},
        {"stress --json", {"stress", "--size", "16x8", "--frames", "3", "--quiet", "--json", "/dev/full"}},
        {"stress --heatmap", {"stress", "--size", "16x8", "--frames", "3", "--quiet", "--heatmap", "/dev/full"}},
        {"stress --log", {"stress", "--size", "16x8", "--frames", "3", "--quiet", "--log", "/dev/full"}},
        {"stress --events", {"stress", "--size", "16x8", "--frames", "3", "--quiet", "--events", "/dev/full"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun run = run_tool(test.arguments);
        expect_refused(run, "/dev/full: cannot write: No space left on device");
        // Cleaning up after a failed write by removing the path, or renaming a temporary over it,
        // would leave no device here.
        EXPECT_TRUE(is_character_device("/dev/full"));
    }
}

// The second argument of run_tool puts /dev/full behind stdout. The cases cover JSON on stdout,
// the text of compare, and the summary of stress, which is printed even with --quiet.
TEST_F(OutputSafety, AFullStdoutIsAnError) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"compare", reference_, frame_, "--json"}, {"compare", reference_, frame_},
          {"stress", "--size", "16x8", "--frames", "3", "--quiet"}}) {
        SCOPED_TRACE(arguments[0] + " " + arguments.back());
        const ToolRun run = run_tool(arguments, "/dev/full");
        expect_refused(run, "stdout: cannot write");
    }
}

TEST_F(OutputSafety, ALinkIsWrittenThroughAndStaysALink) {
    const std::string target = folder_ + "target.png";
    const std::string link = folder_ + "link.png";
    write_file(target, {'o', 'l', 'd'});
    fs::create_symlink(target, link);
    const ToolRun run = run_tool({"compare", reference_, frame_, "--diff", link});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    // The old content was the three bytes "old", and a PNG's signature alone takes eight, so any
    // size above 3 shows that new bytes reached the target and not a file put in the link's place.
    EXPECT_GT(fs::file_size(target), 3u) << "the picture replaced what the link names";

    // A link to a device is written in place: neither is removed.
    const std::string device_link = folder_ + "full.png";
    fs::create_symlink("/dev/full", device_link);
    EXPECT_EQ(run_tool({"compare", reference_, frame_, "--diff", device_link}).status, 2);
    EXPECT_TRUE(fs::is_symlink(device_link));
    EXPECT_TRUE(is_character_device("/dev/full"));
}

TEST_F(OutputSafety, ALongNameIsWrittenAndLeavesNoTemporary) {
    // The temporary beside it must fit the file system's 255 characters too.
    const std::string old = folder_ + std::string(246, 'd') + ".png";
    // The name is 246 + 4 = 250 characters long, which leaves only five for whatever a temporary's
    // name adds. A longer addition must shorten the name, or creating the temporary fails although
    // the output's own name is valid.
    write_file(old, {'o', 'l', 'd'});
    const ToolRun run = run_tool({"compare", reference_, frame_, "--diff", old});
    EXPECT_EQ(run.status, 1) << run.err;
    // A PNG begins with the byte 0x89 and then the letters "PNG", hence the offset of 1.
    EXPECT_EQ(read_text(old).substr(1, 3), "PNG");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        ++files;
        EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();
    }
    // The count also catches a leftover whose name has no '~' in it.
    EXPECT_EQ(files, 3u) << "the two inputs and the picture";
    // One character more than a name can hold is refused before any work.
    expect_refused(run_tool({"compare", reference_, frame_, "--diff", folder_ + std::string(256, 'e')}),
                   "cannot write: File name too long");
}

// A plain open of a FIFO for writing blocks until someone reads, so a tool that did not check
// would hang this test instead of failing it.
TEST_F(OutputSafety, AFifoWithoutAReaderIsRefusedNotWaitedOn) {
    const std::string fifo = folder_ + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* option : {"--json", "--diff"}) {
        SCOPED_TRACE(option);
        expect_refused(run_tool({"compare", reference_, frame_, option, fifo}), "a FIFO with no reader");
    }
    // With a reader it is written as it is.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The reader has to be open before the tool starts, and O_NONBLOCK lets that open return
    // although there is no writer yet.
    ASSERT_GE(reader, 0);
    // Nothing drains the FIFO until the tool has ended, so the report has to fit in the pipe's
    // buffer.
    const ToolRun run = run_tool({"compare", reference_, frame_, "--json", fifo});
    EXPECT_EQ(run.status, 1) << run.err;
    char bytes[4096] = {};
    const ssize_t got = ::read(reader, bytes, sizeof bytes - 1);
    ::close(reader);
    // This must stop the test before the cast below: a failed read gives -1, which would turn into
    // an enormous length.
    ASSERT_GT(got, 0);
    EXPECT_EQ(nlohmann::json::parse(std::string(bytes, static_cast<std::size_t>(got)))["differing_pixels"], 1);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(OutputSafety, SharedAndInputPathsAreRefusedBeforeAnyWork) {
    const std::string report = folder_ + "report.json";
    const std::string kept = folder_ + "kept.json";
    const std::string frames = folder_ + "frames";
    write_file(kept, {'{', '}'});
    fs::create_directory(frames);
    // A stress run that began would run for a day.
    auto stress = [](std::vector<std::string> outputs) {
        // The command and its long duration go in front of the outputs each case names. A missed
        // refusal therefore shows as a run that does not end, not as a quick pass.
        outputs.insert(outputs.begin(), {"stress", "--duration", "1d", "--quiet"});
        return outputs;
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    // These are only strings, so the links they name can be made further down, before the first
    // run. The two --save-frames cases name pictures the run would write later, so the clash has
    // to be found from the names alone, even when the path takes a detour through "..".
    const std::vector<Case> cases = {
        {"report and log on one file", stress({"--json", report, "--log", report}), "--json and --log both write to"},
        {"events and heat map on one file", stress({"--events", report, "--heatmap", report}),
         "--events and --heatmap both write to"},
        {"one file through a link", stress({"--json", kept, "--log", folder_ + "kept_link"}),
         "--json and --log both write to"},
        {"a link to nothing", stress({"--log", folder_ + "report_link"}), "a symbolic link to nothing"},
        {"a report over a kept frame",
         stress({"--save-frames", frames, "--save-injected", "--json", frames + "/frame-000001.png"}),
         "--save-frames and --json both write to"},
        {"a heat map over a kept difference",
         stress({"--save-frames", frames, "--heatmap", frames + "/../frames/frame-000002-diff.png"}),
         "--save-frames and --heatmap both write to"},
        {"diff over the reference", {"compare", reference_, frame_, "--diff", reference_}, "would overwrite the input"},
        {"JSON over the frame", {"compare", reference_, frame_, "--json", frame_}, "would overwrite the input"},
        {"diff and JSON on one file", {"compare", reference_, frame_, "--diff", report, "--json", report},
         "--diff and --json both write to"},
    };
    // This link dangles on purpose: its target is never created, and the checks below confirm that
    // no case creates it through the link. The other link leads to a file that exists.
    fs::create_symlink(report, folder_ + "report_link");
    fs::create_symlink(kept, folder_ + "kept_link");
    const auto reference_bytes = read_text(reference_);
    const auto frame_bytes = read_text(frame_);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun run = run_tool(test.arguments);
        expect_refused(run, test.message);
        // Checked after each case and not once at the end, so that the trace names the case that
        // did the damage.
        EXPECT_FALSE(fs::exists(report));
        EXPECT_EQ(read_text(kept), "{}");
        EXPECT_FALSE(fs::exists(frames + "/frame-000001.png"));
        EXPECT_EQ(read_text(reference_), reference_bytes);
        EXPECT_EQ(read_text(frame_), frame_bytes);
    }
}

TEST_F(OutputSafety, JsonMeansTheSameInBothCommands) {
    // Alone it is stdout; with a file name, that file; the old spelling of
    // compare (a flag at the end) keeps working.
    const ToolRun compare_flag = run_tool({"compare", reference_, frame_, "--json"});
    // The whole of stdout is parsed, so a single line of summary mixed into it would make this
    // throw.
    EXPECT_EQ(nlohmann::json::parse(compare_flag.out)["differing_pixels"], 1);
    const ToolRun compare_file = run_tool({"compare", reference_, frame_, "--json", folder_ + "compare.json"});
    EXPECT_EQ(nlohmann::json::parse(read_text(folder_ + "compare.json"))["differing_pixels"], 1);
    // Once the JSON has a file of its own, stdout is free for the text summary again.
    EXPECT_NE(compare_file.out.find("differing pixels: 1 of 8"), std::string::npos) << compare_file.out;

    // Here --json is followed by another option, so the parser has to tell a file name from a flag
    // by its leading dash.
    const ToolRun stress_flag = run_tool({"stress", "--size", "8x4", "--frames", "2", "--json", "-q"});
    EXPECT_EQ(stress_flag.status, 0) << stress_flag.err;
    EXPECT_EQ(nlohmann::json::parse(stress_flag.out)["tool"]["name"], "artifact-scan") << "-q is the quiet flag, not a file";
    EXPECT_NE(stress_flag.err.find("GPU errors: none"), std::string::npos) << "the summary moves to stderr";
    // The tool runs in the test's current folder, so a report written to a file called "-q" would
    // turn up here.
    EXPECT_FALSE(fs::exists("-q"));
}

}  // namespace
}  // namespace tool_test
