// SPDX-License-Identifier: MIT
// The machine's name, flushing to disk, opening outputs, and private
// scratch folders on Windows.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>

#include "platform/system_calls.h"

namespace artifact_scan {

// Each operation goes to the Windows API, the C runtime or std::filesystem, and keeps no state
// between calls. An output is opened as a C stream, flushed through its descriptor, and can then
// be moved over its final name.
std::string machine_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    // `size` goes in as the buffer's capacity and comes back as the name's length without the
    // terminator.
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

// _commit sees only what fflush has already passed on, so it comes second.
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

std::string without_trailing_separators(const std::string& path) {
    std::string named = path;
    const auto separator = [](char letter) { return letter == '/' || letter == '\\'; };
    // "C:\" is the drive's root, "C:" the drive's current folder: not the same.
    while (named.size() > 1 && separator(named.back()) && named[named.size() - 2] != ':') named.pop_back();
    return named;
}

OutputFolder::~OutputFolder() = default;

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    descriptor_ = other.descriptor_;
    path_ = std::move(other.path_);
    system_links_ = other.system_links_;
    return *this;
}

// Builds places from paths; the one friend of the folder's private parts.
struct OutputWalk {
    static OutputFolder folder(std::string path, bool follow) { return OutputFolder(-1, std::move(path), follow); }
    static std::string in(const OutputFolder& folder, const std::string& name) { return folder.path_ + name; }
    static bool follows(const OutputFolder& folder) { return folder.system_links_; }
};

namespace {

std::string in(const OutputFolder& folder, const std::string& name) { return OutputWalk::in(folder, name); }

}  // namespace

// Windows has no folders shared between users the way POSIX's /tmp is, and
// its links need a privilege to make: the system resolves the path, and
// only the folder that holds the last name is checked.
std::optional<OutputPlace> walk_output_path(const std::string& path, bool follow_last, WalkFailure& failure) {
    namespace fs = std::filesystem;
    failure = {};
    const fs::path given(path);
    std::string name = given.filename().string();
    std::string parent = name.empty() ? path : given.parent_path().string();
    if (name.empty()) name = ".";
    if (!parent.empty()) {
        std::error_code code;
        const fs::file_status status = fs::status(parent, code);
        if (!fs::is_directory(status)) {
            failure.stop = fs::exists(status) ? WalkStop::not_folder : WalkStop::missing_folder;
            failure.where = without_trailing_separators(parent);
            return std::nullopt;
        }
        const char end = parent.back();
        if (end != '\\' && end != '/' && end != ':') parent += '\\';
    }
    return OutputPlace{OutputWalk::folder(parent, follow_last), name};
}

PathKind OutputFolder::kind(const std::string& name, int& error_number) const {
    namespace fs = std::filesystem;
    const std::string path = in(*this, name);
    std::error_code code;
    const fs::file_status status = OutputWalk::follows(*this) ? fs::status(path, code) : fs::symlink_status(path, code);
    error_number = 0;
    if (fs::is_symlink(status)) return PathKind::link;
    if (fs::is_regular_file(status)) return PathKind::regular;
    if (fs::is_directory(status)) return PathKind::folder;
    if (!fs::exists(status)) return names_a_device(path) ? PathKind::other : PathKind::missing;
    return PathKind::other;
}

// Files there are the user's as far as this tool can tell.
bool OutputFolder::owned_by_user(const std::string&) const { return true; }

bool OutputFolder::make_folder(const std::string& name, std::string& reason) const {
    std::error_code code;
    if (std::filesystem::create_directory(in(*this, name), code)) return true;
    reason = code ? code.message() : "it is there already";
    return false;
}

std::FILE* OutputFolder::open(const std::string& name, OpenFor how, std::string& reason) const {
    std::FILE* stream = std::fopen(in(*this, name).c_str(), how == OpenFor::new_file ? "wbx" : "wb");
    if (stream == nullptr) reason = std::strerror(errno);
    return stream;
}

// A file made here takes the folder's permissions, as any the user makes.
void OutputFolder::take_mode(std::FILE*, const std::string&) const {}

bool OutputFolder::replace(const std::string& from, const std::string& to) const {
    return MoveFileExA(in(*this, from).c_str(), in(*this, to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void OutputFolder::remove(const std::string& name) const {
    std::error_code code;
    std::filesystem::remove(in(*this, name), code);
}

namespace {

// The mark of a private folder: a file its run holds open without sharing
// for as long as its process lives; the system closes it however the
// process ends, and only then can another run open it.
constexpr const char* mark_name = "owner.lock";

std::string temporary_folder() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof path, path);
    std::string folder = length > 0 && length < sizeof path ? std::string(path, length) : std::string();
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

HANDLE open_mark(const std::string& path, DWORD disposition) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

}  // namespace

bool make_private_folder(const std::string& prefix, PrivateFolder& folder, std::string& reason) {
    // The user's temporary folder is the user's alone; what is made in it
    // inherits that.
    const std::string parent = temporary_folder();
    if (parent.empty()) {
        reason = "cannot make a private folder: the system names no temporary folder";
        return false;
    }
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    DWORD failure = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = parent + "\\" + prefix;
        for (int letter = 0; letter < 6; ++letter) name += letters[random() % (sizeof letters - 1)];
        if (!CreateDirectoryA(name.c_str(), nullptr)) {
            failure = GetLastError();
            if (failure == ERROR_ALREADY_EXISTS) continue;
            break;
        }
        const HANDLE mark = open_mark(name + "\\" + mark_name, CREATE_NEW);
        if (mark == INVALID_HANDLE_VALUE) {
            failure = GetLastError();
            RemoveDirectoryA(name.c_str());
            break;
        }
        folder.path = name;
        folder.mark = reinterpret_cast<std::intptr_t>(mark);
        return true;
    }
    reason = "cannot make a private folder in " + parent + " (the user's temporary folder): error " +
             std::to_string(failure);
    return false;
}

void remove_private_folder(PrivateFolder& folder) {
    if (folder.mark != -1) CloseHandle(reinterpret_cast<HANDLE>(folder.mark));
    std::error_code error;
    if (!folder.path.empty()) std::filesystem::remove_all(folder.path, error);
    folder = {};
}

std::vector<std::string> remove_abandoned_folders(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::vector<std::string> left;
    std::error_code error;
    const std::string parent = temporary_folder();
    if (parent.empty()) return left;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!fs::is_directory(fs::symlink_status(entry->path(), error))) continue;
        const HANDLE mark = open_mark((entry->path() / mark_name).string(), OPEN_EXISTING);
        if (mark == INVALID_HANDLE_VALUE) continue;
        CloseHandle(mark);
        std::error_code removed;
        fs::remove_all(entry->path(), removed);
        if (removed) left.push_back(entry->path().string());
    }
    return left;
}

std::FILE* open_private_file(const std::string& path, std::string& reason) {
    std::FILE* stream = std::fopen(path.c_str(), "wbx");
    if (stream == nullptr) reason = std::strerror(errno);
    return stream;
}

bool read_regular_file(const std::string& path, void* into, std::size_t size, std::string& reason) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::is_regular_file(status)) {
        reason = fs::exists(status) ? "not a regular file" : "it is missing";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    const bool whole = std::fread(into, 1, size, file) == size && std::fgetc(file) == EOF;
    std::fclose(file);
    if (!whole) reason = "not " + std::to_string(size) + " bytes";
    return whole;
}

}  // namespace artifact_scan
