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

// A new, empty file beside the name `path` as given (never beside what a
// link there leads to), its name its own: created exclusively, so nothing
// that exists, a link included, is ever written or removed by mistake. The
// temporary's name adds only a few characters to the file's, and cuts the
// file's name short where it would not fit.
std::FILE* create_temporary(const fs::path& path, fs::path& temporary, std::string& why) {
    // Outputs are written from several threads at once (each device of a
    // run saves its own frames), so each thread draws its own names.
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    constexpr std::size_t tag_length = 6;
    const std::string name = path.filename().string();
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string tag;
        for (std::size_t at = 0; at < tag_length; ++at) tag += digits[random() % (sizeof digits - 1)];
        const std::size_t room = longest_name - tag_length - 2;
        temporary = path.parent_path() / ("." + name.substr(0, room) + "~" + tag);
        if (std::FILE* made = open_for_writing(temporary.string(), OpenFor::new_file, why)) return made;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

bool write_all(std::FILE* file, std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
}

bool write_replacing(const OutputTarget& target, std::string_view bytes, std::string& error) {
    fs::path temporary;
    std::string why;
    std::FILE* file = create_temporary(target.file, temporary, why);
    if (file == nullptr) {
        error = target.path + ": cannot write: " + why;
        return false;
    }
    bool written = write_all(file, bytes) && flush_to_disk(file);
    int failure = written ? 0 : errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        failure = errno;
    }
    std::error_code code;
    if (written) {
        // Keep the mode of the file being replaced; a new one gets the
        // default, as any file the user makes.
        const fs::file_status replaced = fs::symlink_status(target.file, code);
        if (!code && fs::is_regular_file(replaced)) fs::permissions(temporary, replaced.permissions(), code);
        if (!rename_over(temporary.string(), target.file.string())) {
            written = false;
            failure = errno;
        }
    }
    if (!written) {
        fs::remove(temporary, code);
        error = target.path + ": cannot write: " + reason(failure);
    }
    return written;
}

bool write_in_place(const OutputTarget& target, std::string_view bytes, std::string& error) {
    const bool to_stdout = target.kind == OutputTarget::Kind::standard_output;
    std::string why;
    std::FILE* file = to_stdout ? stdout : open_for_writing(target.file.string(), OpenFor::existing, why);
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
    int failure = 0;
    PathKind named = path_kind(path, false, failure);
    // A path through a file is said as such below, by its folder.
    if (failure == ENOTDIR) named = PathKind::missing;
    else if (failure != 0) return refuse(reason(failure));
    if (named == PathKind::link) {
        if (foreign_link_in_shared_folder(path))
            return refuse("a symbolic link of another user in a shared folder (remove it, or name another file)");
        // The system follows the link, through any chain of them.
        const PathKind reached = path_kind(path, true, failure);
        if (failure == ELOOP) return refuse("a loop of symbolic links");
        if (failure != 0) return refuse(reason(failure));
        if (reached == PathKind::missing) return refuse("a symbolic link to nothing");
        if (reached == PathKind::folder) return refuse("a folder");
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
    const fs::path folder = target.file.has_parent_path() ? target.file.parent_path() : fs::path(".");
    const PathKind holder = path_kind(folder.string(), true, failure);
    if (holder != PathKind::folder)
        return refuse(holder == PathKind::missing ? "no folder " + folder.string() : folder.string() + " is not a folder");
    fs::path probe;
    std::string why;
    std::FILE* file = create_temporary(target.file, probe, why);
    if (file == nullptr) return refuse(why);
    std::fclose(file);
    std::error_code code;
    fs::remove(probe, code);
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
    std::string why;
    std::FILE* file = open_for_writing(
        target.file.string(), target.kind == OutputTarget::Kind::replaced ? OpenFor::truncated : OpenFor::existing, why);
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
