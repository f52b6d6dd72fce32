#include "app/dispatch.h"

#include <sys/stat.h>
#include <iostream>
#include <optional>

#include "app/color_setting.h"
#include "app/commands.h"
#include "app/help.h"
#include "app/options.h"
#include "app/settings.h"
#include "app/status_options.h"
#include "base/console.h"
#include "datatypes/kelvoran_tabwriter.h"
#include "dialects/dialect.h"
#include "dialects/mig_interface.h"
#include "migration/generator.h"
#include "migration/write_to_file.h"
#include "runner/migrate_up_down.h"
#include "runner/status.h"

namespace kelvoran {
namespace {

int runAdd(const Settings& settings) {
  GeneratedMigration generated = generateMigration(settings.argArray, settings.config, std::cin);
  if (!generated.error.empty()) {
    logLine(statusLine(Tag::Error, generated.error));
    return kExitFailure;
  }
  printLine(generated.fileName);
  std::string failure =
      writeToFile(generated.fileName, generated.document, settings.config.MigrationOutputFormat);
  if (!failure.empty()) {
    printStatus(Tag::Error, failure);
    return kExitFailure;
  }
  return kExitOk;
}

// The entry point's one way to end a command: the error shown in its form, its status.
int exitStatus(const Status& status) {
  if (status) return kExitOk;
  showError(status.error());
  return status.error().status;
}

RunRequest runRequest(const Settings& settings) {
  return {settings.config, settings.argArray, settings.lAction};
}

int runCreate(const Settings& settings) {
  if (settings.argArray.size() > 1 && settings.argArray[1] == "conf") {
    return createConfigurationFile(settings);
  }
  return exitStatus(createMigration(settings.config));
}

// One run: redo's two passes share its connection, its lock and what the down pass chose.
Status runMigrations(const RunRequest& request, bool redo, Direction direction) {
  RunContext run;
  if (redo) {
    if (Status down = migrateUpDown(request, run, Direction::Down); !down) return down;
    return migrateUpDown(request, run, Direction::Up);
  }
  return migrateUpDown(request, run, direction);
}

void runList(const Settings& settings) {
  const auto& words = settings.argArray;
  if (words.size() > 1 && (words[1] == "datatypes" || words[1] == "dt")) {
    TableOfDataTypes(cataloguesListed(words.size() > 2 ? words[2] : std::string()));
  }
}

std::string unknownCommandHint(const std::string& word) {
  std::string hint = "unknown command " + quoteText(word);
  if (std::optional<std::string> nearest = nearestCommand(word)) {
    return hint + "; did you mean \"" + *nearest + "\"?";
  }
  return hint + "; \"kelvoran help\" lists the commands";
}

}  // namespace

std::string migrationDirectoryExists(const Config& config) {
  struct stat info {};
  if (::stat(config.MigrationDirectory.c_str(), &info) == 0) return {};
  return config.MigrationDirectory + " doesn't exists.";
}

int runKelvoran(const std::vector<std::string>& args, std::string_view programName) {
  Settings settings = initializeDefaults(args, programName);
  if (Status colour = applyColorSetting(settings.config); !colour) {
    showError(colour.error());
    return colour.error().status;
  }
  if (settings.argArray.empty()) {
    printStatus(Tag::Error, "wrong usage, or no arguments specified.");
    printErrorLine(shortUsage(programName));
    return kExitUsage;
  }
  // Before the directory check: help, version and a typo need no migration directory.
  const CommandSpec* command = findCommand(settings.argArray[0]);
  if (command == nullptr) {
    printErrorLine(statusLine(Tag::Error, "No or Wrong Actions provided."));
    logLine(unknownCommandHint(settings.argArray[0]));
    return kExitUsage;
  }
  if (command->word == "help") {
    print(helpText(programName));
    return kExitOk;
  }
  if (command->word == "version") {
    printStatus(Tag::Info, versionBanner());
    return kExitOk;
  }
  if (std::string missing = migrationDirectoryExists(settings.config); !missing.empty()) {
    logLine(missing);
    return kExitFailure;
  }

  settings.lAction = settings.argArray[0];
  const std::string& action = settings.lAction;
  int status = kExitOk;
  if (action == "add" || action == "a") {
    status = runAdd(settings);
  } else if (action == "create" || action == "c") {
    status = runCreate(settings);
  } else if (action == "up" || action == "u") {
    status = exitStatus(runMigrations(runRequest(settings), false, Direction::Up));
  } else if (action == "down" || action == "d") {
    status = exitStatus(runMigrations(runRequest(settings), false, Direction::Down));
  } else if (action == "redo" || action == "r") {
    status = exitStatus(runMigrations(runRequest(settings), true, Direction::Up));
  } else if (action == "status" || action == "st") {
    Result<StatusRequest> request = parseStatusOptions(settings.argArray);
    if (!request) {
      showError(request.error());
      return request.error().status;
    }
    status = exitStatus(migrationStatus(runRequest(settings), *request));
    // Standard output carries the JSON object alone.
    if (request->json) return status;
  } else if (action == "list" || action == "l") {
    runList(settings);
    return kExitOk;
  } else {
    printErrorLine(statusLine(Tag::Error, "No or Wrong Actions provided."));
    return kExitUsage;
  }

  if (status != kExitOk) return status;
  printStatus(Tag::Done, "Completed.");
  return kExitOk;
}

}  // namespace kelvoran
