#include "app/review_options.h"

#include <array>

#include "app/command_options.h"
#include "base/text.h"

namespace kelvoran {
namespace {

const std::array kPlanOptions{
    OptionSpec{"offline", OptionKind::Switch, "false",
               "do not connect: plan against an empty history"},
    OptionSpec{"format", OptionKind::Text, "text", "output format: text or sql"},
};

const std::array kCheckOptions{
    OptionSpec{"format", OptionKind::Text, "text", "output format: text or json"},
    OptionSpec{"strict", OptionKind::Switch, "false", "fail on warnings as well as errors"},
    OptionSpec{"verify", OptionKind::Switch, "false",
               "prove in a scratch database whether files older than the newest applied "
               "version can run now"},
};

// "-2" after down is the count down itself reads ("down -2" reverts two), not an option.
bool isDashedCount(const std::string& word) {
  return word.starts_with('-') && word.find_first_of("0123456789") != std::string::npos &&
         word.find_first_not_of("-0123456789") == std::string::npos;
}

}  // namespace

Result<PlanWords> parsePlanOptions(const std::vector<std::string>& words) {
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  Result<ParsedOptions> before = parseCommandOptions(kPlanOptions, "plan", rest);
  if (!before) return std::move(before).error();
  ParsedOptions options = std::move(*before);
  PlanWords planned;
  planned.words = options.positional;
  if (!planned.words.empty()) {
    std::vector<std::string> after;
    std::vector<std::string> counts;
    for (auto word = planned.words.begin() + 1; word != planned.words.end(); ++word)
      (isDashedCount(*word) ? counts : after).push_back(*word);
    Result<ParsedOptions> later = parseCommandOptions(kPlanOptions, "plan", after);
    if (!later) return std::move(later).error();
    // An option given after the command word counts where it was given.
    for (std::size_t row = 0; row < kPlanOptions.size(); ++row) {
      if (later->value(row) != kPlanOptions[row].defaultValue) options.set(row, later->value(row));
    }
    planned.words.resize(1);
    planned.words.insert(planned.words.end(), counts.begin(), counts.end());
    planned.words.insert(planned.words.end(), later->positional.begin(), later->positional.end());
  }
  const std::string& format = options.value("format");
  if (Status valid = formatIs(format, "text", "sql", kPlanOptions, "plan"); !valid)
    return std::move(valid).error();
  planned.options = {.offline = options.isOn("offline"), .sql = format == "sql"};
  return planned;
}

Result<CheckRequest> parseCheckOptions(const std::vector<std::string>& words) {
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  Result<ParsedOptions> parsed = parseCommandOptions(kCheckOptions, "check", rest);
  if (!parsed) return std::move(parsed).error();
  if (!parsed->positional.empty()) {
    return Error::plain("check takes no words, only options: " + quoteText(parsed->positional[0]) +
                        "\n" + usageText(kCheckOptions, "check"));
  }
  const std::string& format = parsed->value("format");
  if (Status valid = formatIs(format, "text", "json", kCheckOptions, "check"); !valid)
    return std::move(valid).error();
  return CheckRequest{
      .json = format == "json", .strict = parsed->isOn("strict"), .verify = parsed->isOn("verify")};
}

}  // namespace kelvoran
