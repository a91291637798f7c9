// SPDX-License-Identifier: MIT
// Files opened for reading on POSIX: open() with O_NOFOLLOW and O_NONBLOCK,
// fstat() on the descriptor, and where it lies from /proc where there is one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/opened_file.h"

namespace artifact_scan {

std::optional<OpenedFile> OpenedFile::open(const std::string& path, std::string& reason) {
    // O_NONBLOCK: a FIFO is refused below, never waited on for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = errno == ELOOP ? "a link" : std::strerror(errno);
        return std::nullopt;
    }
    struct stat facts {};
    if (fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        reason = "not a regular file";
        close(descriptor);
        return std::nullopt;
    }
    // Reads of a regular file never block; the flag only kept open() from waiting.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
#if defined(__APPLE__)
    const std::int64_t written = std::int64_t{facts.st_mtimespec.tv_sec} * 1'000'000'000 + facts.st_mtimespec.tv_nsec;
#else
    const std::int64_t written = std::int64_t{facts.st_mtim.tv_sec} * 1'000'000'000 + facts.st_mtim.tv_nsec;
#endif
    return OpenedFile(descriptor, {static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino),
                                   static_cast<std::uint64_t>(facts.st_size), written});
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept : handle_(other.handle_), identity_(other.identity_) {
    other.handle_ = -1;
}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) close(static_cast<int>(handle_));
        handle_ = other.handle_;
        identity_ = other.identity_;
        other.handle_ = -1;
    }
    return *this;
}

OpenedFile::~OpenedFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

std::optional<std::string> OpenedFile::real_path() const {
    namespace fs = std::filesystem;
    // Linux names the file an open descriptor holds under /proc, wherever
    // it has been moved or linked from since; elsewhere nothing is said.
    std::error_code code;
    const fs::path held = fs::read_symlink("/proc/self/fd/" + std::to_string(handle_), code);
    if (code || held.empty() || !held.is_absolute()) return std::nullopt;
    return held.string();
}

std::optional<std::string> real_folder_path(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::path real = fs::canonical(path, code);
    if (code || !fs::is_directory(real, code)) return std::nullopt;
    return real.string();
}

std::optional<std::string> OpenedFile::read_all(std::size_t most_bytes, std::string& reason) const {
    if (identity_.size > most_bytes) {
        reason = "larger than " + std::to_string(most_bytes >> 20) + " MiB";
        return std::nullopt;
    }
    // The size read from fstat is a hint: the file may grow meanwhile, so
    // reading stops one byte past the limit whatever it said.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(identity_.size));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(static_cast<int>(handle_), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > most_bytes) {
            reason = "larger than " + std::to_string(most_bytes >> 20) + " MiB";
            return std::nullopt;
        }
    }
}

}  // namespace artifact_scan
