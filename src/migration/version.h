// What counts as a migration version in the history table.
#pragma once

#include <string_view>

namespace kelvoran {

// 1 to 15 decimal digits (the history column is VARCHAR(15)) with a value other than zero.
// Only such texts ever reach a history statement.
constexpr bool isValidVersion(std::string_view id) {
  if (id.empty() || id.size() > 15) return false;
  bool nonZero = false;
  for (char ch : id) {
    if (ch < '0' || ch > '9') return false;
    if (ch != '0') nonZero = true;
  }
  return nonZero;
}

}  // namespace kelvoran
