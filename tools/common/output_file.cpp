// SPDX-License-Identifier: MIT
// Outputs checked before any work, and written through a temporary renamed
// into place.

#include "common/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/system_calls.h"

namespace artifact_scan {

namespace fs = std::filesystem;

namespace {

std::string reason(int error_number) { return std::strerror(error_number); }

// The longest file name most file systems take (NAME_MAX).
constexpr std::size_t longest_name = 255;

// A new, empty file beside the name `name` in `folder` (never beside what a
// link there leads to), its name its own: created exclusively, so nothing
// that exists, a link included, is ever written or removed by mistake. The
// temporary's name adds only a few characters to the file's, and cuts the
// file's name short where it would not fit.
std::FILE* create_temporary(const OutputFolder& folder, const std::string& name, std::string& temporary,
                            std::string& why) {
    // Outputs are written from several threads at once (each device of a
    // run saves its own frames), so each thread draws its own names.
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    constexpr std::size_t tag_length = 6;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string tag;
        for (std::size_t at = 0; at < tag_length; ++at) tag += digits[random() % (sizeof digits - 1)];
        const std::size_t room = longest_name - tag_length - 2;
        temporary = "." + name.substr(0, room) + "~" + tag;
        if (std::FILE* made = folder.open(temporary, OpenFor::new_file, why)) return made;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

bool write_all(std::FILE* file, std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
}

// The place of `target` now, every link on the way checked again: what was
// checked before the run may have changed in a day.
std::optional<OutputPlace> find_place(const OutputTarget& target, bool follow_last, std::string& error) {
    WalkFailure failure;
    auto place = walk_output_path(target.file.string(), follow_last, failure);
    if (!place) error = target.path + ": cannot write: " + walk_refusal(failure);
    return place;
}

bool write_replacing(const OutputTarget& target, std::string_view bytes, std::string& error) {
    const auto place = find_place(target, false, error);
    if (!place) return false;
    std::string temporary;
    std::string why;
    std::FILE* file = create_temporary(place->folder, place->name, temporary, why);
    if (file == nullptr) {
        error = target.path + ": cannot write: " + why;
        return false;
    }
    bool written = write_all(file, bytes);
    // Before the flush, so the mode reaches the disk with the bytes.
    if (written) place->folder.take_mode(file, place->name);
    written = written && flush_to_disk(file);
    int failure = written ? 0 : errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written && !place->folder.replace(temporary, place->name)) {
        written = false;
        failure = errno;
    }
    if (!written) {
        place->folder.remove(temporary);
        error = target.path + ": cannot write: " + reason(failure);
    }
    return written;
}

bool write_in_place(const OutputTarget& target, std::string_view bytes, std::string& error) {
    const bool to_stdout = target.kind == OutputTarget::Kind::standard_output;
    std::optional<OutputPlace> place;
    if (!to_stdout && !(place = find_place(target, true, error))) return false;
    std::string why;
    std::FILE* file = to_stdout ? stdout : place->folder.open(place->name, OpenFor::existing, why);
    if (file == nullptr) {
        error = target.path + ": cannot write: " + why;
        return false;
    }
    bool written = write_all(file, bytes);
    int failure = written ? 0 : errno;
    if (!to_stdout && std::fclose(file) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (!written) error = (to_stdout ? std::string("stdout") : target.path) + ": cannot write: " + reason(failure);
    return written;
}

}  // namespace

std::string walk_refusal(const WalkFailure& failure) {
    switch (failure.stop) {
        case WalkStop::foreign_link: {
            const std::string what = "a symbolic link of another user in a shared folder";
            if (failure.is_path) return what + " (remove it, or name another file)";
            return failure.where + " is " + what + " (remove it, or name another path)";
        }
        case WalkStop::loop: return "a loop of symbolic links";
        case WalkStop::missing_folder: return "no folder " + failure.where;
        case WalkStop::not_folder: return failure.where + " is not a folder";
        case WalkStop::failed: break;
    }
    return failure.where + ": " + reason(failure.error_number);
}

std::optional<OutputTarget> check_output(const std::string& option, const std::string& path, std::string& error) {
    OutputTarget target{option, path, OutputTarget::Kind::standard_output, path};
    if (path == "-") return target;
    if (path.empty()) {
        error = option + " needs a file name";
        return std::nullopt;
    }
    const auto refuse = [&](const std::string& why) {
        error = path + ": cannot write: " + why;
        return std::nullopt;
    };
    WalkFailure failure;
    const auto place = walk_output_path(path, false, failure);
    if (!place) return refuse(walk_refusal(failure));
    int failure_number = 0;
    const PathKind named = place->folder.kind(place->name, failure_number);
    if (failure_number != 0) return refuse(reason(failure_number));
    if (named == PathKind::link) {
        // Followed here as the write will follow it, through any chain of
        // links, each checked as the folders on the way were.
        const auto reached = walk_output_path(path, true, failure);
        if (!reached && failure.stop == WalkStop::missing_folder) return refuse("a symbolic link to nothing");
        if (!reached) return refuse(walk_refusal(failure));
        const PathKind kind = reached->folder.kind(reached->name, failure_number);
        if (failure_number != 0) return refuse(reason(failure_number));
        if (kind == PathKind::missing) return refuse("a symbolic link to nothing");
        if (kind == PathKind::folder) return refuse("a folder");
        // A device or a pipe behind /dev/stdout, or a file a link names, is
        // written where it is, under the name given: the link stays a link.
        target.kind = OutputTarget::Kind::in_place;
        return target;
    }
    if (named == PathKind::folder) return refuse("a folder");
    if (named == PathKind::other) {
        target.kind = OutputTarget::Kind::in_place;
        return target;
    }
    target.kind = OutputTarget::Kind::replaced;
    std::string probe;
    std::string why;
    std::FILE* file = create_temporary(place->folder, place->name, probe, why);
    if (file == nullptr) return refuse(why);
    std::fclose(file);
    place->folder.remove(probe);
    return target;
}

bool write_output(const OutputTarget& target, std::string_view bytes, std::string& error) {
    if (target.kind == OutputTarget::Kind::replaced) return write_replacing(target, bytes, error);
    return write_in_place(target, bytes, error);
}

bool write_text(std::FILE* stream, std::string_view text, std::string& error) {
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0) return true;
    error = std::string(stream == stdout ? "stdout" : "stderr") + ": cannot write: " + reason(errno);
    return false;
}

bool check_distinct_outputs(const std::vector<OutputTarget>& outputs, const std::vector<std::string>& inputs,
                            std::string& error) {
    std::error_code code;
    auto same_file = [&](const fs::path& a, const fs::path& b) {
        if (fs::exists(a, code) && fs::exists(b, code)) return fs::equivalent(a, b, code);
        return fs::weakly_canonical(fs::absolute(a, code), code) == fs::weakly_canonical(fs::absolute(b, code), code);
    };
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        const OutputTarget& output = outputs[index];
        const bool on_stdout = output.kind == OutputTarget::Kind::standard_output;
        for (const std::string& input : inputs)
            if (!on_stdout && same_file(output.file, input)) {
                error = output.option + " " + output.path + " would overwrite the input " + input;
                return false;
            }
        for (std::size_t earlier = 0; earlier < index; ++earlier) {
            const OutputTarget& other = outputs[earlier];
            const bool both_stdout = on_stdout && other.kind == OutputTarget::Kind::standard_output;
            const bool one_file = !on_stdout && other.kind != OutputTarget::Kind::standard_output &&
                                  !fs::is_character_file(output.file, code) && same_file(output.file, other.file);
            if (both_stdout || one_file) {
                error = other.option + " and " + output.option + " both write to " +
                        (both_stdout ? std::string("stdout") : output.path);
                return false;
            }
        }
    }
    return true;
}

std::optional<TextStream> TextStream::open(const OutputTarget& target, std::string& error) {
    if (target.kind == OutputTarget::Kind::standard_output) return TextStream(stdout, false, "stdout");
    // A regular file is written as the name given; should a link have
    // taken its place since it was checked, it is refused, not followed.
    const bool replaced = target.kind == OutputTarget::Kind::replaced;
    const auto place = find_place(target, !replaced, error);
    if (!place) return std::nullopt;
    std::string why;
    std::FILE* file = place->folder.open(place->name, replaced ? OpenFor::truncated : OpenFor::existing, why);
    if (file == nullptr) {
        error = target.path + ": cannot write: " + why;
        return std::nullopt;
    }
    return TextStream(file, true, target.path);
}

TextStream::TextStream(TextStream&& other) noexcept
    : file_(other.file_), owned_(other.owned_), path_(std::move(other.path_)), error_(std::move(other.error_)) {
    other.file_ = nullptr;
}

TextStream::~TextStream() { close(); }

void TextStream::fail() {
    if (error_.empty()) error_ = path_ + ": cannot write: " + reason(errno);
}

void TextStream::write_line(std::string_view line) {
    if (file_ == nullptr || failed()) return;
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fputc('\n', file_) == EOF ||
        std::fflush(file_) != 0)
        fail();
}

bool TextStream::close() {
    if (file_ == nullptr) return !failed();
    if (std::fflush(file_) != 0) fail();
    if (owned_ && std::fclose(file_) != 0) fail();
    file_ = nullptr;
    return !failed();
}

}  // namespace artifact_scan
