// Whole seconds typed as an option or configuration value (-lockTimeout, -statementTimeout...).
#pragma once

#include <optional>
#include <string_view>

namespace kelvoran {

inline constexpr int kMaxSeconds = 86400;

// `ifEmpty` for "", the number for 0 to 86400 written in decimal digits, nullopt otherwise.
std::optional<int> parseWholeSeconds(std::string_view text, int ifEmpty);

}  // namespace kelvoran
