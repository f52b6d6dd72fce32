// The command-line option parser: one or two dashes, "-name=value" or "-name value" for text
// options, bare or joined values for switches, reading stops at the first positional word.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"

namespace kelvoran {

// List: a text option that may be repeated; the values are joined by ",".
// List: repeatable, the values joined with ","; Lines: repeatable, joined with "\n" (for
// values that may hold commas).
enum class OptionKind { Switch, Text, List, Lines };

// One row of an option table. The parser reads only name, kind and defaultValue; the other
// columns tell the settings merge where a value goes and how it is normalised first.
struct OptionSpec {
  std::string_view name;
  OptionKind kind;
  std::string_view defaultValue;  // "false" for switches
  std::string_view usage;
  std::string Config::*field = nullptr;                  // none: read by name where it is needed
  std::string (*normalise)(std::string_view) = nullptr;  // none: taken as it is
};

// Raw values after parsing: a switch holds "true" or "false", a text option its value or its
// default when it was not given; given() tells which were on the command line.
class ParsedOptions {
 public:
  explicit ParsedOptions(std::span<const OptionSpec> table);

  std::span<const OptionSpec> table() const { return table_; }
  const std::string& value(std::string_view name) const;
  const std::string& value(std::size_t row) const { return values_[row]; }
  bool isOn(std::string_view name) const { return value(name) == "true"; }
  // Whether the command line gave the option, so "-x=false" can override a file's "true".
  bool given(std::size_t row) const { return given_[row]; }
  // The same by name.
  bool given(std::string_view name) const;
  void set(std::size_t row, std::string value) {
    values_[row] = std::move(value);
    given_[row] = true;
  }

  std::vector<std::string> positional;

 private:
  std::span<const OptionSpec> table_;
  std::vector<std::string> values_;
  std::vector<bool> given_;
};

struct OptionParseResult {
  enum class Outcome { Parsed, Help, Error };
  Outcome outcome = Outcome::Parsed;
  ParsedOptions options;
  std::string error;  // the message line of Outcome::Error
};

OptionParseResult parseOptions(std::span<const OptionSpec> table,
                               const std::vector<std::string>& args);

// A switch's value as the parser takes it: "1", "t", "T", "TRUE", "true", "True" and their
// "0", "f", "F", "FALSE", "false", "False"; nullopt for any other text.
std::optional<bool> switchValue(std::string_view text);

// "Usage of <program>:" and one line per option in byte order of the names, without a final
// line end.
std::string usageText(std::span<const OptionSpec> table, std::string_view programName);

}  // namespace kelvoran
