/*
 * Reads a bounded count of seconds, taking the whole text or nothing.
 */
#include "base/seconds.h"

#include <charconv>

namespace kelvoran {

std::optional<int> parseWholeSeconds(std::string_view text, int ifEmpty) {
  if (text.empty()) return ifEmpty;
  int seconds = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first non-digit, so "30s" parses as 30, but end falls short of the
  // text's end and it is refused.
  if (failure != std::errc() || end != text.data() + text.size() || seconds < 0 ||
      seconds > kMaxSeconds) {
    return std::nullopt;
  }
  return seconds;
}

}  // namespace kelvoran
