/*
 * Holds the table of commands and answers questions about it: which row a word or word pair names,
 * whether an invocation needs a password, and which command a mistyped word resembles. Lookups
 * return pointers into the table, which lives as long as the program, so callers may keep them and
 * must not free them. The password question runs the option parsers in advance, since options can
 * turn a connecting command into one that reads only files.
 */
#include "app/commands.h"

#include <algorithm>
#include <array>
#include <vector>

#include "app/command_handlers.h"
#include "app/import_options.h"
#include "app/review_options.h"
#include "base/nearest_names.h"
#include "base/text.h"
#include "runner/open_run.h"

namespace kelvoran {
namespace {

using enum Needs;

// Each row ties a word to its Command value, its needs and its handler. Rows whose word contains a
// space are skipped by findCommand and can be reached only through commandOf, which has a branch
// for each, so a new two-word row needs a branch there too. Up, down and redo name the same
// handler, which relies on their Command values being different.
const std::array kCommands{
    CommandSpec{"add", "a", "SUBACTION TABLE [COLUMNS...]", "write a new migration file",
                Command::Add, MigrationDirectory, runAdd},
    CommandSpec{"create", "c", "", "create the history table", Command::Create, Database,
                runCreate},
    CommandSpec{"create conf", "c conf", "", "write the settings to kelvoran.conf.json (or .xml)",
                Command::CreateConf, MigrationDirectory, runCreateConf},
    CommandSpec{"create database", "c db", "",
                "create the configured database (the SQLite file) unless it exists",
                Command::CreateDatabase, Database, runCreateDatabase},
    CommandSpec{"drop", "", "database|db [-yes]",
                "drop the configured database (delete the SQLite file); asks, or -yes",
                Command::DropDatabase, Database, runDropDatabase},
    CommandSpec{"up", "u", "[VERSION...]", "apply pending migrations, or the named ones",
                Command::Up, Database, runUpDownRedo},
    CommandSpec{"down", "d", "[N]", "revert the newest N applied migrations (default 1)",
                Command::Down, Database, runUpDownRedo},
    CommandSpec{"redo", "r", "[VERSION...]",
                "revert and re-apply the newest (or the named) migrations", Command::Redo, Database,
                runUpDownRedo},
    CommandSpec{"status", "st", "[-exitCode] [-format=json]",
                "list every migration file as applied or pending", Command::Status, Database,
                runStatus},
    CommandSpec{"plan", "pl", "[-offline] [-format=sql] up|down|redo [WORDS...]",
                "print what up, down or redo would send now, changing nothing", Command::Plan,
                Database, runPlan},
    CommandSpec{"check", "ck", "[-format=json] [-strict] [-verify]",
                "report risky, edited or broken migration files", Command::Check, Database,
                runCheck},
    CommandSpec{"mark", "", "applied|pending|checksum VERSION... | applied -upTo VERSION",
                "record or remove versions in the history without running them; re-stamp "
                "the checksum of an edited applied file",
                Command::Mark, Database, runMark},
    CommandSpec{"verify", "vf", "[VERSION...]",
                "prove that down undoes up: pending (-all: every) migrations in a scratch database",
                Command::Verify, Database, runVerify},
    CommandSpec{"drift", "", "", "compare the live schema with the one its history makes",
                Command::Drift, Database, runDrift},
    CommandSpec{"dump", "", "[-history]",
                "print the live schema as SQL its database's client loads into an empty one",
                Command::Dump, Database, runDump, false},
    CommandSpec{"baseline", "", "[-baselineVersion=VERSION]",
                "make the live schema of a database without history its first migration",
                Command::Baseline, Database, runBaseline},
    CommandSpec{"squash", "", "-upTo=VERSION",
                "replace the migrations up to VERSION by one, proven to make the same schema",
                Command::Squash, Database, runSquash},
    CommandSpec{"import", "", "FORMAT DIR [-adopt] [-historyTable=NAME]",
                "turn another tool's migrations into migration files (-adopt: and its history)",
                Command::Import, Database, runImport},
    CommandSpec{"list", "l", "datatypes|dt [DATABASE]", "list the column types known per database",
                Command::List, MigrationDirectory, runList, false},
    CommandSpec{"schema", "", "", "print the JSON Schema of the migration document",
                Command::Schema, Nothing, runSchema, false},
    CommandSpec{"help", "", "", "print this text", Command::Help, Nothing, runHelp, false},
    CommandSpec{"version", "", "", "print the version", Command::Version, Nothing, runVersion,
                false},
};

// Of a command that may connect, the invocations that do not: these ask for no password.
bool connectsNowhere(Command command, const std::vector<std::string>& words,
                     const RunSettings& settings) {
  // Words that do not parse give false for plan and import, so the invocation counts as
  // connecting; the parse error is dropped here and comes up again when the handler parses the
  // same words.
  switch (command) {
    case Command::Plan: {
      Result<PlanWords> planned = parsePlanOptions(words);
      return planned && planned->options.offline;
    }
    case Command::Check:
      // Without a database check reads only the files.
      return !databaseNamed(settings.database);
    case Command::Import: {
      Result<ImportRequest> import = parseImportOptions(words);
      // Import writes files from another tool's files; only -adopt makes it count as connecting
      // here.
      return import && !import->adopt;
    }
    default:
      return false;
  }
}

}  // namespace

// The span refers to the static table and copies nothing.
std::span<const CommandSpec> kelvoranCommands() { return kCommands; }

// The two literals are joined at compile time, so KELVORAN_VERSION has to be defined as a string
// literal.
std::string versionBanner() { return "kelvoran version " KELVORAN_VERSION; }

// Matches one word exactly, letter case included, against the full or the short form. Null means
// that no row fits, and callers have to test for it.
const CommandSpec* findCommand(std::string_view word) {
  for (const CommandSpec& command : kCommands) {
    if (command.word.find(' ') != std::string_view::npos) continue;  // "create conf"
    // Rows such as drop have no short form. Without the emptiness test an empty word would match
    // the first of them.
    if (word == command.word || (!command.shortForm.empty() && word == command.shortForm))
      return &command;
  }
  return nullptr;
}

// Looks at the first word, then lets the second refine create: c db gives the create database row,
// create conf gives the create conf row, and create followed by anything else stays plain create.
// Other commands keep their second word for their handler to judge, as drop database does.
const CommandSpec* commandOf(const std::vector<std::string>& positional) {
  if (positional.empty()) return nullptr;
  const CommandSpec* command = findCommand(positional[0]);
  if (command != nullptr && command->command == Command::Create && positional.size() > 1 &&
      positional[1] == "conf") {
    // The result of find is dereferenced without a test against the end, so the CreateConf row
    // must stay in the table; the same holds for CreateDatabase below.
    return &*std::ranges::find(kCommands, Command::CreateConf, &CommandSpec::command);
  }
  if (command != nullptr && command->command == Command::Create && positional.size() > 1 &&
      (positional[1] == "database" || positional[1] == "db")) {
    return &*std::ranges::find(kCommands, Command::CreateDatabase, &CommandSpec::command);
  }
  return command;
}

// Needing a database is not enough: plan -offline up and an import without -adopt belong to rows
// that need one, yet give false here. An unknown command gives false as well, leaving the error to
// whoever runs it.
bool wantsPassword(const std::vector<std::string>& positional, const RunSettings& settings) {
  const CommandSpec* command = commandOf(positional);
  if (command == nullptr) return false;
  // create conf has always asked; the password it is given is never written.
  if (command->command == Command::CreateConf) return true;
  return command->needs == Needs::Database &&
         !connectsNowhere(command->command, positional, settings);
}

std::optional<std::string> nearestCommand(std::string_view word) {
  // Too short to tell a typo from another word.
  if (word.size() < 2 || word.size() > 32) return std::nullopt;
  // Only the typed word is lowered, so the words in the table must be lower case for the distances
  // to be right.
  const std::string typed = asciiLower(word);
  std::optional<std::string> nearest;
  std::size_t best = 0;
  for (const CommandSpec& command : kCommands) {
    if (command.word.find(' ') != std::string_view::npos) continue;
    // Distances are taken to full words only; short forms are never suggested.
    std::size_t distance = editDistance(typed, command.word);
    // One slip in a short word, two in a longer one; more is a different word.
    std::size_t allowed = command.word.size() <= 4 ? 1 : 2;
    // The strict comparison keeps the earlier row on a tie. For example, ump is one edit from both
    // up and dump, each of which allows one, and up is suggested because its row comes first. The
    // word staus is one edit from status, which allows two.
    if (distance <= allowed && (!nearest || distance < best)) {
      nearest = std::string(command.word);
      best = distance;
    }
  }
  return nearest;
}

}  // namespace kelvoran
