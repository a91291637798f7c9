// The machine's name and flushing to disk on POSIX systems.

#include <unistd.h>

#include <climits>

#include "platform/system_calls.h"

namespace artifact_scan {

std::string machine_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool flush_to_disk(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

}  // namespace artifact_scan
