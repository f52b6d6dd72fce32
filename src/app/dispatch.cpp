#include "app/dispatch.h"

#include <iostream>

#include "app/settings.h"
#include "base/console.h"
#include "base/files.h"
#include "datatypes/kelvoran_tabwriter.h"
#include "dialects/dialect.h"
#include "dialects/mig_interface.h"
#include "dialects/statement_builder.h"
#include "migration/generator.h"
#include "migration/write_to_file.h"
#include "runner/drift.h"
#include "runner/migrate_up_down.h"
#include "runner/status.h"
#include "runner/verify.h"

namespace kelvoran {
namespace {

// Direct SQL is stored in MySQL's words, whatever the database.
std::string mysqlStatements(const UpDown& operation, const Config& config) {
  return ReturnQuery(mysqlDialect(), operation, config);
}

Status runAdd(const Settings& settings) {
  Result<GeneratedMigration> generated =
      generateMigration(settings.argArray, settings.config, std::cin, mysqlStatements);
  if (!generated) return std::move(generated).error();
  printLine(generated->fileName);
  return writeToFile(generated->fileName, generated->document,
                     settings.config.MigrationOutputFormat);
}

RunRequest runRequest(const Settings& settings) {
  return {settings.config, settings.argArray, settings.lAction};
}

Status runCreate(const Settings& settings) {
  if (settings.argArray.size() > 1 && settings.argArray[1] == "conf") {
    return createConfigurationFile(settings);
  }
  return createMigration(settings.config);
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

Status migrationDirectoryExists(const Config& config) {
  if (pathExists(config.MigrationDirectory)) return {};
  return Error::logged(config.MigrationDirectory + " doesn't exists.");
}

Status runKelvoran(const std::vector<std::string>& args, std::string_view programName) {
  Result<Settings> initialized = initializeDefaults(args, programName);
  if (!initialized) return std::move(initialized).error();
  Settings& settings = *initialized;
  if (settings.argArray.empty()) {
    return Error::statusLine("wrong usage, or no arguments specified.", kExitUsage);
  }
  if (Status found = migrationDirectoryExists(settings.config); !found) return found;

  settings.lAction = settings.argArray[0];
  const std::string& action = settings.lAction;
  Status done;
  if (action == "add" || action == "a") {
    done = runAdd(settings);
  } else if (action == "create" || action == "c") {
    done = runCreate(settings);
  } else if (action == "up" || action == "u") {
    done = runMigrations(runRequest(settings), false, Direction::Up);
  } else if (action == "down" || action == "d") {
    done = runMigrations(runRequest(settings), false, Direction::Down);
  } else if (action == "redo" || action == "r") {
    done = runMigrations(runRequest(settings), true, Direction::Up);
  } else if (action == "status" || action == "st") {
    done = migrationStatus(runRequest(settings));
  } else if (action == "verify" || action == "vf") {
    done = verifyMigrations(runRequest(settings));
  } else if (action == "drift") {
    done = findDrift(runRequest(settings));
  } else if (action == "list" || action == "l") {
    runList(settings);
    return {};
  } else {
    return Error::plain(statusLine(Tag::Error, "No or Wrong Actions provided."));
  }

  if (!done) return done;
  printStatus(Tag::Done, "Completed.");
  return {};
}

}  // namespace kelvoran
