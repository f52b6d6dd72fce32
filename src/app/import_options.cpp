/*
 * Sorts the words after `import` into options and plain words, parses the options against a small
 * table and requires that exactly a format and a folder remain.
 */
#include "app/import_options.h"

#include <array>

#include "app/command_options.h"
#include "base/text.h"

namespace kelvoran {
namespace {

const std::array kImportOptions{
    OptionSpec{"adopt", OptionKind::Switch, "false",
               "also record what the other tool shows applied in the configured database"},
    OptionSpec{"historyTable", OptionKind::Text, "",
               "the other tool's history table, where it is not the tool's default"},
};

}  // namespace

Result<ImportRequest> parseImportOptions(const std::vector<std::string>& words) {
  // Options may stand before, between or after the two words.
  std::vector<std::string> options, positional;
  // Starts at 1 to skip the command word. A lone "-" has no option name and counts as a plain
  // word.
  for (std::size_t i = 1; i < words.size(); ++i) {
    (words[i].starts_with('-') && words[i].size() > 1 ? options : positional).push_back(words[i]);
  }
  Result<ParsedOptions> parsed = parseCommandOptions(kImportOptions, "import", options);
  if (!parsed) return std::move(parsed).error();
  // Words the option parser did not consume go behind the ones sorted out above, so the first
  // plain word stays the format.
  positional.insert(positional.end(), parsed->positional.begin(), parsed->positional.end());
  if (positional.size() != 2) {
    return Error::plain(
        "import needs the format and the folder of the other tool's migrations: "
        "import FORMAT DIR\n" +
        usageText(kImportOptions, "import"));
  }
  return ImportRequest{.format = positional[0],
                       .directory = positional[1],
                       .adopt = parsed->isOn("adopt"),
                       .historyTable = parsed->value("historyTable")};
}

}  // namespace kelvoran
