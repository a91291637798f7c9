// SPDX-License-Identifier: MIT
// JSON documents written as a whole output, to a file or stdout.

#include "common/json_output.h"

namespace artifact_scan {

bool write_json(const OutputTarget& target, const nlohmann::ordered_json& document, std::string& error) {
    // Device names and paths may hold bytes that are not UTF-8; they are
    // replaced rather than losing the report.
    return write_output(target, document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", error);
}

}  // namespace artifact_scan
