// SPDX-License-Identifier: MIT
// Edit distance, and the known word a typo is nearest to.

#include "commands/nearest_word.h"

#include <algorithm>

namespace artifact_scan {

std::size_t edit_distance(const std::string& from, const std::string& to) {
    // Three rows of the usual table suffice: a swap looks two back.
    std::vector<std::size_t> before(to.size() + 1), previous(to.size() + 1), current(to.size() + 1);
    for (std::size_t column = 0; column <= to.size(); ++column) previous[column] = column;
    for (std::size_t row = 1; row <= from.size(); ++row) {
        current[0] = row;
        for (std::size_t column = 1; column <= to.size(); ++column) {
            const std::size_t changed = from[row - 1] == to[column - 1] ? 0 : 1;
            current[column] = std::min({previous[column] + 1, current[column - 1] + 1, previous[column - 1] + changed});
            if (row > 1 && column > 1 && from[row - 1] == to[column - 2] && from[row - 2] == to[column - 1])
                current[column] = std::min(current[column], before[column - 2] + 1);
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[to.size()];
}

std::optional<std::string> nearest_word(const std::string& typed, const std::vector<std::string>& known) {
    const auto bare = [](const std::string& word) {
        return word.substr(std::min(word.find_first_not_of('-'), word.size()));
    };
    if (typed.empty()) return std::nullopt;
    const std::string typed_bare = bare(typed);
    const std::size_t allowed = typed_bare.size() < 3 ? 0 : typed_bare.size() < 6 ? 1 : 2;
    std::optional<std::string> nearest;
    std::size_t nearest_distance = allowed + 1;
    bool tied = false;
    for (const std::string& word : known) {
        if (word == typed) return std::nullopt;  // not a typo at all
        // An option is never offered for a command, nor the other way round.
        if ((typed[0] == '-') != (!word.empty() && word[0] == '-')) continue;
        const std::size_t distance = edit_distance(typed_bare, bare(word));
        if (distance < nearest_distance) {
            nearest = word;
            nearest_distance = distance;
            tied = false;
        } else if (distance == nearest_distance && nearest && *nearest != word) {
            tied = true;
        }
    }
    if (tied) return std::nullopt;
    return nearest;
}

}  // namespace artifact_scan
