// SPDX-License-Identifier: MIT
// Files opened for reading on Windows: CreateFile without following a
// reparse point at the last name, and what the handle says of the file.

#include <windows.h>

#include "platform/opened_file.h"

namespace artifact_scan {

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
constexpr std::intptr_t no_handle = -1;

}  // namespace

std::optional<OpenedFile> OpenedFile::open(const std::string& path, std::string& reason) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the checks
    // below then refuse as no regular file.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = "cannot be opened";
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &facts) ||
        (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        reason = "not a regular file";
        CloseHandle(handle);
        return std::nullopt;
    }
    const auto wide = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
    const FileIdentity identity{facts.dwVolumeSerialNumber, wide(facts.nFileIndexHigh, facts.nFileIndexLow),
                                wide(facts.nFileSizeHigh, facts.nFileSizeLow),
                                static_cast<std::int64_t>(
                                    wide(facts.ftLastWriteTime.dwHighDateTime, facts.ftLastWriteTime.dwLowDateTime) *
                                    100)};
    return OpenedFile(reinterpret_cast<std::intptr_t>(handle), identity);
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept : handle_(other.handle_), identity_(other.identity_) {
    other.handle_ = no_handle;
}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != no_handle) CloseHandle(handle_of(handle_));
        handle_ = other.handle_;
        identity_ = other.identity_;
        other.handle_ = no_handle;
    }
    return *this;
}

OpenedFile::~OpenedFile() {
    if (handle_ != no_handle) CloseHandle(handle_of(handle_));
}

namespace {

// What the system calls the file or folder behind `handle`: its own
// spelling, \\?\C:\... or \\?\UNC\server\share\..., back to the one paths
// are compared in (a mapped drive as its share, names in their case on
// disk, long names).
std::optional<std::string> final_path_of(HANDLE handle) {
    char path[32768];
    const DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof path) return std::nullopt;
    std::string real(path, length);
    if (real.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + real.substr(8);
    if (real.rfind("\\\\?\\", 0) == 0) return real.substr(4);
    return real;
}

}  // namespace

std::optional<std::string> OpenedFile::real_path() const { return final_path_of(handle_of(handle_)); }

std::optional<std::string> real_folder_path(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what opens a folder at all.
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    auto real = final_path_of(handle);
    CloseHandle(handle);
    return real;
}

std::optional<std::string> OpenedFile::read_all(std::size_t most_bytes, std::string& reason) const {
    if (identity_.size > most_bytes) {
        reason = "larger than " + std::to_string(most_bytes >> 20) + " MiB";
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(identity_.size));
    char chunk[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle_of(handle_), chunk, sizeof chunk, &got, nullptr)) {
            reason = "cannot be read";
            return std::nullopt;
        }
        if (got == 0) return bytes;
        bytes.append(chunk, got);
        if (bytes.size() > most_bytes) {
            reason = "larger than " + std::to_string(most_bytes >> 20) + " MiB";
            return std::nullopt;
        }
    }
}

}  // namespace artifact_scan
