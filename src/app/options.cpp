#include "app/options.h"

#include <algorithm>
#include <stdexcept>

#include "base/text.h"

namespace kelvoran {
namespace {

std::size_t findRow(std::span<const OptionSpec> table, std::string_view name) {
  auto row =
      std::find_if(table.begin(), table.end(), [&](const OptionSpec& o) { return o.name == name; });
  return static_cast<std::size_t>(row - table.begin());
}

// Other clients take the password joined to -p ("-pSecret"): what follows the p of an unknown
// option is never shown.
std::string shownName(std::string_view name) {
  return name.starts_with('p') ? "p***" : std::string(name);
}

}  // namespace

std::optional<bool> switchValue(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

ParsedOptions::ParsedOptions(std::span<const OptionSpec> table)
    : table_(table), given_(table.size(), false) {
  values_.reserve(table.size());
  for (const OptionSpec& option : table) values_.emplace_back(option.defaultValue);
  given_.assign(table.size(), false);
}

bool ParsedOptions::given(std::string_view name) const {
  std::size_t row = findRow(table_, name);
  return row < table_.size() && given_[row];
}

const std::string& ParsedOptions::value(std::string_view name) const {
  std::size_t row = findRow(table_, name);
  if (row == table_.size()) throw std::out_of_range("no option named " + std::string(name));
  return values_[row];
}

OptionParseResult parseOptions(std::span<const OptionSpec> table,
                               const std::vector<std::string>& args) {
  using Outcome = OptionParseResult::Outcome;
  OptionParseResult result{Outcome::Parsed, ParsedOptions(table), {}};
  auto fail = [&](std::string message) {
    result.outcome = Outcome::Error;
    result.error = std::move(message);
    return std::move(result);
  };

  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& word = args[next];
    if (word.size() < 2 || word[0] != '-') break;
    std::size_t dashes = word[1] == '-' ? 2 : 1;
    if (word == "--") {
      ++next;
      break;
    }
    std::string_view name = std::string_view(word).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);
    ++next;

    bool hasValue = false;
    std::string_view value;
    if (std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }

    std::size_t row = findRow(table, name);
    if (row == table.size()) {
      if (name == "help") {
        result.outcome = Outcome::Help;
        return result;
      }
      return fail("flag provided but not defined: -" + shownName(name));
    }

    if (table[row].kind == OptionKind::Switch) {
      std::optional<bool> on = hasValue ? switchValue(value) : true;
      if (!on) {
        // "-p=secret" is a password typed in another client's style.
        const std::string shown = name == "p" ? "\"***\"" : quoteText(value);
        return fail("invalid boolean value " + shown + " for -" + std::string(name) +
                    ": parse error");
      }
      result.options.set(row, *on ? "true" : "false");
      continue;
    }
    if (!hasValue) {
      if (next == args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[next++];
    }
    const OptionKind kind = table[row].kind;
    if ((kind == OptionKind::List || kind == OptionKind::Lines) &&
        !result.options.value(row).empty()) {
      result.options.set(row, result.options.value(row) + (kind == OptionKind::List ? "," : "\n") +
                                  std::string(value));
    } else {
      result.options.set(row, std::string(value));
    }
  }
  result.options.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return result;
}

std::string usageText(std::span<const OptionSpec> table, std::string_view programName) {
  std::vector<const OptionSpec*> byName;
  for (const OptionSpec& option : table) byName.push_back(&option);
  std::sort(byName.begin(), byName.end(),
            [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });

  std::string text = "Usage of ";
  text.append(programName).append(":");
  for (const OptionSpec* option : byName) {
    text.append("\n  -").append(option->name).append("=");
    if (option->kind == OptionKind::Switch) {
      text.append(option->defaultValue);
    } else {
      text.append(quoteText(option->defaultValue));
    }
    text.append(": ").append(option->usage);
  }
  return text;
}

}  // namespace kelvoran
