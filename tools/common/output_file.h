// SPDX-License-Identifier: MIT
// The tool's outputs: each checked before any work starts, then written to a temporary beside
// it and renamed, so that a file is either as it was or complete.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_calls.h"

namespace artifact_scan {

// One output of the tool, as found when the command line was checked,
// before any work.
struct OutputTarget {
    enum class Kind {
        standard_output,  // "-"
        replaced,         // a regular file, or none yet: written beside it and renamed over it
        in_place,         // a device, a FIFO, a socket, or a link to any file: written as it is, never replaced or removed
    };
    std::string option;  // the option that named it, for messages ("--json")
    std::string path;    // as given
    Kind kind = Kind::replaced;
    // The name opened: the path as given, walked again at each write, so a
    // link put on the way since it was checked is checked too.
    std::filesystem::path file;
};

// Checks that `path` can be written, without touching what it names: "-" is
// stdout; a folder, a dangling link, a loop of links or a path in a missing
// folder is refused, and so is a path through a link another user could
// have made in a folder others may write to, such as /tmp, at any name on
// the way (the user should not be led to write where someone else points;
// see walk_output_path). A regular file (or none) is checked by making and
// removing a temporary beside it. Nothing, with a one-line reason in
// `error`, when it cannot be written.
std::optional<OutputTarget> check_output(const std::string& option, const std::string& path, std::string& error);

// Why a walk to an output stopped, as the REASON of "PATH: cannot write: REASON".
std::string walk_refusal(const WalkFailure& failure);

// Writes `bytes` as the whole output. A replaced file is written to a new
// temporary beside the name given, flushed to disk and renamed over it, so
// the file is either as it was or complete; a failure removes only that
// temporary. What a link leads to is written through the link, in place.
// False with "PATH: cannot write: REASON" in `error`.
bool write_output(const OutputTarget& target, std::string_view bytes, std::string& error);

// Writes `text` to stdout or stderr and flushes it; false with
// "stdout: cannot write: REASON" in `error`.
bool write_text(std::FILE* stream, std::string_view text, std::string& error);

// Refuses, with a one-line reason, two outputs on one file (character
// devices such as /dev/null excepted) or on stdout, and an output that
// names one of `inputs`.
bool check_distinct_outputs(const std::vector<OutputTarget>& outputs, const std::vector<std::string>& inputs,
                            std::string& error);

// A text output written as the run goes: opened at the start (a regular
// file is truncated, stdout and devices written as they are), each line
// flushed as it is written, so a reader can follow it and a crash loses no
// finished line. The first failure sticks: later lines are dropped and
// `error()` says what failed.
class TextStream {
public:
    // Nothing, with a reason in `error`, when it cannot be opened.
    static std::optional<TextStream> open(const OutputTarget& target, std::string& error);
    TextStream(TextStream&& other) noexcept;
    TextStream& operator=(TextStream&&) = delete;
    ~TextStream();

    // Writes `line` and a line end.
    void write_line(std::string_view line);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // Closes the file; a failure of the last write shows here.
    bool close();

private:
    TextStream(std::FILE* file, bool owned, std::string path) : file_(file), owned_(owned), path_(std::move(path)) {}
    void fail();

    std::FILE* file_;
    bool owned_;
    std::string path_;
    std::string error_;
};

}  // namespace artifact_scan
