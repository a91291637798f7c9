// SPDX-License-Identifier: MIT
// The example command lines: what an operator types most.

#include "commands/usage_examples.h"

#include "commands/exit_status_help.h"

namespace artifact_scan {

// Holds one fixed table of sample invocations and turns the rows of a single command into wrapped
// help text, in table order, so a row added to the table reaches that command's help with no other
// change.
const std::vector<UsageExample>& usage_examples() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::vector<UsageExample> all = {
        {"stress", "artifact-scan stress --device gpus --duration 8h --json run.json",
         "Burn in every GPU of the machine at once for eight hours, and keep the report"},
        {"stress", "artifact-scan stress --device opengl:0 --frames 2000 --save-frames frames",
         "Check 2000 frames on one device, and keep the frames with GPU errors"},
        {"stress", "artifact-scan stress --renderer software --frames 100 --fault-rate 0.1",
         "Test the scanner itself: the software renderer with injected faults, which a sound scanner reports "
         "exactly"},
        {"compare", "artifact-scan compare reference.png frame.png --diff diff.png",
         "Compare a frame with its reference, and draw where they differ"},
        {"report", "artifact-scan report run.json --html run.html", "Draw the page of a run from its report"},
        {"devices", "artifact-scan devices", "List the ids that stress --device takes"},
        {"devices", "artifact-scan devices --ids", "Only the ids, one a line, for scripts"},
        {"merge", "artifact-scan merge reports/*.json --json fleet.json",
         "One table of a fleet's runs, worst first, and the same as JSON"},
    };
    return all;
}

std::string examples_help(const std::string& command, std::size_t columns) {
    std::string text;
    for (const UsageExample& example : usage_examples()) {
        // Compares the text, not the pointers, since one side is a std::string; a name that
        // matches no row leaves the result empty, without a heading.
        if (example.command != command) continue;
        // The text is empty only before the first match, so "stress" gets one heading above its
        // three examples. The parentheses matter: without them the first match would add the
        // heading alone and lose its example.
        text += (text.empty() ? "Examples:\n" : "") + wrap(example.what, 2, 2, columns) + "\n" +
                wrap(example.line, 4, 6, columns) + "\n";
    }
    return text;
}

}  // namespace artifact_scan
