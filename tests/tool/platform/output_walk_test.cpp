// SPDX-License-Identifier: MIT
// The walk to an output's folder, one name at a time: where it ends, which
// links it follows, and which it refuses because another user could have
// put them there. The owners' cases need root, to give a link away.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/system_calls.h"
#include "tool_runner.h"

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

}  // namespace
}  // namespace tool_test
