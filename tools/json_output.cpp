/*
 * Writes a JSON document, indented by two spaces and ended with a newline, to standard output or a
 * file, and reports file errors to the caller.
 */
#include "json_output.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace artifact_scan {

bool write_json(const std::string& path, const nlohmann::ordered_json& document, std::string& error) {
    if (path == "-") {
        std::cout << document.dump(2) << '\n';
        return true;
    }
    std::ofstream file(path);
    if (file) file << document.dump(2) << '\n';
    if (!file) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace artifact_scan
