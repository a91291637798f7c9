#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace artifact_scan {

// Writes the document to `path` ("-" for stdout), indented; false with a
// one-line reason in `error` when the file cannot be written.
bool write_json(const std::string& path, const nlohmann::ordered_json& document, std::string& error);

}  // namespace artifact_scan
