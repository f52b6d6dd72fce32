#include "app/commands.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/nearest_names.h"
#include "base/text.h"

namespace kelvoran {
namespace {

const std::array kCommands{
    CommandSpec{"add", "a", "SUBACTION TABLE [COLUMNS...]", "write a new migration file"},
    CommandSpec{"create", "c", "", "create the history table"},
    CommandSpec{"create conf", "c conf", "", "write the settings to kelvoran.conf.json (or .xml)"},
    CommandSpec{"create database", "c db", "",
                "create the configured database (the SQLite file) unless it exists"},
    CommandSpec{"drop", "", "database|db [-yes]",
                "drop the configured database (delete the SQLite file); asks, or -yes"},
    CommandSpec{"up", "u", "[VERSION...]", "apply pending migrations, or the named ones"},
    CommandSpec{"down", "d", "[N]", "revert the newest N applied migrations (default 1)"},
    CommandSpec{"redo", "r", "[VERSION...]",
                "revert and re-apply the newest (or the named) migrations"},
    CommandSpec{"status", "st", "[-exitCode] [-format=json]",
                "list every migration file as applied or pending"},
    CommandSpec{"plan", "pl", "[-offline] [-format=sql] up|down|redo [WORDS...]",
                "print what up, down or redo would send now, changing nothing"},
    CommandSpec{"check", "ck", "[-format=json] [-strict]",
                "report risky, edited or broken migration files"},
    CommandSpec{"mark", "", "applied|pending|checksum VERSION... | applied -upTo VERSION",
                "record or remove versions in the history without running them; re-stamp "
                "the checksum of an edited applied file"},
    CommandSpec{
        "verify", "vf", "[VERSION...]",
        "prove that down undoes up: pending (-all: every) migrations in a scratch database"},
    CommandSpec{"drift", "", "", "compare the live schema with the one its history makes"},
    CommandSpec{"import", "", "FORMAT DIR [-adopt] [-historyTable=NAME]",
                "turn another tool's migrations into migration files (-adopt: and its history)"},
    CommandSpec{"list", "l", "datatypes|dt [DATABASE]", "list the column types known per database"},
    CommandSpec{"schema", "", "", "print the JSON Schema of the migration document", false},
    CommandSpec{"help", "", "", "print this text", false},
    CommandSpec{"version", "", "", "print the version", false},
};

}  // namespace

std::span<const CommandSpec> kelvoranCommands() { return kCommands; }

std::string versionBanner() { return "kelvoran version " KELVORAN_VERSION; }

const CommandSpec* findCommand(std::string_view word) {
  for (const CommandSpec& command : kCommands) {
    if (command.word.find(' ') != std::string_view::npos) continue;  // "create conf"
    if (word == command.word || (!command.shortForm.empty() && word == command.shortForm))
      return &command;
  }
  return nullptr;
}

bool wantsPassword(const std::vector<std::string>& positional) {
  if (positional.empty()) return false;
  const CommandSpec* command = findCommand(positional[0]);
  return command != nullptr && command->asksPassword;
}

std::optional<std::string> nearestCommand(std::string_view word) {
  // Too short to tell a typo from another word.
  if (word.size() < 2 || word.size() > 32) return std::nullopt;
  const std::string typed = asciiLower(word);
  std::optional<std::string> nearest;
  std::size_t best = 0;
  for (const CommandSpec& command : kCommands) {
    if (command.word.find(' ') != std::string_view::npos) continue;
    std::size_t distance = editDistance(typed, command.word);
    // One slip in a short word, two in a longer one; more is a different word.
    std::size_t allowed = command.word.size() <= 4 ? 1 : 2;
    if (distance <= allowed && (!nearest || distance < best)) {
      nearest = std::string(command.word);
      best = distance;
    }
  }
  return nearest;
}

}  // namespace kelvoran
