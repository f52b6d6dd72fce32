// The command words of kelvoran, one row each: dispatch recognises them, help lists them and
// a mistyped word is matched against them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

struct CommandSpec {
  std::string_view word;
  std::string_view shortForm;  // empty: none
  std::string_view arguments;  // as shown in help, after the word
  std::string_view summary;
  bool asksPassword = true;  // false: only prints, so -p does not ask for a password
};

std::span<const CommandSpec> kelvoranCommands();

// "kelvoran version 0.4": what -version and `kelvoran version` print as an INFO line.
std::string versionBanner();

// The row whose word or short form is `word` exactly, or nullptr.
const CommandSpec* findCommand(std::string_view word);

// Whether -p should ask for the password before dispatch: not for help or version, nor for a
// run that stops at a missing or unknown command word.
bool wantsPassword(const std::vector<std::string>& positional);

// The command word nearest to a mistyped `word` (letter case ignored, one or two letters
// wrong, missing, extra or swapped), or nullopt when none is near.
std::optional<std::string> nearestCommand(std::string_view word);

}  // namespace kelvoran
