// SPDX-License-Identifier: MIT
// The machine's name, flushing to disk and opening outputs on POSIX
// systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/system_calls.h"

namespace artifact_scan {

std::string machine_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool flush_to_disk(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

PathKind path_kind(const std::string& path, bool follow, int& error_number) {
    struct stat facts {};
    error_number = 0;
    if ((follow ? stat(path.c_str(), &facts) : lstat(path.c_str(), &facts)) != 0) {
        if (errno == ENOENT) return PathKind::missing;
        error_number = errno;
        return PathKind::other;
    }
    if (S_ISLNK(facts.st_mode)) return PathKind::link;
    if (S_ISREG(facts.st_mode)) return PathKind::regular;
    if (S_ISDIR(facts.st_mode)) return PathKind::folder;
    return PathKind::other;
}

bool foreign_link_in_shared_folder(const std::string& path) {
    struct stat link {};
    struct stat folder {};
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    if (stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && link.st_uid != geteuid() && link.st_uid != folder.st_uid;
}

std::FILE* open_for_writing(const std::string& path, OpenFor how, std::string& reason) {
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    switch (how) {
        case OpenFor::new_file: flags |= O_CREAT | O_EXCL; break;
        case OpenFor::truncated: flags |= O_CREAT | O_TRUNC | O_NOFOLLOW; break;
        // Without a reader, opening a FIFO would wait for one for ever;
        // without O_NONBLOCK it fails at once with ENXIO instead.
        case OpenFor::existing: flags |= O_NONBLOCK; break;
    }
    const int file = open(path.c_str(), flags, 0666);
    if (file < 0) {
        const int failure = errno;
        struct stat facts {};
        const bool fifo = stat(path.c_str(), &facts) == 0 && S_ISFIFO(facts.st_mode);
        if (how == OpenFor::existing && failure == ENXIO && fifo) reason = "a FIFO with no reader";
        else if (how == OpenFor::truncated && failure == ELOOP) reason = "a symbolic link now, not the file it was";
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

bool rename_over(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace artifact_scan
