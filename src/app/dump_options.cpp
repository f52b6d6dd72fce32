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

}  // namespace

Result<DumpRequest> parseDumpOptions(const std::vector<std::string>& words) {
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  Result<ParsedOptions> parsed = parseCommandOptions(kDumpOptions, "dump", rest);
  if (!parsed) return std::move(parsed).error();
  if (!parsed->positional.empty()) {
    return Error::plain("dump takes no words, only options: " + quoteText(parsed->positional[0]) +
                        "\n" + usageText(kDumpOptions, "dump"));
  }
  return DumpRequest{.history = parsed->isOn("history")};
}

}  // namespace kelvoran
