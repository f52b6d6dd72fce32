/*
 * Refuses a configuration whose index prefix or suffix would put a character other than an ASCII
 * letter, digit, "_" or "$" into an index name.
 */
#include "app/setting_checks.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/text.h"

namespace kelvoran {
namespace {

bool isIndexNameCharacter(char c) { return isAsciiAlnum(c) || c == '_' || c == '$'; }

}  // namespace

Status checkIndexAffixes(const Config& config) {
  const struct {
    std::string_view option, field;
    const std::string& value;
  } affixes[] = {{"-indexPrefix", "IndexPrefix", config.IndexPrefix},
                 {"-indexSuffix", "IndexSuffix", config.IndexSuffix}};
  for (const auto& affix : affixes) {
    // An empty affix passes, since all_of holds for an empty range. "idx-" fails at its "-", and
    // when both affixes are bad the prefix is the one reported.
    if (std::ranges::all_of(affix.value, isIndexNameCharacter)) continue;
    return Error::plain(
        statusLine(Tag::Error, "invalid " + std::string(affix.option) + " (" +
                                   std::string(affix.field) + ") " + quoteText(affix.value) +
                                   ": an index name takes only letters, digits, \"_\" and \"$\""));
  }
  return {};
}

}  // namespace kelvoran
