// SPDX-License-Identifier: MIT
// The walk to an output's folder, one name at a time: where it ends, which
// links it follows, and which it refuses because another user could have
// put them there. The owners' cases need root, to give a link away.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/system_calls.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

// Run once, at the walk's next reading of a link, just before it: the other
// user's move in a race, at the worst moment for the walk.
std::function<void()> before_next_link_read;

}  // namespace
}  // namespace tool_test

// Stands in for the system's own (this binary's definition comes first), to
// play that move; otherwise it only passes the call on.
extern "C" ssize_t readlinkat(int folder, const char* name, char* into, size_t size) {
    using Real = ssize_t (*)(int, const char*, char*, size_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "readlinkat"));
    if (auto move = std::exchange(tool_test::before_next_link_read, nullptr)) move();
    return real(folder, name, into, size);
}

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using artifact_scan::OutputPlace;
using artifact_scan::PathKind;
using artifact_scan::walk_output_path;
using artifact_scan::WalkFailure;
using artifact_scan::WalkStop;

// A uid and gid no file here belongs to otherwise: the other user.
constexpr uid_t other_user = 65534;
constexpr gid_t other_group = 65534;

void touch(const std::string& path, const std::string& text = "keep me") { std::ofstream(path) << text; }

// The kind of what a walk ended at, the way a writer of outputs asks.
PathKind kind_at(const OutputPlace& place) {
    int error_number = 0;
    const PathKind kind = place.folder.kind(place.name, error_number);
    EXPECT_EQ(error_number, 0);
    return kind;
}

TEST(OutputWalk, EndsInTheFolderThatHoldsTheLastNameFollowingTheUsersOwnLinks) {
    const std::string root = scratch_folder("output_walk_shape");
    fs::create_directories(root + "real/inner");
    touch(root + "real/inner/file.json");
    touch(root + "plain");
    fs::create_symlink(root + "real", root + "to_real");                  // absolute
    fs::create_symlink("real/inner", root + "to_inner");                  // relative
    fs::create_symlink("to_inner/file.json", root + "to_file");           // a chain of two
    fs::create_symlink("loop_b", root + "loop_a");
    fs::create_symlink("loop_a", root + "loop_b");
    fs::create_symlink(root + "nowhere/x", root + "dangling");
    // Links are followed in a folder anyone may write to when they are the
    // user's own.
    fs::permissions(root + "real", fs::perms::all);

    struct Case {
        const char* name;
        std::string path;
        bool follow_last;
        PathKind kind;             // what the last name is, where the walk ended
        std::string holds;         // a file that folder holds, to tell which it is
        std::string last;          // the last name there
    };
    const Case ends[] = {
        {"a file in a folder", root + "real/inner/file.json", false, PathKind::regular, "file.json", "file.json"},
        {"a new name", root + "real/inner/new.json", false, PathKind::missing, "file.json", "new.json"},
        {"through an absolute link", root + "to_real/inner/file.json", false, PathKind::regular, "file.json",
         "file.json"},
        {"through a relative link", root + "to_inner/file.json", false, PathKind::regular, "file.json", "file.json"},
        {"a last link, not followed", root + "to_file", false, PathKind::link, "plain", "to_file"},
        {"a last link, followed through a chain", root + "to_file", true, PathKind::regular, "file.json",
         "file.json"},
        {"up from a link's folder, as the system goes", root + "to_inner/../inner/file.json", false,
         PathKind::regular, "file.json", "file.json"},
        {"a trailing separator names a folder", root + "real/inner/", false, PathKind::folder, "file.json", "."},
    };
    for (const Case& test : ends) {
        SCOPED_TRACE(test.name);
        WalkFailure failure;
        const auto place = walk_output_path(test.path, test.follow_last, failure);
        ASSERT_TRUE(place) << failure.where;
        EXPECT_EQ(place->name, test.last);
        EXPECT_EQ(kind_at(*place), test.kind);
        // The folder held is the one the names led to.
        int error_number = 0;
        EXPECT_NE(place->folder.kind(test.holds, error_number), PathKind::missing);
    }

    struct Stop {
        const char* name;
        std::string path;
        bool follow_last;
        WalkStop stop;
        std::string where;
    };
    const Stop stops[] = {
        {"a missing folder on the way", root + "real/gone/deeper/x.json", false, WalkStop::missing_folder,
         root + "real/gone"},
        {"a file on the way", root + "plain/x.json", false, WalkStop::not_folder, root + "plain"},
        {"a loop of links on the way", root + "loop_a/x.json", false, WalkStop::loop, ""},
        {"a last link to a missing folder", root + "dangling", true, WalkStop::missing_folder, "/nowhere"},
    };
    for (const Stop& test : stops) {
        SCOPED_TRACE(test.name);
        WalkFailure failure;
        EXPECT_FALSE(walk_output_path(test.path, test.follow_last, failure));
        EXPECT_EQ(failure.stop, test.stop);
        EXPECT_TRUE(failure.where.ends_with(test.where)) << failure.where;
    }
}

TEST(OutputWalk, RefusesLinksOfAnotherUserWhereOthersMayPutThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    const std::string root = scratch_folder("output_walk_owners");
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string own = root + "own/";
    fs::create_directory(own);
    touch(own + "precious.txt");
    // Folders others may put a link in, and one they may not.
    struct Folder {
        const char* name;
        fs::perms mode;
        uid_t owner;
        gid_t group;
    };
    const Folder folders[] = {
        {"sticky", fs::perms::all | fs::perms::sticky_bit, 0, 0},
        {"open", fs::perms::all, 0, 0},
        {"group", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_exec, 0, other_group},
        {"theirs", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, other_user, other_group},
        {"closed", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, 0, 0},
    };
    for (const Folder& folder : folders) {
        const std::string path = root + folder.name;
        fs::create_directory(path);
        ASSERT_EQ(::chown(path.c_str(), folder.owner, folder.group), 0);
        fs::permissions(path, folder.mode);
        // Another user's link there to the victim's folder and file, and
        // the user's own.
        fs::create_symlink(own, path + "/their_folder");
        fs::create_symlink(own + "precious.txt", path + "/their_file");
        fs::create_symlink(own, path + "/my_folder");
        ASSERT_EQ(::lchown((path + "/their_folder").c_str(), other_user, other_group), 0);
        ASSERT_EQ(::lchown((path + "/their_file").c_str(), other_user, other_group), 0);
    }
    struct Case {
        const char* name;
        std::string path;
        bool follow_last;
        bool refused;
        bool is_path;  // the refused link is the path itself
        std::string where;
    };
    const Case cases[] = {
        {"theirs, last, in a sticky folder", root + "sticky/their_file", true, true, true, root + "sticky/their_file"},
        {"theirs, last, without the sticky bit", root + "open/their_file", true, true, true, root + "open/their_file"},
        {"theirs, last, in a group-writable folder", root + "group/their_file", true, true, true,
         root + "group/their_file"},
        {"theirs, last, in their own folder", root + "theirs/their_file", true, true, true,
         root + "theirs/their_file"},
        {"theirs, on the way", root + "open/their_folder/r.json", false, true, false, root + "open/their_folder"},
        {"theirs, on the way through a link of mine", root + "closed/my_folder/../open/their_folder/r.json", false,
         true, false, root + "open/their_folder"},
        {"theirs, last, not followed: the name itself is replaced", root + "open/their_file", false, false, false, ""},
        {"theirs, in a folder only root may change", root + "closed/their_folder/r.json", false, false, false, ""},
        {"mine, in a folder anyone may change", root + "open/my_folder/r.json", false, false, false, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WalkFailure failure;
        const auto place = walk_output_path(test.path, test.follow_last, failure);
        EXPECT_EQ(!place, test.refused);
        if (test.refused) {
            EXPECT_EQ(failure.stop, WalkStop::foreign_link);
            EXPECT_EQ(failure.is_path, test.is_path);
            EXPECT_EQ(fs::path(failure.where).lexically_normal(), fs::path(test.where).lexically_normal());
        }
    }
    EXPECT_EQ(read_text(own + "precious.txt"), "keep me");
}

TEST(OutputWalk, FollowsTheLinkWhoseOwnerItCheckedWhenAnotherIsExchangedForIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    const std::string root = scratch_folder("output_walk_exchange");
    const std::string own = root + "own/";
    const std::string open = root + "open/";
    fs::create_directory(own);
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    touch(own + "precious.txt");
    touch(own + "mine.json", "");
    // The user's link, and one of another user's to the victim's file, which
    // they swap for it in one move between the owner's check and the read.
    fs::create_symlink(own + "mine.json", open + "out.json");
    fs::create_symlink(own + "precious.txt", open + "theirs");
    ASSERT_EQ(::lchown((open + "theirs").c_str(), other_user, other_group), 0);
    before_next_link_read = [&] {
        ASSERT_EQ(::renameat2(AT_FDCWD, (open + "out.json").c_str(), AT_FDCWD, (open + "theirs").c_str(),
                              RENAME_EXCHANGE),
                  0)
            << std::strerror(errno);
    };
    WalkFailure failure;
    const auto place = walk_output_path(open + "out.json", true, failure);
    ASSERT_FALSE(before_next_link_read) << "the walk read no link";
    // What the walk ends at is what the checked link leads to, never the
    // other user's target.
    ASSERT_TRUE(place) << failure.where;
    EXPECT_EQ(place->name, "mine.json");
    int error_number = 0;
    EXPECT_EQ(place->folder.kind("precious.txt", error_number), PathKind::regular);
    struct stat swapped {};
    ASSERT_EQ(::lstat((open + "out.json").c_str(), &swapped), 0);
    EXPECT_EQ(swapped.st_uid, other_user) << "the exchange was made";
}

// The mode a file written over `to` gets, umask aside.
struct ModeCase {
    const char* name;
    mode_t before;   // of the file replaced; 0: there is none
    bool theirs;     // it is another user's (needs root)
    mode_t after;    // 0: the mode any new file gets
};

TEST(OutputWalk, TheReplacedFilesPermissionsGoToTheOpenFileNotToWhatItsNameLeadsTo) {
    const std::string root = scratch_folder("output_walk_mode");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t fresh = 0666 & ~mask;
    const ModeCase cases[] = {
        {"the user's own file keeps its permissions", 0640, false, 0640},
        {"setuid, setgid and sticky are never handed on", 06755 | S_ISVTX, false, 0755},
        {"another user's file: its mode is theirs, not handed on", 0777, true, 0},
        {"no file there: a new file's mode", 0, false, 0},
    };
    for (const ModeCase& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.theirs && ::geteuid() != 0) {
            std::printf("skipped without root: %s\n", test.name);
            continue;
        }
        const std::string folder = root + std::to_string(&test - cases) + "/";
        fs::create_directory(folder);
        touch(folder + "victim.txt");
        ASSERT_EQ(::chmod((folder + "victim.txt").c_str(), 0600), 0);
        if (test.before != 0) {
            touch(folder + "report.json");
            if (test.theirs) {
                ASSERT_EQ(::chown((folder + "report.json").c_str(), other_user, other_group), 0);
            }
            ASSERT_EQ(::chmod((folder + "report.json").c_str(), test.before), 0);
        }
        WalkFailure failure;
        auto place = walk_output_path(folder + "report.json", false, failure);
        ASSERT_TRUE(place) << failure.where;
        std::string why;
        std::FILE* file = place->folder.open(".report.json~tmp", artifact_scan::OpenFor::new_file, why);
        ASSERT_NE(file, nullptr) << why;
        // Another user, in a folder they may write to, swaps the temporary's
        // name for a link to the victim's file while it is written.
        fs::remove(folder + ".report.json~tmp");
        fs::create_symlink(folder + "victim.txt", folder + ".report.json~tmp");
        place->folder.take_mode(file, place->name);
        struct stat written {};
        ASSERT_EQ(::fstat(::fileno(file), &written), 0);
        std::fclose(file);
        EXPECT_EQ(written.st_mode & 07777, test.after != 0 ? test.after : fresh);
        struct stat victim {};
        ASSERT_EQ(::stat((folder + "victim.txt").c_str(), &victim), 0);
        EXPECT_EQ(victim.st_mode & 07777, 0600u) << "the victim's file keeps its mode";
    }
}

TEST(OutputWalk, AFolderTheRunMakesTakesNoNamesFromOthersWhateverTheUmask) {
    const std::string root = scratch_folder("output_walk_made_folder");
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const std::string name = "made-" + std::to_string(mask);
        WalkFailure failure;
        const auto place = walk_output_path(root + name, false, failure);
        ASSERT_TRUE(place) << failure.where;
        const mode_t before = ::umask(mask);
        std::string why;
        const bool made = place->folder.make_folder(place->name, why);
        ::umask(before);
        ASSERT_TRUE(made) << why;
        struct stat facts {};
        ASSERT_EQ(::stat((root + name).c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 07777, 0755 & ~mask);
    }
}

}  // namespace
}  // namespace tool_test
