// SPDX-License-Identifier: MIT
// Where a stress run keeps its devices' checkpoints, and the device processes themselves, as a
// hostile local user meets them: a folder and files no one else may touch, links and FIFOs
// planted in them refused, an unusable TMPDIR refused before the first frame, killed runs'
// folders cleaned, jobs the command line would refuse refused, and no process of a run left
// behind when its supervisor dies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "scoped_environment.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built tool as a child process and judges it from outside: by its exit status and
// output, by the files it leaves, and by what /proc says of its processes. The helpers find a
// run's checkpoint folder and its device processes, and most cases poll them with wait_until,
// because the child works at its own pace. A typical case points TMPDIR at a scratch folder,
// starts a run, waits for a checkpoint or a pid to appear, disturbs something, then ends the run
// and checks what is left. Environment changes have to come before the start, since a child
// inherits them only then.
constexpr const char* tool = ARTIFACT_SCAN_EXECUTABLE;

// The folders of checkpoints a run made in `temporary`: artifact-scan-
// and six characters.
std::vector<fs::path> checkpoint_roots(const std::string& temporary) {
    // A folder that cannot be opened gives an empty list instead of an exception, so callers can
    // poll from the moment the run starts.
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary, error)) {
        const std::string name = entry.path().filename().string();
        // The prefix has 14 characters, so a match is exactly 20 long: artifact-scan-inUse1
        // counts, artifact-scan-toolong1 with 22 does not. Searching backwards from position 0
        // makes rfind a plain prefix test.
        if (name.rfind("artifact-scan-", 0) == 0 && name.size() == std::string("artifact-scan-").size() + 6)
            found.push_back(entry.path());
    }
    return found;
}

// Looks at the path itself and never through a link. The mask keeps the permission bits with
// setuid, setgid and sticky; a failed lstat gives a value no masked mode can reach, so comparing
// it with 0700 or 0600 fails.
unsigned mode_of(const fs::path& path) {
    struct stat facts {};
    return ::lstat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0xffffffffU;
}

// Tells a file that was replaced from one rewritten in place: a new file under the same name has
// another inode. Zero stands for a path that cannot be examined.
ino_t inode_of(const fs::path& path) {
    struct stat facts {};
    return ::lstat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

// What /proc says of a process: its fields after the command's name.
std::vector<std::string> stat_fields(long pid) {
    const std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The command's name stands in parentheses and may itself hold spaces or a closing
    // parenthesis, so the last one in the text marks its end. From "42 (a b) S 1 42" the fields
    // are "S", "1" and "42": state, parent and process group.
    const std::size_t end = text.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) return fields;
    std::string field;
    // Starts past the parenthesis and the space after it, and runs one step beyond the text so
    // that the last field is stored too. The end is tested first, so text[at] is not read there.
    for (std::size_t at = end + 2; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == ' ') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field += text[at];
        }
    }
    return fields;
}

// Gone, or a zombie nobody has reaped yet (the container's first process
// may never reap): either way it runs no more.
bool process_ended(long pid) {
    const std::vector<std::string> fields = stat_fields(pid);
    // No fields means the stat file could not be read or had no command name in it, which is how a
    // process that is gone looks here. The empty test must come before the index.
    return fields.empty() || fields[0] == "Z" || fields[0] == "X";
}

// Splits the way /proc writes cmdline and environ, with a zero byte after each entry:
// "tool\0__device\0software\0" gives three words. Empty entries are kept, so positions stay true;
// text after the last zero byte is dropped, and an unreadable file gives no words.
std::vector<std::string> null_separated(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The device processes whose environment holds `marker`: this test's own,
// whatever other tests run meanwhile.
std::vector<long> device_processes(const std::string& marker) {
    std::vector<long> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only names made of digits are processes; this also keeps entries such as "self" away
        // from std::stol below.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::vector<std::string> arguments = null_separated(entry.path() / "cmdline");
        // A process may end between the listing and this read. It then has no arguments and is
        // passed over, which is why the size is tested before the index.
        if (arguments.size() < 2 || arguments[1] != "__device") continue;
        // The marker is compared as a whole NAME=value entry, so a longer value that merely begins
        // the same does not match.
        for (const std::string& variable : null_separated(entry.path() / "environ"))
            if (variable == marker) found.push_back(std::stol(name));
    }
    return found;
}

// The pids the fault shim wrote: the device process's and its helper's.
std::vector<long> shim_pids(const std::string& path) {
    // A file that is not there yet gives an empty list, so callers poll until it holds two pids.
    // Their order matters: the device process comes first, and the last test names the processes
    // by it.
    std::ifstream file(path);
    std::vector<long> pids;
    for (long pid = 0; file >> pid;) pids.push_back(pid);
    return pids;
}

// What a shell command left behind. The status stays -1 unless the shell that ran it exited
// normally.
struct ShellRun {
    int status = -1;
    std::string out;
    std::string err;
};

// `command` run by the shell, bounded by `timeout` (status 124 when it had
// to be stopped), with its output kept.
ShellRun run_shell(const std::string& command, const std::string& folder, int timeout_seconds = 20) {
    const std::string out = folder + "shell.out";
    const std::string err = folder + "shell.err";
    // The command goes between single quotes, so it must not contain one itself. The redirections
    // stand outside them and so also catch what timeout prints.
    const std::string line = "timeout -s KILL " + std::to_string(timeout_seconds) + " sh -c '" + command + "' >" +
                             out + " 2>" + err;
    const int status = std::system(line.c_str());
    ShellRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Both files have fixed names in the folder and the next call overwrites them, so their text
    // is copied into the result now.
    run.out = read_text(out);
    run.err = read_text(err);
    return run;
}

// The other user the root-only cases act as, or nothing where there is none.
std::optional<std::string> other_user_prefix() {
    // Only root can take on another user's id, so everyone else gets nothing and the caller skips
    // or narrows its case.
    if (::geteuid() != 0) return std::nullopt;
    const passwd* other = ::getpwnam("nobody");
    if (other == nullptr || std::system("command -v setpriv >/dev/null") != 0) return std::nullopt;
    // Ends in a space so that a command can be appended directly. Clearing the groups matters:
    // with root's supplementary groups kept, the second user could still gain access through a
    // group.
    return "setpriv --reuid=" + std::to_string(other->pw_uid) + " --regid=" + std::to_string(other->pw_gid) +
           " --clear-groups ";
}

// Sets the umask for a scope and puts the former one back at its end. The umask belongs to the
// whole process and is inherited by children, so a tool started meanwhile runs under it as well.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(CheckpointFolder, IsPrivateWhateverTheUmaskAndNoLinkInItIsFollowed) {
    // With a umask of 0 nothing is trimmed from the modes the tool asks for, so the 0700 and 0600
    // checked below have to come from the tool itself.
    const Umask open_to_all(0);
    const std::string folder = scratch_folder("checkpoint_private");
    const std::string temporary = folder + "tmp";
    fs::create_directory(temporary);
    // Mode 1777, as a shared /tmp has: everyone may create entries, but the sticky bit lets only
    // an entry's owner, the folder's owner or root remove or rename them.
    fs::permissions(temporary, fs::perms::all | fs::perms::sticky_bit);
    const kiv_test::ScopedEnvironment tmpdir("TMPDIR", temporary.c_str());
    const std::string victim = folder + "victim.txt";
    std::ofstream(victim) << "keep me";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);

    // A day's duration means the run does not end by itself during the test, and the short
    // interval brings checkpoints quickly.
    RunningTool run = start_tool({"stress", "--size", "64x32", "--duration", "1d", "--interval", "0.1", "--quiet",
                                  "--heatmap", folder + "heat.png", "--json", folder + "report.json"});
    fs::path root;
    // The folder's name is chosen by the run, so it is learnt here: the first time exactly one
    // match exists it is remembered, and the wait goes on until the first checkpoint is in it.
    ASSERT_TRUE(wait_until([&] {
        const auto roots = checkpoint_roots(temporary);
        if (roots.size() == 1) root = roots[0];
        return !root.empty() && fs::exists(root / "0" / "heat.counts");
    }));
    const fs::path device = root / "0";
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(device), 0700u);
    EXPECT_EQ(mode_of(device / "heat.counts"), 0600u);
    EXPECT_EQ(mode_of(device / "clean.rgba"), 0600u);

    // A link where the next checkpoint's temporary goes: the checkpoint is
    // written all the same, and the link's target is left alone.
    const ino_t before = inode_of(device / "heat.counts");
    fs::create_symlink(victim, device / "heat.counts.part");
    // The inode was noted before the link was planted, so a changed one shows that a checkpoint
    // was put in place after it. Without this wait the checks below could run before the tool ever
    // met the link.
    ASSERT_TRUE(wait_until([&] { return inode_of(device / "heat.counts") != before; }));
    EXPECT_EQ(read_text(victim), "keep me");
    EXPECT_EQ(mode_of(victim), 0600u);
    EXPECT_FALSE(fs::is_symlink(device / "heat.counts.part"));

    run.send(SIGTERM);
    const ToolRun ended = run.wait();
    // A stop by signal has its own status, 4, and still delivers the outputs: the heat map is
    // written, the report says "interrupted" and the checkpoint folder is gone.
    EXPECT_EQ(ended.status, 4) << ended.err;
    EXPECT_FALSE(read_text(folder + "heat.png").empty());
    EXPECT_TRUE(checkpoint_roots(temporary).empty()) << "the run removes its folder";
    const json report = json::parse(read_text(folder + "report.json"));
    EXPECT_EQ(report["devices"][0]["run"]["ended"], "interrupted");
}

TEST(CheckpointFolder, AnotherUserCanNeitherEnterNorPlantAnythingInIt) {
    const auto as_other = other_user_prefix();
    if (!as_other) GTEST_SKIP() << "acting as a second user needs root, the user nobody and setpriv";
    const std::string folder = scratch_folder("checkpoint_other_user");
    const std::string temporary = folder + "tmp";
    fs::create_directory(temporary);
    // Others may pass through this folder but not list it. The second user has to be able to reach
    // the run's folder, or the attempts would fail on the way there and show nothing about the
    // folder's own mode.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(temporary, fs::perms::all | fs::perms::sticky_bit);
    const kiv_test::ScopedEnvironment tmpdir("TMPDIR", temporary.c_str());
    RunningTool run = start_tool({"stress", "--size", "64x32", "--duration", "1d", "--interval", "0.1", "--quiet",
                                  "--heatmap", folder + "heat.png"});
    fs::path root;
    ASSERT_TRUE(wait_until([&] {
        const auto roots = checkpoint_roots(temporary);
        if (roots.size() == 1) root = roots[0];
        return !root.empty() && fs::exists(root / "0" / "heat.counts");
    }));
    const std::string device = (root / "0").string();
    const struct {
        const char* name;
        std::string command;
    } attempts[] = {
        {"list the folder", "ls " + root.string()},
        {"plant a link for the temporary", "ln -s /etc/shadow " + device + "/heat.counts.part"},
        {"plant a link in the folder", "ln -s /etc/shadow " + root.string() + "/owner.lock.new"},
        {"replace a checkpoint", "cp /dev/null " + device + "/heat.counts"},
        {"open the folder to all", "chmod 777 " + root.string()},
    };
    // Each command must fail as the second user. The mode and the link are then checked directly
    // too, so a command that reported failure after changing something would still be noticed.
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        EXPECT_NE(std::system((*as_other + attempt.command + " 2>/dev/null").c_str()), 0);
    }
    EXPECT_EQ(mode_of(root), 0700u);
    // The run itself writes a regular file of this name for a moment at each checkpoint, so its
    // mere presence is no failure; only a link is.
    EXPECT_FALSE(fs::exists(device + "/heat.counts.part") && fs::is_symlink(device + "/heat.counts.part"));
    run.send(SIGTERM);
    EXPECT_EQ(run.wait().status, 4);
    EXPECT_FALSE(read_text(folder + "heat.png").empty());
}

// Before the first frame, and never in the folder the run started in.
TEST(CheckpointFolder, AnUnusableTemporaryFolderIsAnOutputErrorBeforeAnyDeviceStarts) {
    const std::string folder = scratch_folder("checkpoint_tmpdir");
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    std::ofstream(folder + "a-file") << "not a folder";
    fs::create_directory(folder + "read-only");
    // Mode 0505. The owner's bits refuse writing when the suite runs as an ordinary user, the
    // others' bits when root acts as the second user.
    fs::permissions(folder + "read-only", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    fs::create_directory(folder + "usable");
    const auto as_other = other_user_prefix();
    // Root writes where it likes: the read-only folder refuses another user.
    const bool read_only_holds = ::geteuid() != 0 || as_other.has_value();
    const struct Case {
        const char* name;
        std::string tmpdir;
        bool heat_map;
        int status;
        const char* error;  // the one line's, or null for none
    } cases[] = {
        {"a TMPDIR that does not exist", folder + "missing", true, 2, "No such file or directory"},
        {"a TMPDIR that is a file", folder + "a-file", true, 2, "Not a directory"},
        {"a TMPDIR that cannot be written", folder + "read-only", true, 2, "Permission denied"},
        {"a usable TMPDIR", folder + "usable", true, 0, nullptr},
        {"a run without a heat map needs none", folder + "missing", false, 0, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The prefix is used only where this is true, and the check that follows leaves the case
        // when there is no second user, so *as_other below has a value whenever it is read.
        const bool needs_other = test.tmpdir == folder + "read-only" && ::geteuid() == 0;
        if (needs_other && !read_only_holds) continue;
        // The case's position in the array, taken from its address, gives each one a starting
        // folder of its own, cwd-0 to cwd-4. This needs the loop to go by reference; a copy would
        // have an unrelated address.
        const std::string cwd = folder + "cwd-" + std::to_string(&test - cases) + "/";
        fs::create_directory(cwd);
        // Open to all because the read-only case may run as the second user: a heat map wrongly
        // written here must be able to appear for the emptiness check to mean anything.
        fs::permissions(cwd, fs::perms::all);
        // TMPDIR is set for this one command only, and heat.png is a relative path, so a
        // successful run puts it into the case's own folder.
        std::string command = "cd " + cwd + " && TMPDIR=" + test.tmpdir + " " + (needs_other ? *as_other : "") + tool +
                              " stress --size 16x8 --frames 3 --quiet" + (test.heat_map ? " --heatmap heat.png" : "");
        const ShellRun run = run_shell(command, folder);
        EXPECT_EQ(run.status, test.status) << run.out << run.err;
        if (test.error != nullptr) {
            EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find("artifact-scan: cannot keep the heat map's checkpoints: cannot make a private "
                                   "folder in " + test.tmpdir + " (TMPDIR, else /tmp): " + test.error),
                      std::string::npos)
                << run.err;
            EXPECT_TRUE(run.out.empty()) << "refused before any device started: " << run.out;
            EXPECT_TRUE(fs::is_empty(cwd)) << "nothing falls back to the folder the run started in";
        } else {
            EXPECT_TRUE(lines_of(run.err).empty()) << run.err;
            EXPECT_EQ(fs::exists(cwd + "heat.png"), test.heat_map);
        }
        // The run without a heat map succeeds with a TMPDIR that does not exist, so there is no
        // folder to look into in that case.
        if (test.status == 0 && fs::is_directory(test.tmpdir)) {
            EXPECT_TRUE(checkpoint_roots(test.tmpdir).empty()) << "the run removes its folder";
        }
    }
}

// Only what is certainly a killed run's: this user's folder of that name
// and mode, whose run's mark nobody holds any more.
TEST(CheckpointFolder, ALaterRunRemovesTheFoldersOfKilledRunsAndNothingElse) {
    const std::string folder = scratch_folder("checkpoint_leftovers");
    const std::string temporary = folder + "tmp/";
    fs::create_directory(temporary);
    const kiv_test::ScopedEnvironment tmpdir("TMPDIR", temporary.c_str());

    // A real run, killed as a hung machine's watchdog would.
    RunningTool killed = start_tool({"stress", "--size", "64x32", "--duration", "1d", "--interval", "0.1", "--quiet",
                                     "--heatmap", folder + "heat.png"});
    // Marked: a folder is marked as soon as it is made, and only a marked
    // one can be told from one being made.
    ASSERT_TRUE(wait_until([&] {
        const auto roots = checkpoint_roots(temporary);
        return roots.size() == 1 && fs::exists(roots[0] / "owner.lock");
    }));
    const fs::path killed_root = checkpoint_roots(temporary)[0];
    killed.send(SIGKILL);
    // Waiting here makes sure the killed process is gone before the later run starts; until then
    // it could still hold the mark and its folder would rightly be kept.
    killed.wait();
    ASSERT_TRUE(fs::exists(killed_root / "owner.lock"));

    // Builds a folder like a run's, with a data file so that removal has to cope with contents.
    // The mode is set explicitly at the end, so the umask has no say in it.
    const auto make = [&](const std::string& name, fs::perms perms, bool marked) {
        const fs::path path = temporary + name;
        fs::create_directory(path);
        std::ofstream(path / "0.data") << "data";
        if (marked) std::ofstream(path / "owner.lock").flush();
        fs::permissions(path, perms);
        return path;
    };
    const fs::perms private_mode = fs::perms::owner_all;
    const fs::path held = make("artifact-scan-inUse1", private_mode, true);
    // Held as a live run holds it.
    const int mark = ::open((held / "owner.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mark, 0);
    // The lock belongs to this open descriptor, which therefore stays open until the later run has
    // been judged. O_CLOEXEC keeps the tool started below from inheriting it and sharing the lock.
    ASSERT_EQ(::flock(mark, LOCK_EX), 0);
    // The target is private and marked, and only its name does not fit, while the link to it has a
    // fitting name of six characters. A cleaner that followed the link would take the target for
    // an abandoned folder.
    const fs::path target = make("target", private_mode, true);
    fs::create_directory_symlink(target, temporary + "artifact-scan-linked");
    struct Case {
        const char* name;
        fs::path path;
        bool removed;
    };
    // Each folder that must stay differs from a removable one in a single respect, such as mark,
    // mode, name or owner, so a failure points at the rule that was missed. A vector, because root
    // adds one more case below.
    std::vector<Case> cases = {
        {"a killed run's", killed_root, true},
        {"an abandoned one made by hand", make("artifact-scan-gone12", private_mode, true), true},
        {"one whose run is alive", held, false},
        {"one without a mark", make("artifact-scan-nomark", private_mode, false), false},
        {"one others may enter", make("artifact-scan-opened", fs::perms::all, true), false},
        {"a link of that name", temporary + "artifact-scan-linked", false},
        {"the link's target", target, false},
        {"a longer name", make("artifact-scan-toolong1", private_mode, true), false},
    };
    if (::geteuid() == 0) {
        if (const passwd* other = ::getpwnam("nobody")) {
            const fs::path theirs = make("artifact-scan-theirs", private_mode, true);
            ASSERT_EQ(::chown(theirs.c_str(), other->pw_uid, other->pw_gid), 0);
            // The mark changes hands together with the folder and nobody holds it, so ownership is
            // the only thing that distinguishes this folder from an abandoned one.
            ASSERT_EQ(::chown((theirs / "owner.lock").c_str(), other->pw_uid, other->pw_gid), 0);
            cases.push_back({"another user's", theirs, false});
        }
    }

    // This run asks for no heat map, so cleaning up is expected even of a run that needs no
    // checkpoints itself.
    const ToolRun run = run_tool({"stress", "--size", "16x8", "--frames", "2", "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::error_code error;
        // Asks about the entry itself: following the link would report it missing as soon as its
        // target was gone. The error code keeps a removed path from raising an exception.
        EXPECT_EQ(!fs::exists(fs::symlink_status(test.path, error)), test.removed);
    }
    EXPECT_EQ(read_text(held / "0.data"), "data");
    ::close(mark);
}

// What the run's device processes are and are not, seen from outside: ps
// shows the device's id and nothing of its job, and the process stays off
// the terminal.
TEST(DeviceProcess, ShowsOnlyItsIdAndLeadsABackgroundGroupOfItsOwn) {
    const std::string folder = scratch_folder("device_process_view");
    const std::string temporary = folder + "tmp";
    fs::create_directory(temporary);
    const kiv_test::ScopedEnvironment tmpdir("TMPDIR", temporary.c_str());
    // Kept in the NAME=value form that /proc shows, while the line below passes only the part
    // after the equals sign. The test's pid in the value separates it from another run of the same
    // test.
    const std::string marker = "KIV_TEST_RUN=device_process_view_" + std::to_string(::getpid());
    const kiv_test::ScopedEnvironment mark("KIV_TEST_RUN", marker.substr(marker.find('=') + 1).c_str());
    RunningTool run = start_tool({"stress", "--size", "64x32", "--duration", "1d", "--interval", "0.1", "--quiet",
                                  "--heatmap", folder + "heat.png"});
    std::vector<long> devices;
    // The assignment inside the condition keeps the list that satisfied it, so the pid used below
    // is the one that was counted.
    ASSERT_TRUE(wait_until([&] { return (devices = device_processes(marker)).size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return checkpoint_roots(temporary).size() == 1; }));
    const long pid = devices[0];
    const std::vector<std::string> arguments = null_separated("/proc/" + std::to_string(pid) + "/cmdline");
    // Exactly the tool, __device and the id: any detail of the job passed on the command line
    // would make a fourth word.
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[1], "__device");
    EXPECT_EQ(arguments[2], "software");
    const std::vector<std::string> fields = stat_fields(pid);
    ASSERT_GE(fields.size(), 3u);
    // Field 1 is the parent's pid and field 2 the process group; a process leads its group when
    // the two ids, its own and the group's, are equal.
    const long parent = std::stol(fields[1]);
    EXPECT_EQ(std::stol(fields[2]), pid) << "it leads its own process group";
    const std::vector<std::string> parent_fields = stat_fields(parent);
    ASSERT_GE(parent_fields.size(), 3u);
    EXPECT_NE(parent_fields[2], fields[2]) << "apart from its supervisor's, so the terminal's signals miss it";
    // SigIgn is a mask, bit N-1 for signal N.
    unsigned long long ignored = 0;
    // The prefix takes 7 characters, and the rest is a hexadecimal number; std::stoull skips the
    // tab before it. With SIGTTOU as 22, the bit tested below is bit 21, or 0x200000.
    for (const std::string& line : lines_of(read_text("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_NE(ignored & (1ULL << (SIGTTOU - 1)), 0u) << "writing to the terminal does not stop it";
    EXPECT_NE(ignored & (1ULL << (SIGTTIN - 1)), 0u);
    run.send(SIGINT);
    const ToolRun ended = run.wait();
    EXPECT_EQ(ended.status, 4) << "the stop reaches the device through its supervisor: " << ended.err;
    EXPECT_TRUE(wait_until([&] { return process_ended(pid); }, std::chrono::seconds(10)));
}

// `artifact-scan __device ID` with its job on stdin, as a user may call it:
// the job is held to the command line's rules.
TEST(DeviceProcess, RefusesAJobTheCommandLineWouldRefuse) {
    const std::string folder = scratch_folder("device_jobs");
    // A job that runs to its end. Every refusal below changes one value in a copy of it, so the
    // error can come only from that value. Its frame has 16 x 8 = 128 pixels, which makes 129
    // fault pixels the first number too many.
    const json good = {
        {"settings",
         {{"plugin_path", ""},
          {"renderer", "software"},
          {"width", 16},
          {"height", 8},
          {"render_target", false},
          {"frames", 2},
          {"duration_seconds", nullptr},
          {"mode", 2},
          {"fast_scan", false},
          {"fault_rate", 0},
          {"fault_pixels", 16},
          {"seed", 1},
          {"interval_seconds", 10},
          {"heatmap_path", ""},
          {"html_path", ""},
          {"events", false},
          {"event_findings", {true, true, true}},
          {"system_root", "/sys"},
          {"nvml_library", ""},
          {"save_limit", 10},
          {"save_injected", false},
          {"golden_report", ""},
          {"golden_frames", json::array()}}},
        {"device",
         {{"id", "software"},
          {"renderer", "software"},
          {"listed",
           {{"api", ""}, {"name", ""}, {"vendor", ""}, {"version", ""}, {"driver", ""}, {"device", ""},
            {"drm_device", ""}, {"cpu_rasteriser", false}}},
          {"heatmap_path", ""},
          {"save_frames_folder", ""}}},
        {"identity", {{"host", "test"}, {"started_utc", "2025-01-01T00:00:00Z"}}},
        {"several", false},
        {"checkpoint_folder", ""},
        {"stopped_by", nullptr},
        {"token", "0123456789abcdef0123456789abcdef"}};
    const struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string text;  // the job as sent, when not `good` changed
        int status;
        const char* error;
    } cases[] = {
        {"a job the command line allows runs", [](json&) {}, "", 0, nullptr},
        {"an interval of 0, which would close intervals without end",
         [](json& job) { job["settings"]["interval_seconds"] = 0; }, "", 2, "--interval 0 s must be at least 0.1 s"},
        {"an interval below the command line's least",
         [](json& job) { job["settings"]["interval_seconds"] = 0.01; }, "", 2, "--interval 0.01 s must be at least"},
        {"a mode of no kind", [](json& job) { job["settings"]["mode"] = 99; }, "", 2,
         "settings.mode is not a whole number in range"},
        {"no frames to run", [](json& job) { job["settings"]["frames"] = 0; }, "", 2, "--frames must be at least 1"},
        {"nothing that ends the run", [](json& job) { job["settings"]["frames"] = nullptr; }, "", 2,
         "neither --frames nor --duration"},
        {"a fault rate above 1", [](json& job) { job["settings"]["fault_rate"] = 2; }, "", 2,
         "--fault-rate 2 must be a number from 0 to 1"},
        {"more fault pixels than a frame has", [](json& job) { job["settings"]["fault_pixels"] = 129; }, "", 2,
         "--fault-pixels 129 must be from 1 to the 128 pixels"},
        {"a frame wider than a texture", [](json& job) { job["settings"]["width"] = 20000; }, "", 2,
         "--size 20000x8 must have sides from 1 to 16384"},
        {"a job for another device", [](json& job) { job["device"]["id"] = "vulkan:0"; }, "", 2,
         "the job is for device 'vulkan:0', not 'software'"},
        {"a job that is not JSON", nullptr, "{\"settings\": ", 2, "not a device job: it does not parse"},
        {"no job at all", nullptr, "", 2, "no device job on stdin"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string text = test.text;
        if (test.change) {
            json job = good;
            // Filled in before the case's change is applied, and taken from the folder the tool is
            // in, so the good job can find its plugin wherever the build put it.
            job["settings"]["plugin_path"] = fs::path(tool).parent_path() / "plugin_kiv_as_x32.so";
            test.change(job);
            text = job.dump() + "\n";
        }
        {
            // The stream is a temporary that closes at the end of this statement, so the whole job
            // is in the file before the shell opens it as stdin.
            std::ofstream(folder + "job", std::ios::binary) << text;
        }
        // run_shell's time limit matters here: a job wrongly accepted that never ends fails the
        // case instead of blocking the suite.
        const ShellRun run = run_shell(std::string(tool) + " __device software <" + folder + "job", folder);
        EXPECT_EQ(run.status, test.status) << run.out << run.err;
        if (test.error == nullptr) {
            // The job's token stands in front of "judged" in the device's output, so finding the
            // two together shows that this very job was run. A refused job must print no such
            // line.
            EXPECT_NE(run.out.find("0123456789abcdef0123456789abcdef judged"), std::string::npos) << run.out;
            continue;
        }
        ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("artifact-scan: __device software: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(test.error), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(" judged"), std::string::npos) << run.out;
    }
}

// A checkpoint is an output of the run: one that cannot be written stops
// the run as any output that fails does.
TEST(CheckpointFolder, ACheckpointThatCannotBeWrittenStopsTheRunAsAnOutputError) {
    const std::string folder = scratch_folder("checkpoint_write_fails");
    const std::string temporary = folder + "tmp";
    fs::create_directory(temporary);
    const kiv_test::ScopedEnvironment tmpdir("TMPDIR", temporary.c_str());
    RunningTool run = start_tool({"stress", "--size", "64x32", "--duration", "1d", "--interval", "0.1", "--quiet",
                                  "--heatmap", folder + "heat.png", "--json", folder + "report.json"});
    fs::path root;
    ASSERT_TRUE(wait_until([&] {
        const auto roots = checkpoint_roots(temporary);
        if (roots.size() == 1) root = roots[0];
        return !root.empty() && fs::exists(root / "0" / "heat.counts");
    }));
    // The device's folder becomes a file: its next checkpoint cannot be made.
    fs::rename(root / "0", root / "moved");
    // With a regular file in the middle of the path, opening 0/heat.counts.part fails with "Not a
    // directory". That holds for root too, which a mode without write permission would not stop.
    std::ofstream(root / "0") << "in the way";
    // No signal is sent and the run was given a day, so it ends here only because of the failed
    // checkpoint.
    const ToolRun ended = run.wait();
    EXPECT_EQ(ended.status, 2) << ended.err;
    ASSERT_EQ(lines_of(ended.err).size(), 1u) << ended.err;
    EXPECT_NE(ended.err.find("artifact-scan: device software: cannot write the heat map's checkpoint: " +
                             (root / "0" / "heat.counts.part").string() + ": Not a directory"),
              std::string::npos)
        << ended.err;
    const json report = json::parse(read_text(folder + "report.json"));
    EXPECT_EQ(report["devices"][0]["run"]["ended"], "write failed");
    // The frames scanned before the failure still count in the report, and its verdict carries the
    // same status the process exited with.
    EXPECT_GT(report["devices"][0]["run"]["frames_scanned"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(report["verdict"]["exit_status"], 2);
    EXPECT_TRUE(checkpoint_roots(temporary).empty()) << "the run removes its folder";
}

// The checkpoint is read back once the device has ended; what stands in
// its place then is refused for what it is, never waited on.
TEST(CheckpointFolder, AFifoInPlaceOfACheckpointIsRefusedNotWaitedOn) {
#ifndef FAULT_SHIM
    GTEST_SKIP() << "needs the fault shim";
#else
    const std::string folder = scratch_folder("checkpoint_fifo");
    const std::string temporary = folder + "tmp";
    fs::create_directory(temporary);
    const kiv_test::ScopedEnvironment tmpdir("TMPDIR", temporary.c_str());
    const std::string pids = folder + "pids";
    // The loader puts the shim into each dynamically linked program started from here on, and the
    // two variables below tell it what to do and where to write its pids. All three must be set
    // before the tool starts.
    const kiv_test::ScopedEnvironment preload("LD_PRELOAD", FAULT_SHIM);
    // Late enough for a checkpoint or two before it: frames this large take
    // a millisecond or more each, so 200 of them outlast an interval.
    const kiv_test::ScopedEnvironment fault("KIV_FAULT_SHIM", "sw-helper-hang-readback:200");
    const kiv_test::ScopedEnvironment pid_file("KIV_FAULT_SHIM_PIDS", pids.c_str());
    // The 1000 frames leave room for the hang after 200. The hang timeout of one second is also
    // the time this test has to swap the checkpoint before the supervisor ends the device and
    // reads it.
    RunningTool run = start_tool({"stress", "--size", "1024x512", "--frames", "1000", "--interval", "0.1", "--quiet",
                                  "--hang-timeout", "1", "--heatmap", folder + "heat.png", "--log",
                                  folder + "host.log"});
    // Hung once the shim says so: nothing writes a checkpoint after that.
    ASSERT_TRUE(wait_until([&] { return shim_pids(pids).size() == 2; }));
    const auto roots = checkpoint_roots(temporary);
    ASSERT_EQ(roots.size(), 1u);
    const fs::path counts = roots[0] / "0" / "heat.counts";
    // Without a checkpoint written there is no heat map to lose, and no
    // error to expect.
    ASSERT_TRUE(fs::is_regular_file(counts)) << "no checkpoint was written before the hang";
    // mkfifo fails on a name that exists, so the real checkpoint has to go first. Opening a FIFO
    // for reading normally blocks until someone opens it for writing, and nobody does.
    fs::remove(counts);
    ASSERT_EQ(::mkfifo(counts.c_str(), 0600), 0);
    // The log is polled because run.wait() would block for as long as a supervisor stuck on the
    // FIFO does.
    const bool finished = wait_until(
        [&] { return read_text(folder + "host.log").find("finished: ") != std::string::npos; }, std::chrono::seconds(20));
    if (!finished) {
        // Lets a supervisor stuck opening the FIFO go, so the test ends.
        const int writer = ::open(counts.c_str(), O_WRONLY | O_NONBLOCK);
        // A writer's arrival wakes a blocked reader, and closing it gives that reader the end of
        // the file. Opened without blocking, the call fails when no reader is there, so the test
        // cannot get stuck itself.
        if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(finished) << "the supervisor waited on the FIFO";
    const ToolRun ended = run.wait();
    // A hang alone ends with status 1, as the test below shows; here the unreadable checkpoint
    // decides, and the status is that of an output error.
    EXPECT_EQ(ended.status, 2) << ended.err;
    EXPECT_NE(ended.err.find("device software: cannot read its checkpoint " + counts.string() + ": a FIFO, not a file"),
              std::string::npos)
        << ended.err;
    EXPECT_EQ(lines_of(ended.err).size(), 1u) << ended.err;
    EXPECT_NE(read_text(folder + "host.log").find("device software hung at frame "), std::string::npos)
        << "the device's own verdict stands beside it";
#endif
}

// Whichever way the run ends, no process of it stays: the device's process
// and what it started (a driver's helper) end with it, even when the
// supervisor itself is killed and can do nothing more.
TEST(SupervisorDeath, LeavesNoProcessOfTheRunBehind) {
#ifndef FAULT_SHIM
    GTEST_SKIP() << "needs the fault shim";
#else
    const struct Case {
        const char* name;
        bool kill_supervisor;
    } cases[] = {
        {"the supervisor killed while its device hangs", true},
        {"the device killed by its supervisor when it hangs", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // One folder for each case, so the second does not take the first one's pid file for its
        // own.
        const std::string folder =
            scratch_folder(std::string("supervisor_death_") + (test.kill_supervisor ? "killed" : "hung"));
        const std::string pids = folder + "pids";
        const kiv_test::ScopedEnvironment preload("LD_PRELOAD", FAULT_SHIM);
        const kiv_test::ScopedEnvironment fault("KIV_FAULT_SHIM", "sw-helper-hang-readback:3");
        const kiv_test::ScopedEnvironment pid_file("KIV_FAULT_SHIM_PIDS", pids.c_str());
        // With 60 seconds the supervisor does not act before the test kills it; with 0.5 it finds
        // the hang and kills the device itself.
        RunningTool run = start_tool({"stress", "--size", "32x16", "--frames", "100", "--quiet", "--hang-timeout",
                                      test.kill_supervisor ? "60" : "0.5"});
        std::vector<long> left;
        ASSERT_TRUE(wait_until([&] { return (left = shim_pids(pids)).size() == 2; }));
        // Both must be seen running first, or the check at the end would also pass for processes
        // that had never been at work.
        for (const long pid : left) EXPECT_FALSE(process_ended(pid)) << pid << " runs while the device hangs";
        if (test.kill_supervisor) run.send(SIGKILL);
        const ToolRun ended = run.wait();
        // A supervisor killed by signal 9 is reported as 128 + 9 = 137; one that ended its hung
        // device exits by itself with 1.
        EXPECT_EQ(ended.status, test.kill_supervisor ? 128 + SIGKILL : 1) << ended.err;
        // Polled for up to ten seconds, since the processes may take a moment to end after the
        // supervisor has gone. A zombie counts as ended, so the result does not depend on who
        // reaps it.
        for (const long pid : left)
            EXPECT_TRUE(wait_until([&] { return process_ended(pid); }, std::chrono::seconds(10)))
                << pid << (pid == left[0] ? " (the device process)" : " (its helper)") << " outlived the run";
    }
#endif
}

}  // namespace
}  // namespace tool_test
