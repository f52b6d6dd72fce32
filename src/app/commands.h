// The command table of kelvoran, one row per command: dispatch finds the row of the words typed,
// makes sure of what the row needs and runs its handler; help lists the rows, and a mistyped
// word is matched against them. A new command is one row here and its handler.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_settings.h"
#include "base/result.h"
#include "runner/command.h"

namespace kelvoran {

struct Settings;

// What a command needs before its handler runs; each includes the ones before it.
enum class Needs {
  Nothing,             // it only prints: no migration directory is looked at
  MigrationDirectory,  // the migration directory must be there
  Database,            // and it may connect: -p asks for the password
};

// What a handler is given: the checked settings and the words, "create"/"c" first.
struct CommandCall {
  Settings& settings;
  std::string_view programName;
  // A handler that writes one document on standard output clears it: no completion line.
  bool completionLine = true;
};
using CommandHandler = Status (*)(CommandCall& call);

struct CommandSpec {
  std::string_view word;
  std::string_view shortForm;  // empty: none
  std::string_view arguments;  // as shown in help, after the word
  std::string_view summary;
  Command command;
  Needs needs;
  CommandHandler run;
  bool completionLine = true;  // "Completed." after a handler that succeeded
};

std::span<const CommandSpec> kelvoranCommands();

// "kelvoran version 0.4": what -version and `kelvoran version` print as an INFO line.
std::string versionBanner();

// The row whose word or short form is `word` exactly (never "create conf"), or nullptr.
const CommandSpec* findCommand(std::string_view word);

// The row the positional words name: "create conf" for create (or c) followed by "conf", else
// the row of the first word; nullptr for none.
const CommandSpec* commandOf(const std::vector<std::string>& positional);

// Whether -p asks for the password: only for a command that may connect (not plan -offline,
// check without a database, import without -adopt), and for create conf, which has always
// asked (the password is never written); never for a missing or unknown command word.
bool wantsPassword(const std::vector<std::string>& positional, const RunSettings& settings);

// The command word nearest to a mistyped `word` (letter case ignored, one or two letters
// wrong, missing, extra or swapped), or nullopt when none is near.
std::optional<std::string> nearestCommand(std::string_view word);

}  // namespace kelvoran
