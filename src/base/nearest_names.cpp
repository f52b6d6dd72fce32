/*
 * Ranks known names by how few edits separate them from a typed word. editDistance fills a table
 * of prefix distances, and both searches call it once per candidate. nearestNames keeps just the
 * group tied at the smallest distance seen, while closestNames sorts the candidates by distance
 * and takes the first ones.
 */
#include "base/nearest_names.h"

#include <algorithm>

#include "base/text.h"

namespace kelvoran {

std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of a and the first j bytes of b; the extra
  // row and column stand for the empty prefixes.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  const auto same = [&](std::size_t i, std::size_t j) {
    return asciiLower(a[i]) == asciiLower(b[j]);
  };
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = same(i - 1, j - 1) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap costs one edit on top of the prefixes before both letters: for "colmuns" and
      // "columns", d[5][5] becomes d[3][3] + 1 = 1 instead of 2.
      if (i > 1 && j > 1 && same(i - 1, j - 2) && same(i - 2, j - 1))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::vector<std::string> nearestNames(std::string_view word,
                                      std::span<const std::string> candidates, std::size_t limit) {
  const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
  std::size_t best = allowed + 1;
  std::vector<std::string> nearest;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = editDistance(word, candidate);
    if (distance > best) continue;
    if (distance < best) {
      best = distance;
      // A strictly closer name replaces the whole group gathered so far, even one that had reached
      // the limit.
      nearest.clear();
    }
    if (nearest.size() < limit) nearest.push_back(candidate);
  }
  return nearest;
}

std::vector<std::string_view> closestNames(std::string_view word,
                                           const std::vector<std::string_view>& candidates,
                                           std::size_t count) {
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // distance, candidate index
  ranked.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    ranked.emplace_back(editDistance(word, candidates[i]), i);
  // The index is the second sort key, so equal distances stay in the order given.
  std::stable_sort(ranked.begin(), ranked.end());
  // The views returned share the candidates' characters, which must outlive them.
  std::vector<std::string_view> closest;
  for (std::size_t i = 0; i < ranked.size() && i < count; ++i)
    closest.push_back(candidates[ranked[i].second]);
  return closest;
}

}  // namespace kelvoran
