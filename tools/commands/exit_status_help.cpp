// SPDX-License-Identifier: MIT
// The exit statuses of each command, written once for --help and the man page.

#include "commands/exit_status_help.h"

#include <algorithm>
#include <stdexcept>

#include "common/exit_status.h"

namespace artifact_scan {

// Holds the exit statuses of the commands in one table and renders them as wrapped plain text, so
// that a command's own help and the tool's summary draw on the same wording. Data flows one way:
// the table is looked up by command name or walked whole, each entry is given a hanging indent,
// and one word wrapper breaks the lines. Widths are counted in characters while cutting and
// copying work on bytes, so the two must be kept apart when changing the wrapping. Nothing here
// prints; callers get strings.
const std::vector<CommandStatuses>& command_statuses() {
    // Built on the first call and kept until the program ends, so references into it can be held.
    // An unused lead or note has to be "" and not null, because status_help reads its first
    // character to decide whether to print it.
    static const std::vector<CommandStatuses> all = {
        {"stress",
         "",
         {{exit_clean, "clean",
           "every frame was what the scene and the injected faults make, and the scanner reported it exactly (on "
           "a CPU rasteriser the result says \"no GPU tested\")"},
          {exit_gpu_errors, "GPU errors or failure",
           "GPU errors: the renderer drew or read back wrong pixels; or a GPU failure: a device hung (no frame for "
           "--hang-timeout), crashed (its process died) or was lost (the driver reset or lost it)"},
          {exit_error, "error or a device not tested",
           "bad usage, an input or output error, a device that could not be tested, or --device all or gpus that "
           "found no GPU"},
          {exit_scanner_fault, "scanner fault",
           "scanner fault: the scanner reported something else than its frames held (with GPU errors too, still 3)"},
          {exit_incomplete, "incomplete",
           "incomplete: the run was interrupted before its planned end and found no GPU failure"}},
         "With several devices each gets its own verdict and the run's status is the worst of them, worst first: "
         "3, 1, 2, 4, 0 (a device not tested is never a pass, but GPU errors found on another device still say 1); an "
         "output that could not be written makes it 2. A run stopped early by SIGINT, SIGTERM or SIGHUP says 4 unless it "
         "found a GPU failure. A CPU rasteriser (the software renderer, Mesa's llvmpipe or lavapipe) tests the tool, "
         "not a GPU: its clean verdict says \"no GPU tested\" and is 0 where the renderer or device was named "
         "(--renderer, --device ID: the software self-test, or a GPU renderer that landed on llvmpipe), but "
         "--device all on which no device is a GPU ends 2."},
        {"compare",
         "Like cmp:",
         {{exit_no_artifacts, "no artifacts", "no artifacts: the images match"},
          {exit_artifacts_found, "artifacts found", "artifacts found: they differ"},
          {exit_error, "error", "bad usage or an input or output error"},
          {exit_scanner_fault, "scanner fault",
           "scanner fault: the scanner reported something else than the images hold"}},
         ""},
        {"report",
         "",
         {{exit_clean, "page written", "the page is written"},
          {exit_error, "error", "bad usage, a file that is not a stress report, or an output error"}},
         ""},
        {"devices",
         "",
         {{exit_clean, "listed",
           "the list is written, every API answered (a device that cannot draw, and an API without a device, are "
           "listed with the reason)"},
          {exit_error, "error or an API not listed",
           "bad usage, an output that cannot be written, or an API that hung (no answer for --hang-timeout) or "
           "failed while listing: the list is written with the others and names it"},
          {exit_incomplete, "stopped",
           "stopped by SIGINT or SIGTERM before every API answered: the list holds those that did, and names the "
           "others"}},
         ""},
        {"merge",
         "The worst verdict of every run and every device:",
         {{exit_clean, "every device clean",
           "every device of every run was clean, or a CPU rasteriser with nothing wrong (no GPU tested)"},
          {exit_gpu_errors, "GPU errors or failure",
           "GPU errors on a device, or a device that hung, crashed or was lost, and no scanner fault on any"},
          {exit_error, "error or a device not tested",
           "a device not tested, a host expected or skipped that left no report, or a run that found no GPU or "
           "could not write an output, and nothing worse; or, "
           "before anything is written, bad usage, a file that is "
           "missing or not a stress report, the same run given twice, or an output error"},
          {exit_scanner_fault, "scanner fault", "a scanner fault on a device"},
          {exit_incomplete, "incomplete", "a run interrupted before its end, and nothing worse"}},
         "Worst first: 3, 1, 2, 4, 0. A report whose parts disagree is taken at its worst: a device's status is the "
         "worse of the one its report gives and the one its figures call for (a device that hung under a verdict "
         "of 0 is 1)."},
    };
    return all;
}

// The lookup compares the text of the names and is case-sensitive. The result refers into the
// static table, so the caller neither owns nor copies it.
const CommandStatuses& statuses_of(const std::string& command) {
    const auto& all = command_statuses();
    const auto found = std::find_if(all.begin(), all.end(), [&](const CommandStatuses& one) { return one.command == command; });
    // An unknown name is a mistake in the program, not in the user's input, hence a logic_error
    // instead of an empty result.
    if (found == all.end()) throw std::logic_error("no exit statuses for " + command);
    return *found;
}

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx, which leaves one per
// code point: "é" is the bytes C3 A9, and only C3 is counted. Each code point is taken as one
// column, whatever its width on screen.
std::size_t text_columns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

namespace {

// The bytes of `word` that fill at most `room` columns, never ending inside
// a UTF-8 sequence; at least one character, so that wrapping moves on.
std::size_t bytes_within(const std::string& word, std::size_t room) {
    std::size_t bytes = 0, used = 0;
    while (bytes < word.size()) {
        // Steps over a lead byte and the continuation bytes after it, so `next` lies on a
        // character boundary. For "aéb" and a room of 2 the result is 3 bytes: one for "a", two
        // for "é".
        std::size_t next = bytes + 1;
        while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) ++next;
        // The test on `used` lets the first character through even when the room is 0; a result of
        // 0 for a non-empty word would keep the caller's cutting loop from ending.
        if (used + 1 > room && used > 0) break;
        bytes = next;
        ++used;
    }
    return bytes;
}

}  // namespace

// Goes through the text word by word, tracking the width of the current line in `line_length`,
// indent included. Runs of spaces collapse to one and trailing spaces are dropped. The result has
// no final line break, which callers add themselves, and it begins with `first_indent` spaces even
// for an empty text; `hanging` relies on that.
std::string wrap(const std::string& text, std::size_t first_indent, std::size_t indent, std::size_t columns) {
    std::string wrapped(first_indent, ' ');
    std::size_t line_length = first_indent;
    // True while the line holds only its indent: no space is then put before the next word, and no
    // break is made that would leave a blank line behind.
    bool line_empty = true;
    const auto new_line = [&] {
        wrapped += "\n" + std::string(indent, ' ');
        line_length = indent;
        line_empty = true;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        // Only spaces were skipped above, so a line break is seen here as its own token; two in a
        // row give a line holding just the indent.
        if (text[start] == '\n') {
            new_line();
            at = start + 1;
            continue;
        }
        // For the last word the search returns npos, which min turns into the end of the text.
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        std::string word = text.substr(start, end - start);
        // The 1 is the space before the word. With 79 columns and a line at 70, a word of 8 still
        // fits exactly (70 + 1 + 8 = 79), while one of 9 moves to the next line.
        if (!line_empty && line_length + 1 + text_columns(word) > columns) new_line();
        if (!line_empty) {
            wrapped += ' ';
            ++line_length;
        }
        // A word wider than a whole line (a long path) is cut across lines
        // rather than left to run past the edge.
        while (line_length + text_columns(word) > columns && columns > line_length) {
            // The loop condition keeps this unsigned subtraction above zero. With an indent of 2
            // and 79 columns, a word of 100 gives a piece of 77 and leaves 23 for the next line.
            // If the indent alone reaches `columns`, the loop is not entered and the word is
            // written whole, past the limit.
            const std::size_t cut = bytes_within(word, columns - line_length);
            wrapped += word.substr(0, cut);
            word.erase(0, cut);
            new_line();
        }
        // What is left of a cut word is never empty, since the loop cuts only while the word is
        // wider than the room; the following words continue on the same line.
        wrapped += word;
        line_length += text_columns(word);
        line_empty = false;
        at = end;
    }
    return wrapped;
}

namespace {

// `text` wrapped and indented by `indent`, its first line led by `head`
// (padded to the indent) instead.
std::string hanging(std::string head, std::size_t indent, const std::string& text, std::size_t columns) {
    // At least one space follows the head, even one as long as the indent. The padding counts
    // bytes, so it lines up only for ASCII heads. "  0" with an indent of 5 becomes "  0  ".
    head.resize(std::max(head.size() + 1, indent), ' ');
    // The text is wrapped as if the indent stood on its first line, then those spaces are taken
    // off and the head put in their place. A head that fits the indent therefore keeps the first
    // line within `columns`; a longer one pushes it out by the excess.
    return head + wrap(text, indent, indent, columns).substr(indent);
}

}  // namespace

std::string status_help(const CommandStatuses& statuses, std::size_t columns) {
    std::string text = "Exit status:\n";
    if (*statuses.lead != '\0') text += wrap(statuses.lead, 2, 2, columns) + "\n";
    // Lines come in the table's order, unsorted. The indent of 5 is two spaces, a one-digit status
    // and two more spaces; a longer status would need a wider one to keep the gap.
    for (const StatusMeaning& status : statuses.statuses)
        text += hanging("  " + std::to_string(status.status), 5, status.meaning, columns) + "\n";
    if (*statuses.note != '\0') text += wrap(statuses.note, 2, 2, columns) + "\n";
    return text;
}

std::string status_summary(std::size_t columns) {
    std::string text = "Exit statuses (each command's --help says more):\n";
    for (const CommandStatuses& statuses : command_statuses()) {
        std::string labels;
        for (std::size_t index = 0; index < statuses.statuses.size(); ++index)
            labels += (index == 0 ? "" : ", ") + std::to_string(statuses.statuses[index].status) + " " +
                      statuses.statuses[index].label;
        // The indent of 11 leaves two spaces after the longest names, "compare" and "devices" (2 +
        // 7 + 2), so a longer command name calls for a larger one. The entry for report comes out
        // as "  report   0 page written, 2 error".
        text += hanging(std::string("  ") + statuses.command, 11, labels, columns) + "\n";
    }
    return text;
}

}  // namespace artifact_scan
