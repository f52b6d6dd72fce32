#include "app/review_options.h"

#include <array>

#include "app/options.h"
#include "base/console.h"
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
};

// Parses `words` against `table`; the error carries the listing.
Result<ParsedOptions> parseOwn(std::span<const OptionSpec> table, const std::string& command,
                               const std::vector<std::string>& words) {
  OptionParseResult parsed = parseOptions(table, words);
  const std::string listing = usageText(table, command);
  if (parsed.outcome == OptionParseResult::Outcome::Help) {
    printLine(listing);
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

}  // namespace

Result<PlanWords> parsePlanOptions(const std::vector<std::string>& words) {
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  Result<ParsedOptions> before = parseOwn(kPlanOptions, "plan", rest);
  if (!before) return std::move(before).error();
  ParsedOptions options = std::move(*before);
  PlanWords planned;
  planned.words = options.positional;
  if (!planned.words.empty()) {
    std::vector<std::string> after(planned.words.begin() + 1, planned.words.end());
    Result<ParsedOptions> later = parseOwn(kPlanOptions, "plan", after);
    if (!later) return std::move(later).error();
    // An option given after the command word counts where it was given.
    for (std::size_t row = 0; row < kPlanOptions.size(); ++row) {
      if (later->value(row) != kPlanOptions[row].defaultValue) options.set(row, later->value(row));
    }
    planned.words.resize(1);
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
  Result<ParsedOptions> parsed = parseOwn(kCheckOptions, "check", rest);
  if (!parsed) return std::move(parsed).error();
  if (!parsed->positional.empty()) {
    return Error::plain("check takes no words, only options: " + quoteText(parsed->positional[0]) +
                        "\n" + usageText(kCheckOptions, "check"));
  }
  const std::string& format = parsed->value("format");
  if (Status valid = formatIs(format, "text", "json", kCheckOptions, "check"); !valid)
    return std::move(valid).error();
  return CheckRequest{.json = format == "json", .strict = parsed->isOn("strict")};
}

}  // namespace kelvoran
