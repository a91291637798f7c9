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

// A new, empty file beside `file`, its name its own: opened exclusively, so
// nothing that exists is ever written or removed by mistake.
std::FILE* create_temporary(const fs::path& file, fs::path& temporary) {
    // Outputs are written from several threads at once (each device of a
    // run saves its own frames), so each thread draws its own names.
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name(".");
        name += file.filename().string();
        name += '.';
        name += std::to_string(random() % 1000000000);
        name += ".tmp";
        temporary = file.parent_path() / name;
        if (std::FILE* made = std::fopen(temporary.c_str(), "wbx")) return made;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

bool write_all(std::FILE* file, std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
}

bool write_replacing(const OutputTarget& target, std::string_view bytes, std::string& error) {
    fs::path temporary;
    std::FILE* file = create_temporary(target.file, temporary);
    if (file == nullptr) {
        error = target.path + ": cannot write: " + reason(errno);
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
        const fs::file_status replaced = fs::status(target.file, code);
        if (!code && fs::is_regular_file(replaced)) fs::permissions(temporary, replaced.permissions(), code);
        code.clear();
        fs::rename(temporary, target.file, code);
        if (code) {
            written = false;
            failure = code.value();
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
    std::FILE* file = to_stdout ? stdout : std::fopen(target.file.c_str(), "wb");
    bool written = file != nullptr && write_all(file, bytes);
    int failure = written ? 0 : errno;
    if (file != nullptr && !to_stdout && std::fclose(file) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (!written) error = (to_stdout ? std::string("stdout") : target.path) + ": cannot write: " + reason(failure);
    return written;
}

// The file a path finally names through any chain of links, whether that
// file exists yet or not; empty for a loop of links.
fs::path resolved(fs::path path, std::error_code& code) {
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(path, code))) return path;
        const fs::path next = fs::read_symlink(path, code);
        if (code) return {};
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return {};
}

}  // namespace

std::optional<OutputTarget> check_output(const std::string& option, const std::string& path, std::string& error) {
    OutputTarget target{option, path, OutputTarget::Kind::standard_output, {}};
    if (path == "-") return target;
    if (path.empty()) {
        error = option + " needs a file name";
        return std::nullopt;
    }
    // The system follows every link first: a device or a pipe behind
    // /dev/stdout is written where it is, under the name given.
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (fs::is_directory(status)) {
        error = path + ": cannot write: a folder";
        return std::nullopt;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        target.kind = OutputTarget::Kind::in_place;
        target.file = path;
        return target;
    }
    target.kind = OutputTarget::Kind::replaced;
    target.file = fs::exists(status) ? fs::canonical(path, code) : resolved(path, code);
    if (target.file.empty()) {
        error = path + ": cannot write: a loop of symbolic links";
        return std::nullopt;
    }
    const fs::path folder = target.file.has_parent_path() ? target.file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, code)) {
        error = path + ": cannot write: " +
                (fs::exists(folder, code) ? folder.string() + " is not a folder" : "no folder " + folder.string());
        return std::nullopt;
    }
    fs::path probe;
    std::FILE* file = create_temporary(target.file, probe);
    if (file == nullptr) {
        error = path + ": cannot write: " + reason(errno);
        return std::nullopt;
    }
    std::fclose(file);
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
    std::FILE* file = std::fopen(target.file.c_str(), "w");
    if (file == nullptr) {
        error = target.path + ": cannot write: " + reason(errno);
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
