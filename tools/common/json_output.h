// SPDX-License-Identifier: MIT
// How every JSON document the tool writes leaves it: indented, as one whole output.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "common/output_file.h"

namespace artifact_scan {

// Writes the document, indented, as the whole output (see write_output);
// false with a one-line reason in `error`.
bool write_json(const OutputTarget& target, const nlohmann::ordered_json& document, std::string& error);

}  // namespace artifact_scan
