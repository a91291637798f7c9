// SPDX-License-Identifier: MIT
// The machine's name, flushing to disk, and opening outputs on Windows.

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/system_calls.h"

namespace artifact_scan {

std::string machine_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

bool flush_to_disk(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

namespace {

// The names the system keeps for devices (NUL, CON, COM1) are not always
// files the C runtime can stat (Wine's cannot), so a missing name is asked
// of the system, which opens those as character devices.
bool names_a_device(const std::string& path) {
    const HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(handle) == FILE_TYPE_CHAR;
    CloseHandle(handle);
    return device;
}

}  // namespace

PathKind path_kind(const std::string& path, bool follow, int& error_number) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::file_status status = follow ? fs::status(path, code) : fs::symlink_status(path, code);
    error_number = 0;
    if (fs::is_symlink(status)) return PathKind::link;
    if (fs::is_regular_file(status)) return PathKind::regular;
    if (fs::is_directory(status)) return PathKind::folder;
    if (!fs::exists(status)) return names_a_device(path) ? PathKind::other : PathKind::missing;
    return PathKind::other;
}

// Windows has no sticky folders shared between users.
bool foreign_link_in_shared_folder(const std::string&) { return false; }

std::FILE* open_for_writing(const std::string& path, OpenFor how, std::string& reason) {
    std::FILE* stream = std::fopen(path.c_str(), how == OpenFor::new_file ? "wbx" : "wb");
    if (stream == nullptr) reason = std::strerror(errno);
    return stream;
}

bool rename_over(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace artifact_scan
