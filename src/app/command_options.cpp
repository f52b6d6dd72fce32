/*
 * Parses a command's own options and checks its -format value, ending each usage error with the
 * listing made from the same option table. Callers pass failures straight up, so help is returned
 * as one too.
 */
#include "app/command_options.h"

#include "base/console.h"
#include "base/text.h"

namespace kelvoran {

Result<ParsedOptions> parseCommandOptions(std::span<const OptionSpec> table,
                                          const std::string& command,
                                          const std::vector<std::string>& words) {
  OptionParseResult parsed = parseOptions(table, words);
  const std::string listing = usageText(table, command);
  if (parsed.outcome == OptionParseResult::Outcome::Help) {
    printLine(listing);
    // Help has to stop the caller, so it travels as an error, but one already shown and with the
    // status of success.
    return Error::reported(kExitOk);
  }
  if (parsed.outcome == OptionParseResult::Outcome::Error)
    return Error::plain(parsed.error + "\n" + listing);
  return std::move(parsed.options);
}

Status formatIs(const std::string& format, std::string_view a, std::string_view b,
                std::span<const OptionSpec> table, const std::string& command) {
  if (format == a || format == b) return {};
  return Error::plain("invalid -format value " + quoteText(format) + ": use " + std::string(a) +
                      " or " + std::string(b) + "\n" + usageText(table, command));
}

}  // namespace kelvoran
