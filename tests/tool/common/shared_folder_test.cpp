// SPDX-License-Identifier: MIT
// Outputs in a folder every user may write to (/tmp, a fleet's shared
// folder): links another user left there are refused, never followed to
// the victim's files. Needs a second user, so it runs as root only.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "png_fixture.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;

TEST(SharedFolder, LinksOfAnotherUserAreRefusedAndTheirTargetsUntouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    const passwd* other = ::getpwnam("nobody");
    if (other == nullptr) GTEST_SKIP() << "no user 'nobody' to act as the other user";
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv to act as the other user";

    const std::string folder = scratch_folder("shared_folder");
    const std::string shared = folder + "shared/";
    const std::string own = folder + "own/";
    fs::create_directory(shared);
    fs::create_directory(own);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(own, fs::perms::owner_all);
    const std::string precious = own + "precious.txt";
    std::FILE* file = std::fopen(precious.c_str(), "w");
    std::fputs("keep me", file);
    std::fclose(file);
    const std::string reference = folder + "reference.png";
    const std::string frame = folder + "frame.png";
    write_file(reference, rgba_png(4, 2, std::vector<kiv::vec4u8>(8, {10, 20, 30, 255})));
    write_file(frame, rgba_png(4, 2, std::vector<kiv::vec4u8>(8, {10, 20, 31, 255})));

    // The other user's links, made as that user: to a file of the victim's
    // and to a name in the victim's private folder.
    const auto plant = [&](const std::string& name, const std::string& target) {
        const std::string command = "setpriv --reuid=" + std::to_string(other->pw_uid) + " --regid=" +
                                    std::to_string(other->pw_gid) + " --clear-groups ln -s " + target + " " + shared + name;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        struct stat link = {};
        ASSERT_EQ(::lstat((shared + name).c_str(), &link), 0);
        ASSERT_EQ(link.st_uid, other->pw_uid);
    };
    struct Case {
        const char* option;
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<std::string> stress{"stress", "--size", "8x4", "--frames", "2", "--quiet"};
    const std::vector<std::string> compare{"compare", reference, frame};
    const Case cases[] = {
        {"--log", "run.log", stress},         {"--json", "report.json", stress},    {"--events", "events.jsonl", stress},
        {"--html", "page.html", stress},      {"--prometheus", "m.prom", stress},   {"--heatmap", "heat.png", stress},
        {"--diff", "diff.png", compare},      {"--json", "compare.json", compare},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.option) + " " + test.name);
        plant(std::string(test.name), precious);
        plant(std::string("new-") + test.name, own + "made-" + test.name);
        for (const std::string& name : {std::string(test.name), std::string("new-") + test.name}) {
            std::vector<std::string> arguments = test.arguments;
            arguments.insert(arguments.end(), {test.option, shared + name});
            expect_refused(run_tool(arguments), shared + name + ": cannot write: a symbolic link of another user in a shared folder");
            EXPECT_TRUE(fs::is_symlink(shared + name));
        }
        EXPECT_EQ(read_text(precious), "keep me");
        EXPECT_FALSE(fs::exists(own + "made-" + test.name));
    }

    // A folder for the frames behind another user's link is refused too.
    fs::create_directory(own + "frames");
    plant("frames", own + "frames");
    expect_refused(run_tool({"stress", "--size", "8x4", "--frames", "2", "--quiet", "--fault-rate", "1",
                             "--save-frames", shared + "frames", "--save-injected"}),
                   "a symbolic link of another user in a shared folder");
    EXPECT_TRUE(fs::is_empty(own + "frames"));

    // The victim's own link there is the victim's choice, and is followed.
    fs::create_symlink(own + "mine.json", shared + "mine.json");
    std::fclose(std::fopen((own + "mine.json").c_str(), "w"));
    const ToolRun run = run_tool({"compare", reference, frame, "--json", shared + "mine.json"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(read_text(own + "mine.json").find("differing_pixels"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(shared + "mine.json"));
}

}  // namespace
}  // namespace tool_test
