// "Did you mean": the known names closest to a mistyped one.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

// Optimal string alignment distance, letter case ignored: edits of one letter, or two
// neighbours swapped ("colmuns" is one edit from "columns").
std::size_t editDistance(std::string_view a, std::string_view b);

// The candidates at the smallest edit distance from `word` (letter case ignored), in the order
// given, at most `limit` of them; none when even the closest differs in more than a third of
// its letters (at least 2), which would be a guess rather than a correction.
std::vector<std::string> nearestNames(std::string_view word,
                                      std::span<const std::string> candidates,
                                      std::size_t limit = 3);

// The `count` candidates closest to `word` (letter case ignored), closest first, ties in the
// order given; however far they are: for "the nearest types it knows" after a refusal.
std::vector<std::string_view> closestNames(std::string_view word,
                                           const std::vector<std::string_view>& candidates,
                                           std::size_t count);

}  // namespace kelvoran
