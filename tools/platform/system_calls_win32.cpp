// The machine's name and flushing to disk on Windows.

#include <io.h>
#include <windows.h>

#include "platform/system_calls.h"

namespace artifact_scan {

std::string machine_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

bool flush_to_disk(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

}  // namespace artifact_scan
