#include "app/setting_values.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "base/text.h"

namespace kelvoran {
namespace {

constexpr std::string_view kSslModes[] = {"disable", "allow",     "prefer",
                                          "require", "verify-ca", "verify-full"};
constexpr int kMostSeconds = 86400;

}  // namespace

std::span<const std::string_view> sslModes() { return kSslModes; }

Status checkSslMode(std::string_view value) {
  if (value.empty() || std::ranges::find(kSslModes, value) != std::end(kSslModes)) return {};
  std::string known;
  for (std::string_view mode : kSslModes) known.append(known.empty() ? "" : ", ").append(mode);
  return Error::plain("-sslMode " + quoteText(value) + " is not a mode: use one of " + known);
}

Status checkSeconds(std::string_view option, std::string_view value, int least) {
  if (value.empty()) return {};
  int seconds = -1;
  auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (failure == std::errc{} && end == value.data() + value.size() && seconds >= least &&
      seconds <= kMostSeconds) {
    return {};
  }
  return Error::plain(std::string(option) + " " + quoteText(value) +
                      " is not a whole number of seconds from " + std::to_string(least) + " to " +
                      std::to_string(kMostSeconds));
}

}  // namespace kelvoran
