// SPDX-License-Identifier: MIT
// Reading a saved report: bounded in size, depth and values, then checked
// field by field.

#include "report/report_file.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/opened_file.h"
#include "report/report_fields.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// The first pass over a report's text: every limit checked, nothing kept.
// It stands apart from the parse that builds the document because the
// parser's callback costs time in proportion to what is already built (an
// array of a million empty objects takes minutes), and the document's
// objects find a key by looking at every key before it, so an object of a
// million keys would too; this pass is linear in the text, and what it lets
// through builds in linear time.
class Bounds : public nlohmann::json_sax<Json> {
public:
    std::string reason;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return opens(); }
    bool key(string_t&) override {
        if (++keys_.back() <= most_object_keys) return true;
        return stop("an object of more keys than any report holds (" + std::to_string(most_object_keys) + ")");
    }
    bool end_object() override { return closes(); }
    bool start_array(std::size_t) override { return opens(); }
    bool end_array() override { return closes(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return stop("not JSON");
    }

private:
    bool stop(std::string why) {
        reason = std::move(why);
        return false;
    }
    bool value() {
        if (++values_ <= most_report_values) return true;
        return stop("more values than any report holds (" + std::to_string(most_report_values) + ")");
    }
    bool opens() {
        if (keys_.size() >= static_cast<std::size_t>(most_report_depth))
            return stop("nested deeper than any report (" + std::to_string(most_report_depth) + " levels)");
        keys_.push_back(0);
        return value();
    }
    bool closes() {
        keys_.pop_back();
        return true;
    }

    std::size_t values_ = 0;
    // The keys so far of each object or array open (an array's stay 0).
    std::vector<std::size_t> keys_;
};

}  // namespace

namespace {

// What `merge --json` writes and a stress report never holds: runs, and no
// host of its own.
bool is_merged_document(const Json& document) {
    if (!document.is_object() || document.contains("host") || !document.contains("runs")) return false;
    const auto tool = document.find("tool");
    return document["runs"].is_array() && document.contains("devices") && document.contains("verdict") &&
           tool != document.end() && tool->is_object() && tool->value("name", Json()) == "artifact-scan";
}

}  // namespace

std::optional<Json> parse_report(std::string_view text, std::string& error, bool* merged_document) {
    if (merged_document != nullptr) *merged_document = false;
    if (text.size() > most_report_bytes) {
        error = "larger than any report (" + std::to_string(most_report_bytes >> 20) + " MiB)";
        return std::nullopt;
    }
    Bounds bounds;
    if (!Json::sax_parse(text.begin(), text.end(), &bounds, nlohmann::detail::input_format_t::json, true)) {
        error = bounds.reason.empty() ? "not JSON" : bounds.reason;
        return std::nullopt;
    }
    // Within the bounds: built without a callback, in one linear pass.
    Json report = Json::parse(text.begin(), text.end(), nullptr, false);
    if (report.is_discarded()) {
        error = "not JSON";
        return std::nullopt;
    }
    if (is_merged_document(report)) {
        if (merged_document != nullptr) *merged_document = true;
        error = "a merged fleet document (merge --json), not a stress report";
        return std::nullopt;
    }
    if (!check_report_fields(report, error)) return std::nullopt;
    return report;
}

namespace {

// A file's text, read to at most one byte past the limit, whatever the
// file's size says; nothing, with a one-line reason, for a file that is
// missing, not a regular file or unreadable.
std::optional<std::string> read_bounded_file(const std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    if (!fs::exists(path, code)) {
        error = path + ": no such file";
        return std::nullopt;
    }
    // Read through what was opened, never waiting on what the name leads to
    // by then (a FIFO swapped in after a check would block for ever); the
    // user's own links to a report are followed first.
    const fs::path resolved = fs::canonical(path, code);
    std::string reason;
    const auto file = code ? std::nullopt : OpenedFile::open(resolved.string(), reason);
    if (!file) {
        error = path + ": not a regular file";
        return std::nullopt;
    }
    if (file->identity().size > most_report_bytes) {
        error = path + ": larger than any report (" + std::to_string(most_report_bytes >> 20) + " MiB)";
        return std::nullopt;
    }
    auto text = file->read_all(most_report_bytes, reason);
    if (!text) {
        error = path + ": cannot read";
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::optional<Json> read_report_file(const std::string& path, std::string& error, bool* merged_document) {
    if (merged_document != nullptr) *merged_document = false;
    const auto text = read_bounded_file(path, error);
    if (!text) return std::nullopt;
    auto report = parse_report(*text, error, merged_document);
    if (!report) error = path + ": " + error;
    return report;
}

}  // namespace artifact_scan
