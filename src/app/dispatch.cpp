#include "app/dispatch.h"

#include <sys/stat.h>
#include <iostream>

#include "app/settings.h"
#include "base/console.h"
#include "datatypes/kelvoran_tabwriter.h"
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

int runCreate(const Settings& settings) {
  if (settings.argArray.size() > 1 && settings.argArray[1] == "conf") {
    return createConfigurationFile(settings);
  }
  createMigration(settings.config);
  return kExitOk;
}

// One run: redo's two passes share its connection, its lock and what the down pass chose.
int runMigrations(const Settings& settings, bool redo, const std::string& direction) {
  RunContext run;
  if (redo) {
    int status = migrateUpDown(settings, run, "down");
    if (status != kExitOk) return status;
    return migrateUpDown(settings, run, "up");
  }
  return migrateUpDown(settings, run, direction);
}

void runList(const Settings& settings) {
  const auto& words = settings.argArray;
  if (words.size() > 1 && (words[1] == "datatypes" || words[1] == "dt")) {
    TableOfDataTypes(words.size() > 2 ? words[2] : std::string());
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
    status = runMigrations(settings, false, "up");
  } else if (action == "down" || action == "d") {
    status = runMigrations(settings, false, "down");
  } else if (action == "redo" || action == "r") {
    status = runMigrations(settings, true, "");
  } else if (action == "status" || action == "st") {
    status = migrationStatus(settings);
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
