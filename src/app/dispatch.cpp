#include "app/dispatch.h"

#include <cerrno>
#include <cstring>

#include <optional>

#include "app/commands.h"
#include "app/help.h"
#include "app/settings.h"
#include "base/console.h"
#include "base/files.h"
#include "base/text.h"

namespace kelvoran {
namespace {

std::string unknownCommandHint(const std::string& word) {
  std::string hint = "unknown command " + quoteText(word);
  if (std::optional<std::string> nearest = nearestCommand(word)) {
    return hint + "; did you mean \"" + *nearest + "\"?";
  }
  return hint + "; \"kelvoran help\" lists the commands";
}

}  // namespace

Status migrationDirectoryExists(const MigrationFileSettings& files) {
  const std::string& directory = files.directory;
  if (pathExists(directory)) return {};
  // Only a name that leads nowhere is missing; "a/" under a plain file a is there, unusable.
  if (errno == ENOTDIR || errno == EACCES || errno == ELOOP) {
    return Error::logged(statusLine(Tag::Error, "cannot read the migration directory " +
                                                    quoteText(directory) + ": " +
                                                    std::strerror(errno)));
  }
  return Error::logged(directory + " doesn't exists.");
}

Status runKelvoran(const std::vector<std::string>& args, std::string_view programName) {
  Result<Settings> initialized = initializeDefaults(args, programName);
  if (!initialized) return std::move(initialized).error();
  Settings& settings = *initialized;
  setColorChoice(settings.run.color);
  if (settings.argArray.empty()) {
    printStatus(Tag::Error, "wrong usage, or no arguments specified.");
    return Error::plain(shortUsage(programName));
  }
  // Before the directory check: help, version and a typo need no migration directory.
  const CommandSpec* command = commandOf(settings.argArray);
  if (command == nullptr) {
    printErrorLine(statusLine(Tag::Error, "No or Wrong Actions provided."));
    return Error::logged(unknownCommandHint(settings.argArray[0]), kExitUsage);
  }
  if (command->needs != Needs::Nothing) {
    if (Status found = migrationDirectoryExists(settings.run.files); !found) return found;
  }
  CommandCall call{settings, programName, command->completionLine};
  if (Status done = command->run(call); !done) return done;
  if (call.completionLine) printStatus(Tag::Done, "Completed.");
  return {};
}

}  // namespace kelvoran
