// SPDX-License-Identifier: MIT
// What a mistyped command or option was most likely meant to be.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace artifact_scan {

// The edits that turn one word into the other: a character added, dropped,
// changed, or two neighbours swapped, each counting one.
std::size_t edit_distance(const std::string& from, const std::string& to);

// The one word of `known` that `typed` is a slip of: at most 1 edit away
// for a word of 3 to 5 characters, 2 from 6 on, none below 3 (any two short
// words are that close), leading dashes not counted (so -frames finds
// --frames); nothing where two words are equally near, since guessing
// between them would mislead.
std::optional<std::string> nearest_word(const std::string& typed, const std::vector<std::string>& known);

}  // namespace artifact_scan
