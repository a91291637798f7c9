// SPDX-License-Identifier: MIT
// What the tool asks of the operating system beyond the standard library,
// one implementation file per platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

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
// Follows links when `follow`; `error_number` is set for anything but a
// missing path (a loop of links, a path through a file, no permission).
PathKind path_kind(const std::string& path, bool follow, int& error_number);

// Whether `path` is a symbolic link in a sticky folder anyone may write to
// (/tmp, a fleet's shared folder) that belongs to neither this user nor the
// folder's owner: the links the system's protected_symlinks rule will not
// follow, because another user could point them at this user's files.
bool foreign_link_in_shared_folder(const std::string& path);

// How an output is opened for writing. The system resolves the path, so
// its protections apply; nothing here ever follows a link of its own accord.
enum class OpenFor {
    new_file,       // a new file: fails if anything, a link included, is there
    truncated,      // a regular file made or emptied, refused if the name is a link
    existing,       // whatever the name leads to, written as it is, never made
};
// The stream opened for binary writing; nullptr with a one-line reason in
// `reason`. A FIFO without a reader is refused rather than waited on.
std::FILE* open_for_writing(const std::string& path, OpenFor how, std::string& reason);

// Renames `from` over `to` (the name itself, never what a link there leads
// to); false with errno set.
bool rename_over(const std::string& from, const std::string& to);

}  // namespace artifact_scan
