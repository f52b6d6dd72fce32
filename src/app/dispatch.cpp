#include "app/dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <iostream>
#include <optional>

#include "app/commands.h"
#include "app/help.h"
#include "app/import_options.h"
#include "app/options.h"
#include "app/review_options.h"
#include "app/settings.h"
#include "app/status_options.h"
#include "base/console.h"
#include "base/files.h"
#include "base/text.h"
#include "datatypes/kelvoran_tabwriter.h"
#include "dialects/dialect.h"
#include "dialects/mig_interface.h"
#include "dialects/statement_builder.h"
#include "migration/generator.h"
#include "migration/write_to_file.h"
#include "runner/database_lifecycle.h"
#include "runner/document_schema.h"
#include "runner/drift.h"
#include "runner/import.h"
#include "runner/mark.h"
#include "runner/migrate_up_down.h"
#include "runner/status.h"
#include "runner/verify.h"

namespace kelvoran {
namespace {

// Direct SQL is stored in MySQL's words, whatever the database.
Result<std::string> mysqlStatements(const UpDown& operation, const IndexAffixes& affixes) {
  return ReturnQuery(mysqlDialect(), operation, affixes);
}

// The name is printed once the file exists under it.
Status runAdd(const Settings& settings) {
  const RunSettings& run = settings.run;
  const ColumnTypeRules database = columnTypeRules(run.database.row());
  Result<GeneratedMigration> generated =
      generateMigration(settings.argArray, run.files, run.authoring, std::cin, mysqlStatements,
                        settings.dbTypeNamed ? &database : nullptr);
  if (!generated) return std::move(generated).error();
  for (const std::string& warning : generated->warnings) {
    logLine(statusLine(Tag::Info, "warning: " + warning));
  }
  if (Status written = writeNewMigration(*generated, run.files); !written) return written;
  printLine(shown(generated->fileName));
  return {};
}

RunRequest runRequest(const Settings& settings) {
  return {settings.run.files, settings.run.database, settings.run.run, settings.argArray,
          settings.lAction};
}

// A yes typed at the terminal; never asked when standard input is not one (a pipeline gives
// -yes).
bool confirmedAtTerminal(const Settings& settings) {
  if (::isatty(STDIN_FILENO) != 1) return false;
  print("Drop the database " + shown(settings.run.database.connection.database) +
        " and everything in it? Type yes: ");
  flushOut();
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "yes" || answer == "y";
}

bool namesDatabase(const Settings& settings) {
  return settings.argArray.size() > 1 &&
         (settings.argArray[1] == "database" || settings.argArray[1] == "db");
}

Status runCreate(const Settings& settings) {
  if (settings.argArray.size() > 1 && settings.argArray[1] == "conf") {
    return createConfigurationFile(settings);
  }
  if (namesDatabase(settings)) return createDatabase(settings.run.database);
  return createMigration(settings.run.database);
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

// Anything but "datatypes" or "dt" is a typo that must not pass for an empty listing.
Status runList(const Settings& settings) {
  const auto& words = settings.argArray;
  if (words.size() < 2 || (words[1] != "datatypes" && words[1] != "dt")) {
    const std::string what =
        words.size() < 2 ? "list needs what to list" : "unknown list " + quoteText(words[1]);
    return Error::plain(statusLine(
        Tag::Error, what + ": kelvoran list " + std::string(findCommand("list")->arguments)));
  }
  auto listed = cataloguesListed(words.size() > 2 ? words[2] : std::string());
  if (!listed) return std::move(listed).error();
  TableOfDataTypes(*listed);
  return {};
}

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
  const CommandSpec* command = findCommand(settings.argArray[0]);
  if (command == nullptr) {
    printErrorLine(statusLine(Tag::Error, "No or Wrong Actions provided."));
    return Error::logged(unknownCommandHint(settings.argArray[0]), kExitUsage);
  }
  if (command->word == "help") {
    print(helpText(programName));
    return {};
  }
  if (command->word == "version") {
    printStatus(Tag::Info, versionBanner());
    return {};
  }
  // Standard output carries the schema alone, for editors and validators to read.
  if (command->word == "schema") {
    print(migrationDocumentSchema());
    return {};
  }
  if (Status found = migrationDirectoryExists(settings.run.files); !found) return found;

  settings.lAction = settings.argArray[0];
  const std::string& action = settings.lAction;
  Status done;
  if (action == "add" || action == "a") {
    done = runAdd(settings);
  } else if (action == "create" || action == "c") {
    done = runCreate(settings);
  } else if (action == "drop") {
    if (!namesDatabase(settings))
      return Error::plain(statusLine(Tag::Error, "drop takes one word: drop database"));
    done = dropDatabase(settings.run.database, settings.yes || confirmedAtTerminal(settings));
  } else if (action == "up" || action == "u") {
    done = runMigrations(runRequest(settings), false, Direction::Up);
  } else if (action == "down" || action == "d") {
    done = runMigrations(runRequest(settings), false, Direction::Down);
  } else if (action == "redo" || action == "r") {
    done = runMigrations(runRequest(settings), true, Direction::Up);
  } else if (action == "status" || action == "st") {
    Result<StatusRequest> request = parseStatusOptions(settings.argArray);
    if (!request) return std::move(request).error();
    done = migrationStatus(runRequest(settings), *request);
    // Standard output carries the JSON object alone.
    if (request->json) return done;
  } else if (action == "plan" || action == "pl") {
    Result<PlanWords> planned = parsePlanOptions(settings.argArray);
    if (!planned) return std::move(planned).error();
    RunRequest request = runRequest(settings);
    request.words = planned->words;
    request.command = planned->words.empty() ? std::string() : planned->words[0];
    done = planMigrations(request, planned->options);
    // Under -format=sql standard output carries the script alone.
    if (planned->options.sql) return done;
  } else if (action == "check" || action == "ck") {
    Result<CheckRequest> request = parseCheckOptions(settings.argArray);
    if (!request) return std::move(request).error();
    done = checkMigrationFiles(runRequest(settings), *request);
    if (request->json) return done;
  } else if (action == "mark") {
    done = markVersions(runRequest(settings));
  } else if (action == "verify" || action == "vf") {
    done = verifyMigrations(runRequest(settings));
  } else if (action == "drift") {
    done = findDrift(runRequest(settings));
  } else if (action == "import") {
    Result<ImportRequest> request = parseImportOptions(settings.argArray);
    if (!request) return std::move(request).error();
    done = importMigrations(runRequest(settings), *request);
  } else if (action == "list" || action == "l") {
    return runList(settings);
  } else {
    return Error::plain(statusLine(Tag::Error, "No or Wrong Actions provided."));
  }

  if (!done) return done;
  printStatus(Tag::Done, "Completed.");
  return {};
}

}  // namespace kelvoran
