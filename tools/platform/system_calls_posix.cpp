// SPDX-License-Identifier: MIT
// The machine's name, flushing to disk, opening outputs, and private
// scratch folders on POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/system_calls.h"

namespace artifact_scan {

// Each function wraps a few POSIX calls and tells failure by its return value, with the cause in
// errno, an error number or a reason string where the caller gets one. No state is kept between
// calls, so what path_kind found may have changed by the time open_for_writing runs. That is why
// the open itself carries O_EXCL or O_NOFOLLOW: the kernel then checks the name and opens it in
// one step.
std::string machine_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The order matters: fflush hands the stream's buffer to the kernel, and only then can fsync send
// those bytes to the disk.
bool flush_to_disk(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

namespace {

// As many links as the kernel follows in one path before it calls it a loop.
constexpr int most_links = 40;

// Folders are held only to walk on from and to make names in; O_PATH asks
// no read permission of them, as the kernel's own walk asks none.
#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// This user and root are the only owners whose links are taken on trust:
// root can write anywhere anyway, and a link of this user's is the user's
// own choice.
bool trusted(uid_t owner) { return owner == geteuid() || owner == 0; }

// Whether someone else may put a name in the folder: it is group- or
// world-writable, sticky or not (the sticky bit protects names already
// there, never from new ones), or it is another user's, who may chmod it.
bool others_may_change(int folder) {
    struct stat facts {};
    if (fstat(folder, &facts) != 0) return true;
    return (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !trusted(facts.st_uid);
}

// /proc's links (/proc/self/fd/1 behind /dev/stdout) name open files, not
// paths; only the kernel can follow them, and nobody but it makes them.
bool system_links(int folder) {
#ifdef __linux__
    struct statfs facts {};
    return fstatfs(folder, &facts) == 0 && facts.f_type == PROC_SUPER_MAGIC;
#else
    (void)folder;
    return false;
#endif
}

// Reads the link `name` in `folder` and what it is (its owner) from the one
// link, held open itself; 0, or the errno. Should the name no longer be a
// link when it is opened, that is the system's refusal to read it.
int read_link(int folder, const std::string& name, struct stat& facts, std::string& target) {
    target.assign(PATH_MAX, '\0');
#ifdef O_PATH
    const int link = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) return errno;
    ssize_t length = -1;
    int failure = 0;
    if (fstat(link, &facts) != 0) failure = errno;
    else if (!S_ISLNK(facts.st_mode)) failure = EINVAL;
    else if ((length = readlinkat(link, "", target.data(), target.size())) < 0) failure = errno;
    close(link);
#else
    // Without O_PATH a link cannot be held open; read by name.
    int failure = 0;
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) failure = errno;
#endif
    if (failure != 0) return failure;
    if (static_cast<std::size_t>(length) == target.size()) return ENAMETOOLONG;
    target.resize(static_cast<std::size_t>(length));
    return 0;
}

// Pushes the names of `path` on `ahead`, the first one last. A path that
// ends in a separator (or names no file at all) ends in ".", so its last
// name must be a folder, as the system would have it.
void push_names(const std::string& path, std::vector<std::string>& ahead) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (path.empty() || path.back() == '/' || names.empty()) names.push_back(".");
    ahead.insert(ahead.end(), names.rbegin(), names.rend());
}

}  // namespace

std::string without_trailing_separators(const std::string& path) {
    std::string named = path;
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    return named;
}

OutputFolder::~OutputFolder() {
    if (descriptor_ >= 0) close(descriptor_);
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this == &other) return *this;
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = other.descriptor_;
    path_ = std::move(other.path_);
    system_links_ = other.system_links_;
    other.descriptor_ = -1;
    return *this;
}

// The walk itself, the one friend of the folder's private parts.
struct OutputWalk {
    static OutputFolder folder(int descriptor, std::string path) {
        return OutputFolder(descriptor, std::move(path), system_links(descriptor));
    }
    static std::optional<OutputPlace> walk(const std::string& path, bool follow_last, WalkFailure& failure);
};

std::optional<OutputPlace> walk_output_path(const std::string& path, bool follow_last, WalkFailure& failure) {
    return OutputWalk::walk(path, follow_last, failure);
}

std::optional<OutputPlace> OutputWalk::walk(const std::string& path, bool follow_last, WalkFailure& failure) {
    failure = {};
    const auto stop = [&](WalkStop why, std::string where, int error_number) {
        failure.stop = why;
        failure.where = std::move(where);
        failure.error_number = error_number;
        return std::nullopt;
    };
    const bool absolute = !path.empty() && path.front() == '/';
    const int start = open(absolute ? "/" : ".", folder_flags);
    if (start < 0) return stop(WalkStop::failed, absolute ? "/" : ".", errno);
    OutputFolder holder = folder(start, absolute ? "/" : "");
    std::vector<std::string> ahead;
    push_names(path, ahead);
    bool as_given = true;  // no link followed yet: the names are the path's own
    int links = 0;
    while (true) {
        const std::string name = ahead.back();
        ahead.pop_back();
        const bool last = ahead.empty();
        if (name == "." && !last) continue;
        const std::string where = holder.path_ + name;
        struct stat facts {};
        if (fstatat(holder.descriptor_, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
            // What is missing or unreadable at the end is for the caller to say.
            if (last) return OutputPlace{std::move(holder), name};
            return stop(errno == ENOENT ? WalkStop::missing_folder : WalkStop::failed, where, errno);
        }
        const bool link = S_ISLNK(facts.st_mode) && !holder.system_links_;
        if (link && (!last || follow_last)) {
            // The link whose owner is checked must be the one whose target
            // is read: by name, another user could exchange theirs for it in
            // between. So the link itself is held open for both.
            std::string target;
            const int held = read_link(holder.descriptor_, name, facts, target);
            if (held == ENOENT) {
                if (last) return OutputPlace{std::move(holder), name};
                return stop(WalkStop::missing_folder, where, held);
            }
            if (held != 0) return stop(WalkStop::failed, where, held);
            if (!trusted(facts.st_uid) && others_may_change(holder.descriptor_)) {
                failure.is_path = as_given && last;
                return stop(WalkStop::foreign_link, where, 0);
            }
            if (++links > most_links) return stop(WalkStop::loop, where, ELOOP);
            if (!target.empty() && target.front() == '/') {
                const int root = open("/", folder_flags);
                if (root < 0) return stop(WalkStop::failed, "/", errno);
                holder = folder(root, "/");
            }
            push_names(target, ahead);
            as_given = false;
            continue;
        }
        if (last) return OutputPlace{std::move(holder), name};
        // The kernel follows /proc's links; anything else must be a folder
        // still when it is opened, not a link put there since.
        const bool is_folder = S_ISDIR(facts.st_mode) || (S_ISLNK(facts.st_mode) && holder.system_links_);
        if (!is_folder) return stop(WalkStop::not_folder, where, ENOTDIR);
        const int next =
            openat(holder.descriptor_, name.c_str(), folder_flags | (holder.system_links_ ? 0 : O_NOFOLLOW));
        if (next < 0) return stop(errno == ENOTDIR ? WalkStop::not_folder : WalkStop::failed, where, errno);
        holder = folder(next, where + "/");
    }
}

PathKind OutputFolder::kind(const std::string& name, int& error_number) const {
    struct stat facts {};
    error_number = 0;
    if (fstatat(descriptor_, name.c_str(), &facts, system_links_ ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return PathKind::missing;
        error_number = errno;
        return PathKind::other;
    }
    if (S_ISLNK(facts.st_mode)) return PathKind::link;
    if (S_ISREG(facts.st_mode)) return PathKind::regular;
    if (S_ISDIR(facts.st_mode)) return PathKind::folder;
    return PathKind::other;
}

bool OutputFolder::owned_by_user(const std::string& name) const {
    struct stat facts {};
    return fstatat(descriptor_, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && facts.st_uid == geteuid();
}

bool OutputFolder::make_folder(const std::string& name, std::string& reason) const {
    // Others may read the folder (the evidence is meant to be shown) but
    // never put a name in it, whatever the umask.
    if (mkdirat(descriptor_, name.c_str(), 0755) == 0) return true;
    reason = std::strerror(errno);
    return false;
}

std::FILE* OutputFolder::open(const std::string& name, OpenFor how, std::string& reason) const {
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (system_links_ ? 0 : O_NOFOLLOW);
    switch (how) {
        case OpenFor::new_file: flags |= O_CREAT | O_EXCL; break;
        case OpenFor::truncated: flags |= O_CREAT | O_TRUNC; break;
        // Without a reader, opening a FIFO would wait for one for ever;
        // without O_NONBLOCK it fails at once with ENXIO instead.
        case OpenFor::existing: flags |= O_NONBLOCK; break;
    }
    const int file = openat(descriptor_, name.c_str(), flags, 0666);
    if (file < 0) {
        const int failure = errno;
        struct stat facts {};
        const bool fifo = fstatat(descriptor_, name.c_str(), &facts, system_links_ ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISFIFO(facts.st_mode);
        if (how == OpenFor::existing && failure == ENXIO && fifo) reason = "a FIFO with no reader";
        else if (how != OpenFor::new_file && failure == ELOOP) reason = "a symbolic link now, not the file it was";
        else reason = std::strerror(failure);
        return nullptr;
    }
    if (how == OpenFor::existing) {
        // Writes wait for a slow reader as usual.
        const int status = fcntl(file, F_GETFL);
        if (status < 0 || fcntl(file, F_SETFL, status & ~O_NONBLOCK) < 0) {
            reason = std::strerror(errno);
            close(file);
            return nullptr;
        }
        // A regular file reached through a link is replaced as a whole.
        struct stat facts {};
        if (fstat(file, &facts) == 0 && S_ISREG(facts.st_mode) && ftruncate(file, 0) != 0) {
            reason = std::strerror(errno);
            close(file);
            return nullptr;
        }
    }
    std::FILE* stream = fdopen(file, "wb");
    if (stream == nullptr) {
        reason = std::strerror(errno);
        close(file);
    }
    return stream;
}

void OutputFolder::take_mode(std::FILE* file, const std::string& to) const {
    // Given to the open file, never by name: in a folder others may write
    // to, the temporary's name could lead anywhere by now. Only the
    // permissions of a file of the user's own are kept; setuid and the like
    // are never handed on, nor the mode another user chose.
    struct stat replaced {};
    if (fstatat(descriptor_, to.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(replaced.st_mode) &&
        replaced.st_uid == geteuid())
        fchmod(fileno(file), replaced.st_mode & 0777);
}

bool OutputFolder::replace(const std::string& from, const std::string& to) const {
    return renameat(descriptor_, from.c_str(), descriptor_, to.c_str()) == 0;
}

void OutputFolder::remove(const std::string& name) const { unlinkat(descriptor_, name.c_str(), 0); }

namespace {

// The mark of a private folder: a file locked for as long as its run's
// process lives, which the system lets go of however the process ends.
// It is locked under a temporary name and only then given its own, so a
// mark is never seen unlocked while its run is alive.
constexpr const char* mark_name = "owner.lock";

// TMPDIR as the user set it, else /tmp. A relative TMPDIR is the user's
// choice, taken from the folder the run started in.
std::string temporary_folder() {
    const char* set = std::getenv("TMPDIR");
    if (set == nullptr || *set == '\0') return "/tmp";
    std::error_code error;
    const auto absolute = std::filesystem::absolute(set, error);
    return error ? std::string(set) : absolute.string();
}

bool is_our_name(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find('/') == std::string::npos;
}

// Whether the folder at `path` is one of ours whose run is gone: a real
// folder of this user's with mode 0700, holding a mark of this user's that
// nothing holds locked.
bool abandoned(const std::string& path) {
    struct stat folder {};
    if (lstat(path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != geteuid() ||
        (folder.st_mode & 07777) != S_IRWXU)
        return false;
    const int mark = open((path + "/" + mark_name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (mark < 0) return false;
    struct stat facts {};
    const bool gone = fstat(mark, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_uid == geteuid() &&
                      flock(mark, LOCK_EX | LOCK_NB) == 0;
    close(mark);
    return gone;
}

}  // namespace

bool make_private_folder(const std::string& prefix, PrivateFolder& folder, std::string& reason) {
    const std::string parent = temporary_folder();
    std::string name = parent + "/" + prefix + "XXXXXX";
    const auto refuse = [&](const std::string& what) {
        reason = "cannot make a private folder in " + parent + " (TMPDIR, else /tmp): " + what;
        return false;
    };
    // mkdtemp makes it 0700 whatever the umask.
    if (mkdtemp(name.data()) == nullptr) return refuse(std::strerror(errno));
    const std::string locking = name + "/" + mark_name + ".new";
    const int mark = open(locking.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark < 0 || flock(mark, LOCK_EX) != 0 || std::rename(locking.c_str(), (name + "/" + mark_name).c_str()) != 0) {
        const int failure = errno;
        if (mark >= 0) close(mark);
        std::error_code error;
        std::filesystem::remove_all(name, error);
        return refuse(std::strerror(failure));
    }
    folder.path = name;
    folder.mark = mark;
    return true;
}

void remove_private_folder(PrivateFolder& folder) {
    std::error_code error;
    if (!folder.path.empty()) std::filesystem::remove_all(folder.path, error);
    if (folder.mark >= 0) close(static_cast<int>(folder.mark));
    folder = {};
}

std::vector<std::string> remove_abandoned_folders(const std::string& prefix) {
    std::vector<std::string> left;
    const std::string parent = temporary_folder();
    DIR* listing = opendir(parent.c_str());
    if (listing == nullptr) return left;
    std::vector<std::string> found;
    while (const dirent* entry = readdir(listing))
        if (is_our_name(entry->d_name, prefix)) found.push_back(parent + "/" + entry->d_name);
    closedir(listing);
    for (const std::string& path : found) {
        if (!abandoned(path)) continue;
        // Nothing in it can be another user's: nobody else may enter it.
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error) left.push_back(path);
    }
    return left;
}

std::FILE* open_private_file(const std::string& path, std::string& reason) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    std::FILE* stream = file < 0 ? nullptr : fdopen(file, "wb");
    if (stream == nullptr) {
        reason = std::strerror(errno);
        if (file >= 0) close(file);
    }
    return stream;
}

bool read_regular_file(const std::string& path, void* into, std::size_t size, std::string& reason) {
    // Not blocking: a FIFO put in the file's place opens at once, and is
    // then refused for what it is.
    const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        reason = errno == ELOOP ? "a symbolic link, not a file" : std::strerror(errno);
        return false;
    }
    struct stat facts {};
    bool read_whole = false;
    if (fstat(file, &facts) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(facts.st_mode)) {
        reason = S_ISFIFO(facts.st_mode) ? "a FIFO, not a file" : "not a regular file";
    } else if (static_cast<std::uint64_t>(facts.st_size) != size) {
        reason = std::to_string(facts.st_size) + " bytes, not " + std::to_string(size);
    } else {
        auto* bytes = static_cast<char*>(into);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t part = ::read(file, bytes + got, size - got);
            if (part < 0 && errno == EINTR) continue;
            if (part <= 0) break;
            got += static_cast<std::size_t>(part);
        }
        read_whole = got == size;
        if (!read_whole) reason = "it ended early";
    }
    close(file);
    return read_whole;
}

}  // namespace artifact_scan
