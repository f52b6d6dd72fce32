#include "app/dispatch.h"

#include <sys/stat.h>
#include <iostream>

#include "app/settings.h"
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

}  // namespace

std::string migrationDirectoryExists(const Config& config) {
  struct stat info {};
  if (::stat(config.MigrationDirectory.c_str(), &info) == 0) return {};
  return config.MigrationDirectory + " doesn't exists.";
}

int runKelvoran(const std::vector<std::string>& args, std::string_view programName) {
  Settings settings = initializeDefaults(args, programName);
  if (settings.argArray.empty()) {
    printStatus(Tag::Error, "wrong usage, or no arguments specified.");
    return kExitUsage;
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
    status = exitStatus(migrationStatus(runRequest(settings)));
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
