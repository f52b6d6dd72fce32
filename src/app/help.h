// What -help, --help and `kelvoran help` print, and the short usage of a bare `kelvoran`.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvoran {

struct SubActionHelp {
  std::string_view word;
  std::string_view shortForm;
  std::string_view arguments;
  std::string_view summary;
};

// The sub-actions of add, in the order help lists them.
std::span<const SubActionHelp> addSubActions();

// The usage text (usage line and option listing, unchanged, so scripts can parse it), a blank
// line, then commands, sub-actions, column syntax, environment, exit statuses and examples.
// Ends with a line end.
std::string helpText(std::string_view programName);

// A few lines for a run without a command word, without a final line end.
std::string shortUsage(std::string_view programName);

}  // namespace kelvoran
