// SPDX-License-Identifier: MIT
// Outputs in a folder other users may write to (/tmp, a fleet's shared
// folder, a group's): links another user left there, at any name on the
// way, are refused, never followed to the victim's files, and frames are
// never kept in another user's folder. Needs a second user, so it runs as
// root only.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "png_fixture.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;

// The other user: nobody, when this test may act as it.
const passwd* other_user() {
    if (::geteuid() != 0) return nullptr;
    if (std::system("command -v setpriv >/dev/null") != 0) return nullptr;
    return ::getpwnam("nobody");
}

// Runs `command` as the other user, with the other user's group alone.
int as_other(const passwd* other, const std::string& command) {
    const std::string line = "setpriv --reuid=" + std::to_string(other->pw_uid) + " --regid=" +
                             std::to_string(other->pw_gid) + " --clear-groups " + command;
    return std::system(line.c_str());
}

// The names a folder holds.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The victim's side of a test: `folder`, which others may only pass
// through; in it `own/`, the user's alone, holding a file to keep safe,
// and two pictures for compare.
struct VictimFolder {
    std::string folder;
    std::string own;
    std::string precious;
    std::string reference;
    std::string frame;
};

VictimFolder victim_folder(const std::string& name) {
    VictimFolder victim;
    victim.folder = scratch_folder(name);
    victim.own = victim.folder + "own/";
    fs::create_directory(victim.own);
    fs::permissions(victim.folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(victim.own, fs::perms::owner_all);
    victim.precious = victim.own + "precious.txt";
    std::FILE* file = std::fopen(victim.precious.c_str(), "w");
    std::fputs("keep me", file);
    std::fclose(file);
    victim.reference = victim.folder + "reference.png";
    victim.frame = victim.folder + "frame.png";
    write_file(victim.reference, rgba_png(4, 2, std::vector<kiv::vec4u8>(8, {10, 20, 30, 255})));
    write_file(victim.frame, rgba_png(4, 2, std::vector<kiv::vec4u8>(8, {10, 20, 31, 255})));
    return victim;
}

TEST(SharedFolder, LinksOfAnotherUserAreRefusedAndTheirTargetsUntouched) {
    const passwd* other = other_user();
    if (other == nullptr) GTEST_SKIP() << "acting as a second user needs root, setpriv and a user 'nobody'";

    const auto [folder, own, precious, reference, frame] = victim_folder("shared_folder");
    const std::string shared = folder + "shared/";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);

    // The other user's links, made as that user: to a file of the victim's
    // and to a name in the victim's private folder.
    const auto plant = [&](const std::string& name, const std::string& target) {
        ASSERT_EQ(as_other(other, "ln -s " + target + " " + shared + name), 0) << name;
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
    // A report of the run's own, for the commands that read one.
    const std::string report = folder + "report.json";
    ASSERT_EQ(run_tool({"stress", "--size", "8x4", "--frames", "2", "--quiet", "--json", report}).status, 0);
    const std::vector<std::string> page{"report", report};
    const std::vector<std::string> merge{"merge", report};
    const Case cases[] = {
        {"--log", "run.log", stress},         {"--json", "report.json", stress},    {"--events", "events.jsonl", stress},
        {"--html", "page.html", stress},      {"--prometheus", "m.prom", stress},   {"--heatmap", "heat.png", stress},
        {"--diff", "diff.png", compare},      {"--json", "compare.json", compare},  {"--html", "report.html", page},
        {"--json", "merged.json", merge},
    };
    // Another user's link to the victim's private folder, as a folder on
    // the way to each output.
    plant("via", own);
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
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.end(), {test.option, shared + "via/" + test.name});
        expect_refused(run_tool(arguments), shared + "via/" + test.name + ": cannot write: " + shared +
                                                "via is a symbolic link of another user in a shared folder");
        EXPECT_EQ(read_text(precious), "keep me");
        EXPECT_FALSE(fs::exists(own + "made-" + test.name));
        EXPECT_FALSE(fs::exists(own + test.name));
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

TEST(SharedFolder, EveryKindOfFolderOthersMayChangeKeepsTheVictimsFilesWhole) {
    const passwd* other = other_user();
    if (other == nullptr) GTEST_SKIP() << "acting as a second user needs root, setpriv and a user 'nobody'";

    const auto [folder, own, precious, reference, frame] = victim_folder("shared_folder_kinds");

    // The folders, as their owners left them: anyone's without the sticky
    // bit, one for frames likewise, a group's the other user is in, and the
    // other user's own, which only they (and root) may write to.
    const auto make = [&](const std::string& name, fs::perms mode, gid_t group) {
        fs::create_directory(folder + name);
        ASSERT_EQ(::chown((folder + name).c_str(), 0, group), 0);
        fs::permissions(folder + name, mode);
    };
    make("open", fs::perms::all, 0);
    make("open-frames", fs::perms::all, 0);
    make("group", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_exec, other->pw_gid);
    make("theirs", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, other->pw_gid);
    ASSERT_EQ(::chown((folder + "theirs").c_str(), other->pw_uid, other->pw_gid), 0);
    ASSERT_EQ(as_other(other, "mkdir -m 0755 " + folder + "open/their-frames"), 0);
    // The other user's links to the victim's file and private folder.
    for (const char* link :
         {"open/report.json", "group/report.json", "theirs/report.json", "open-frames/frame-000001.png",
          "open-frames/frame-000001-reference.png", "open-frames/frame-000001-diff.png"})
        ASSERT_EQ(as_other(other, "ln -s " + precious + " " + folder + link), 0) << link;
    ASSERT_EQ(as_other(other, "ln -s " + own + " " + folder + "open/via"), 0);
    // The victim's own link in the folder anyone may write to, to an empty
    // file of the victim's.
    std::fclose(std::fopen((own + "mine.json").c_str(), "w"));
    fs::create_symlink(own + "mine.json", folder + "open/mine.json");
    const std::string cannot = ": cannot write: ";
    const std::string foreign = "a symbolic link of another user in a shared folder";

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string message;  // the one line on stderr; none when the run writes
        bool written;         // through the user's own link, into the victim's mine.json
    };
    const std::vector<std::string> stress{"stress", "--size", "8x4", "--frames", "2", "--quiet"};
    const auto with = [](std::vector<std::string> arguments, const std::vector<std::string>& more) {
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    const Case cases[] = {
        {"a report over their link, no sticky bit", with(stress, {"--json", folder + "open/report.json"}), 2,
         folder + "open/report.json" + cannot + foreign, false},
        {"a saved frame over their link, no sticky bit",
         with(stress, {"--fault-rate", "1", "--save-frames", folder + "open-frames", "--save-injected"}), 2,
         folder + "open-frames/frame-000001.png" + cannot + foreign, false},
        {"a report through their link on the way", with(stress, {"--json", folder + "open/via/report.json"}), 2,
         folder + "open/via/report.json" + cannot + folder + "open/via is " + foreign, false},
        {"frames in a folder they made",
         with(stress, {"--fault-rate", "1", "--save-frames", folder + "open/their-frames", "--save-injected"}), 2,
         folder + "open/their-frames: cannot save frames: a folder of another user", false},
        {"a report over their link in a group's folder", with(stress, {"--json", folder + "group/report.json"}), 2,
         folder + "group/report.json" + cannot + foreign, false},
        {"a report over their link in their own folder", with(stress, {"--json", folder + "theirs/report.json"}), 2,
         folder + "theirs/report.json" + cannot + foreign, false},
        {"the user's own link, followed", {"compare", reference, frame, "--json", folder + "open/mine.json"}, 1, "",
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun run = run_tool(test.arguments);
        if (test.message.empty()) {
            EXPECT_EQ(run.status, test.status) << run.err;
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.status, test.status);
            expect_refused(run, test.message);
        }
        EXPECT_EQ(read_text(precious), "keep me");
        const std::string mine = read_text(own + "mine.json");
        if (test.written) EXPECT_NE(mine.find("differing_pixels"), std::string::npos) << mine;
        else EXPECT_EQ(mine, "");
        EXPECT_TRUE(fs::is_symlink(folder + "open/mine.json"));
        EXPECT_EQ(names_in(own), (std::set<std::string>{"mine.json", "precious.txt"}))
            << "nothing else is made in the victim's folder";
        EXPECT_TRUE(names_in(folder + "open/their-frames").empty()) << "no frame is kept in their folder";
    }
}

TEST(SharedFolder, AFileWrittenOverKeepsOnlyTheUsersOwnPermissions) {
    const passwd* other = other_user();
    if (other == nullptr) GTEST_SKIP() << "acting as a second user needs root, setpriv and a user 'nobody'";

    const std::string folder = scratch_folder("shared_folder_modes");
    const std::string open = folder + "open/";
    fs::create_directory(open);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(open, fs::perms::all);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Files there before the run: the user's own, one with setuid, and one
    // the other user made setuid and open to all.
    std::fclose(std::fopen((open + "mine.json").c_str(), "w"));
    ASSERT_EQ(::chmod((open + "mine.json").c_str(), 0640), 0);
    std::fclose(std::fopen((open + "setuid.json").c_str(), "w"));
    ASSERT_EQ(::chmod((open + "setuid.json").c_str(), 04750), 0);
    ASSERT_EQ(as_other(other, "sh -c 'echo x > " + open + "theirs.json && chmod 4777 " + open + "theirs.json'"), 0);
    struct Case {
        const char* name;
        std::string file;
        mode_t mode;  // of the report written over it
    };
    const Case cases[] = {
        {"the user's own file keeps its permissions", open + "mine.json", 0640},
        {"setuid is never handed on", open + "setuid.json", 0750},
        {"another user's mode is theirs, not the new file's", open + "theirs.json", 0666 & ~mask},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun run = run_tool({"stress", "--size", "8x4", "--frames", "2", "--quiet", "--json", test.file});
        EXPECT_EQ(run.status, 0) << run.err;
        struct stat written {};
        ASSERT_EQ(::lstat(test.file.c_str(), &written), 0);
        EXPECT_TRUE(S_ISREG(written.st_mode));
        EXPECT_EQ(written.st_uid, ::geteuid());
        EXPECT_EQ(written.st_mode & 07777, test.mode);
        EXPECT_NE(read_text(test.file).find("\"frames\""), std::string::npos);
    }

    // A frames folder the run makes takes no names from others, even
    // under a umask that would let it.
    const mode_t before = ::umask(0);
    const ToolRun run = run_tool({"stress", "--size", "8x4", "--frames", "2", "--quiet", "--fault-rate", "1",
                                  "--save-frames", open + "frames", "--save-injected"});
    ::umask(before);
    // Faults put in on purpose and found are no GPU error.
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat frames {};
    ASSERT_EQ(::lstat((open + "frames").c_str(), &frames), 0);
    EXPECT_TRUE(S_ISDIR(frames.st_mode));
    EXPECT_EQ(frames.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::exists(open + "frames/frame-000001.png"));
}

}  // namespace
}  // namespace tool_test
