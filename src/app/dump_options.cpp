#include "app/dump_options.h"

#include <array>

#include "app/command_options.h"
#include "base/text.h"

namespace kelvoran {
namespace {

const std::array kDumpOptions{
    OptionSpec{"history", OptionKind::Switch, "false",
               "also the history table and its rows, so a fresh database loads at this version"},
};

const std::array kBaselineOptions{
    OptionSpec{"baselineVersion", OptionKind::Text, "",
               "the version of the migration written, default: now, as add names files"},
};

const std::array kSquashOptions{
    OptionSpec{"upTo", OptionKind::Text, "",
               "the newest version replaced; the squash takes its version"},
};

// Options alone: a word is a usage error naming it, with the command's listing.
template <std::size_t N>
Result<ParsedOptions> optionsOnly(const std::array<OptionSpec, N>& table, const char* command,
                                  const std::vector<std::string>& words) {
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  Result<ParsedOptions> parsed = parseCommandOptions(table, command, rest);
  if (!parsed) return parsed;
  if (!parsed->positional.empty()) {
    return Error::plain(std::string(command) + " takes no words, only options: " +
                        quoteText(parsed->positional[0]) + "\n" + usageText(table, command));
  }
  return parsed;
}

}  // namespace

Result<BaselineRequest> parseBaselineOptions(const std::vector<std::string>& words) {
  Result<ParsedOptions> parsed = optionsOnly(kBaselineOptions, "baseline", words);
  if (!parsed) return std::move(parsed).error();
  return BaselineRequest{.version = parsed->value("baselineVersion")};
}

Result<SquashRequest> parseSquashOptions(const std::vector<std::string>& words) {
  Result<ParsedOptions> parsed = optionsOnly(kSquashOptions, "squash", words);
  if (!parsed) return std::move(parsed).error();
  if (parsed->value("upTo").empty()) {
    return Error::plain("squash needs -upTo=VERSION\n" + usageText(kSquashOptions, "squash"));
  }
  return SquashRequest{.upTo = parsed->value("upTo")};
}

Result<DumpRequest> parseDumpOptions(const std::vector<std::string>& words) {
  Result<ParsedOptions> parsed = optionsOnly(kDumpOptions, "dump", words);
  if (!parsed) return std::move(parsed).error();
  return DumpRequest{.history = parsed->isOn("history")};
}

}  // namespace kelvoran
