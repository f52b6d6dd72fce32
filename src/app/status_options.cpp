#include "app/status_options.h"

#include <array>

#include "app/options.h"
#include "base/console.h"
#include "base/text.h"

namespace kelvoran {
namespace {

const std::array kStatusOptions{
    OptionSpec{"exitCode", OptionKind::Switch, "false",
               "exit with status 3 when a migration is pending or unusable"},
    OptionSpec{"format", OptionKind::Text, "table", "output format: table or json"},
};

}  // namespace

Result<StatusRequest> parseStatusOptions(const std::vector<std::string>& words) {
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  OptionParseResult parsed = parseOptions(kStatusOptions, rest);
  std::string listing = usageText(kStatusOptions, "status");
  if (parsed.outcome == OptionParseResult::Outcome::Help) {
    printLine(listing);
    return Error::reported(kExitOk);
  }
  if (parsed.outcome == OptionParseResult::Outcome::Error)
    return Error::plain(parsed.error + "\n" + listing);

  const std::string& format = parsed.options.value("format");
  if (format != "table" && format != "json") {
    return Error::plain("invalid -format value " + quoteText(format) + ": use table or json\n" +
                        listing);
  }
  return StatusRequest{.exitCode = parsed.options.isOn("exitCode"), .json = format == "json"};
}

}  // namespace kelvoran
