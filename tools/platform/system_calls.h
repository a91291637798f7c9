#pragma once

#include <cstdio>
#include <string>

namespace artifact_scan {

// What the tool asks of the operating system beyond the standard library,
// one implementation file per platform.

// The machine's name, as reports name where a run was made; empty when the
// system will not say.
std::string machine_name();

// Writes what the stream holds through to the disk (past the system's
// cache), so a file renamed into place afterwards survives a crash of the
// machine whole. False with errno set when that fails.
bool flush_to_disk(std::FILE* file);

}  // namespace artifact_scan
