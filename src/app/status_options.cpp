/*
 * Turns the words after the status command into a StatusRequest, using a small option table that
 * also serves the error listings.
 */
#include "app/status_options.h"

#include <array>

#include "app/command_options.h"

namespace kelvoran {
namespace {

const std::array kStatusOptions{
    OptionSpec{"exitCode", OptionKind::Switch, "false",
               "exit with status 3 when a migration is pending or unusable"},
    OptionSpec{"format", OptionKind::Text, "table", "output format: table or json"},
};

}  // namespace

Result<StatusRequest> parseStatusOptions(const std::vector<std::string>& words) {
  // Drops the command word; an empty list is taken as it is, since begin() + 1 would pass its end.
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  Result<ParsedOptions> parsed = parseCommandOptions(kStatusOptions, "status", rest);
  if (!parsed) return std::move(parsed).error();
  const std::string& format = parsed->value("format");
  // Once this check passes, a format that is not "json" is "table", so one flag is enough for the
  // request.
  if (Status valid = formatIs(format, "table", "json", kStatusOptions, "status"); !valid)
    return std::move(valid).error();
  return StatusRequest{.exitCode = parsed->isOn("exitCode"), .json = format == "json"};
}

}  // namespace kelvoran
