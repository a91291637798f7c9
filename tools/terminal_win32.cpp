/*
 * Answers the terminal check with the Windows runtime's _isatty instead.
 */
#include <io.h>

#include "terminal.h"

namespace artifact_scan {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace artifact_scan
