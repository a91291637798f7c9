/*
 * Answers the terminal check with POSIX isatty on the stream's descriptor.
 */
#include <unistd.h>

#include "terminal.h"

namespace artifact_scan {

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace artifact_scan
