/*
 * Checks single setting values and, on failure, builds a message that names the setting, quotes
 * the value and lists what is accepted.
 */
#include "app/setting_values.h"

#include <algorithm>
#include <string>

#include "base/seconds.h"
#include "base/text.h"

namespace kelvoran {
namespace {

constexpr std::string_view kSslModes[] = {"disable", "allow",     "prefer",
                                          "require", "verify-ca", "verify-full"};

}  // namespace

std::span<const std::string_view> sslModes() { return kSslModes; }

Status checkSslMode(std::string_view value, std::string_view name) {
  // The comparison is exact, so "Require" is refused although "require" passes.
  if (value.empty() || std::ranges::find(kSslModes, value) != std::end(kSslModes)) return {};
  std::string known;
  // The separator is empty for the first word, which gives "disable, allow, prefer" and so on.
  for (std::string_view mode : kSslModes) known.append(known.empty() ? "" : ", ").append(mode);
  return Error::plain(std::string(name) + " " + quoteText(value) + " is not a mode: use one of " +
                      known);
}

Status checkSeconds(std::string_view option, std::string_view value, int least) {
  // With `least` 1, a value of "0" is refused and the message gives the range as 1 to kMaxSeconds.
  if (std::optional<int> seconds = parseWholeSeconds(value, least); seconds && *seconds >= least)
    return {};
  return Error::plain(std::string(option) + " " + quoteText(value) +
                      " is not a whole number of seconds from " + std::to_string(least) + " to " +
                      std::to_string(kMaxSeconds));
}

}  // namespace kelvoran
