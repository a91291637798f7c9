// SPDX-License-Identifier: MIT
// What the tool asks of the operating system beyond the standard library,
// one implementation file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace artifact_scan {

// The machine's name, as reports name where a run was made; empty when the
// system will not say.
std::string machine_name();

// Writes what the stream holds through to the disk (past the system's
// cache), so a file renamed into place afterwards survives a crash of the
// machine whole. False with errno set when that fails.
bool flush_to_disk(std::FILE* file);

// What a path names, the name itself when it is a symbolic link.
enum class PathKind { missing, regular, folder, link, other };

// How an output is opened for writing. Nothing here follows a link of
// another user: the walk below has checked every link on the way.
enum class OpenFor {
    new_file,       // a new file: fails if anything, a link included, is there
    truncated,      // a regular file made or emptied, refused if the name is a link
    existing,       // what the name is, written as it is, never made
};

// The folder that holds an output's last name, held open by the walk that
// checked every name on the way to it, so that what was checked is what is
// written into: a folder swapped for a link afterwards changes nothing.
// (POSIX keeps a descriptor; Windows, which has no such walk, the path.)
class OutputFolder {
public:
    OutputFolder(OutputFolder&& other) noexcept
        : descriptor_(other.descriptor_), path_(std::move(other.path_)), system_links_(other.system_links_) {
        other.descriptor_ = -1;
    }
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    ~OutputFolder();

    // What `name` there is, the name itself when it is a link (except for
    // the system's own links in /proc, which are followed); `error_number`
    // is set for anything but a missing name.
    PathKind kind(const std::string& name, int& error_number) const;
    // Whether `name` there belongs to this user.
    bool owned_by_user(const std::string& name) const;
    // Makes the folder `name` there; false with a one-line reason in
    // `reason`.
    bool make_folder(const std::string& name, std::string& reason) const;
    // The stream opened for binary writing, never through a link; nullptr
    // with a one-line reason in `reason`. A FIFO without a reader is refused
    // rather than waited on.
    std::FILE* open(const std::string& name, OpenFor how, std::string& reason) const;
    // Gives the open file `file` the permissions (0777 bits alone) of the
    // regular file `to` there when that is the user's own; otherwise it
    // keeps the mode any new file of the user's gets. Done on the open
    // file, before it is renamed over `to`.
    void take_mode(std::FILE* file, const std::string& to) const;
    // Renames `from` over `to` (the name itself, never what a link there
    // leads to); false with errno set.
    bool replace(const std::string& from, const std::string& to) const;
    void remove(const std::string& name) const;

private:
    friend struct OutputWalk;
    OutputFolder(int descriptor, std::string path, bool system_links)
        : descriptor_(descriptor), path_(std::move(path)), system_links_(system_links) {}

    int descriptor_;
    std::string path_;    // as walked, with a separator at its end unless empty
    bool system_links_;   // its links are the kernel's own (/proc), and followed
};

// Why a walk stopped short of the last name.
enum class WalkStop {
    foreign_link,    // a link another user could have put there (see walk_output_path)
    loop,            // too many links followed: a loop of them
    missing_folder,  // a folder on the way is not there
    not_folder,      // a name on the way is a file, not a folder
    failed,          // the system refused: `error_number`
};
struct WalkFailure {
    WalkStop stop = WalkStop::failed;
    std::string where;        // the name it stopped at, as walked
    bool is_path = false;     // that name is the path as given
    int error_number = 0;
};

// `path` without the separators at its end, so that its last name is the
// folder's own ("frames/" names the folder frames): '/', and on Windows
// '\\' too. A root ("/", "C:\") is kept as it is.
std::string without_trailing_separators(const std::string& path);

// An output's place: its folder, and its last name there.
struct OutputPlace {
    OutputFolder folder;
    std::string name;
};

// Walks `path` one name at a time, from the root or the current folder,
// following each link itself (and the last name's too when `follow_last`).
// A link is refused, not followed, when someone other than this user or
// root made it in a folder others may change: one that is group- or
// world-writable, sticky or not, or that belongs to another user. Such a
// link could lead anywhere, this user's own files included. Nothing, with
// the reason in `failure`, when the walk cannot reach the last name.
std::optional<OutputPlace> walk_output_path(const std::string& path, bool follow_last, WalkFailure& failure);

// A folder of this run's own in the user's temporary folder, nobody else
// may enter, marked as the run's for as long as its process lives.
struct PrivateFolder {
    std::string path;
    std::intptr_t mark = -1;  // the mark's descriptor or handle, held for the run
};
// Makes a private folder named `prefix` and six random characters; false
// with a one-line reason in `reason`.
bool make_private_folder(const std::string& prefix, PrivateFolder& folder, std::string& reason);
// Removes the folder and everything in it, and lets go of its mark.
void remove_private_folder(PrivateFolder& folder);
// Removes this user's folders named after `prefix` whose runs are gone;
// the ones that could not be removed.
std::vector<std::string> remove_abandoned_folders(const std::string& prefix);
// A new file of this user's alone, never through a link; nullptr with a
// one-line reason in `reason`.
std::FILE* open_private_file(const std::string& path, std::string& reason);
// Reads exactly `size` bytes from the regular file `path`, never through a
// link; false with a one-line reason in `reason`.
bool read_regular_file(const std::string& path, void* into, std::size_t size, std::string& reason);

}  // namespace artifact_scan
