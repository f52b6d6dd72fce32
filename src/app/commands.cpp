#include "app/commands.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kelvoran {
namespace {

const std::array kCommands{
    CommandSpec{"add", "a", "SUBACTION TABLE [COLUMNS...]", "write a new migration file"},
    CommandSpec{"create", "c", "", "create the history table"},
    CommandSpec{"create conf", "c conf", "", "write the settings to kelvoran.conf.json (or .xml)"},
    CommandSpec{"up", "u", "[VERSION...]", "apply pending migrations, or the named ones"},
    CommandSpec{"down", "d", "[N]", "revert the newest N applied migrations (default 1)"},
    CommandSpec{"redo", "r", "[VERSION...]",
                "revert and re-apply the newest (or the named) migrations"},
    CommandSpec{"status", "st", "[-exitCode] [-format=json]",
                "list every migration file as applied or pending"},
    CommandSpec{"list", "l", "datatypes|dt [DATABASE]", "list the column types known per database"},
    CommandSpec{"help", "", "", "print this text", false},
    CommandSpec{"version", "", "", "print the version", false},
};

// Optimal string alignment distance: edits of one letter, or two neighbours swapped.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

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
  const std::string typed = lowerAscii(word);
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
