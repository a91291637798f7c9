// SPDX-License-Identifier: MIT
// A regular file opened for reading through one handle: what it is, where it
// lies, and its bytes, all asked of the handle rather than of its path.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace artifact_scan {

// What names a file's content as it is now: the file itself (its device
// and its number there), its size and the time it was last written. Equal
// for the same file unchanged, whatever path reached it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::uint64_t size = 0;
    std::int64_t written_ns = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

// A file named by someone else (a report from another machine) is checked
// on what was opened, never on its path before: between the check and the
// open the path could be made to lead elsewhere.
class OpenedFile {
public:
    // `path` opened for reading, without waiting on anything (a FIFO, a
    // device) and without following a link at its last name; nothing, with a
    // one-line reason, for anything but a regular file.
    static std::optional<OpenedFile> open(const std::string& path, std::string& reason);

    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();

    const FileIdentity& identity() const { return identity_; }
    // Where the opened file lies now, every link resolved, as the system
    // knows it from the handle; nothing where the system cannot say.
    std::optional<std::string> real_path() const;
    // The whole file, read through the handle; nothing, with a one-line
    // reason, when it is larger than `most_bytes` or cannot be read.
    std::optional<std::string> read_all(std::size_t most_bytes, std::string& reason) const;

private:
    explicit OpenedFile(std::intptr_t handle, const FileIdentity& identity) : handle_(handle), identity_(identity) {}

    std::intptr_t handle_;  // a descriptor, or a Windows handle; -1 once moved from
    FileIdentity identity_;
};

// Where the folder `path` lies, every link resolved, spelt as real_path()
// spells the files in it, so that the two compare; nothing where it cannot
// be found.
std::optional<std::string> real_folder_path(const std::string& path);

}  // namespace artifact_scan
