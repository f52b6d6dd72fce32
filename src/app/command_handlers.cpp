/*
 * Carries out the commands once their words are known. Handlers that take options parse them
 * first, so a bad option ends the command before its runner is called; the runner then gets a
 * RunRequest built from the call's settings, and its Status is the handler's own. Up, down and
 * redo share one handler and are told apart by looking the command up again from the words. Where
 * standard output must hold one document alone, the handler clears completionLine in the call,
 * which is passed by reference, before the runner starts.
 */
#include "app/command_handlers.h"

#include <unistd.h>

#include <iostream>

#include "app/dump_options.h"
#include "app/help.h"
#include "app/import_options.h"
#include "app/review_options.h"
#include "app/settings.h"
#include "app/status_options.h"
#include "base/console.h"
#include "base/text.h"
#include "datatypes/kelvoran_tabwriter.h"
#include "dialects/dialect.h"
#include "dialects/mig_interface.h"
#include "dialects/statement_builder.h"
#include "migration/generator.h"
#include "runner/baseline.h"
#include "runner/check.h"
#include "runner/database_lifecycle.h"
#include "runner/document_schema.h"
#include "runner/drift.h"
#include "runner/dump.h"
#include "runner/import.h"
#include "runner/mark.h"
#include "runner/migrate_up_down.h"
#include "runner/plan.h"
#include "runner/run_events.h"
#include "runner/squash.h"
#include "runner/status.h"
#include "runner/verify.h"

namespace kelvoran {
namespace {

// Direct SQL is stored in MySQL's words, whatever the database.
Result<std::string> mysqlStatements(const UpDown& operation, const IndexAffixes& affixes) {
  return ReturnQuery(mysqlDialect(), operation, affixes);
}

// The command is given apart from the words because plan needs a request for the command it plans,
// not for itself.
RunRequest runRequest(const Settings& settings, Command command) {
  return {settings.run.files, settings.run.database, settings.run.run, settings.argArray, command};
}

// commandOf gives null for empty or unknown words and its result is used at once, so call this
// only with words that name a row of the command table.
RunRequest runRequest(const CommandCall& call) {
  return runRequest(call.settings, commandOf(call.settings.argArray)->command);
}

}  // namespace

// The name is printed once the file exists under it.
Status runAdd(CommandCall& call) {
  const Settings& settings = call.settings;
  const RunSettings& run = settings.run;
  const ColumnTypeRules database = columnTypeRules(run.database.row());
  // The column rules of the configured database are passed only when its type was named in the
  // settings; otherwise the generator gets null and has no rules to go by.
  Result<GeneratedMigration> generated =
      generateMigration(settings.argArray, run.files, run.authoring, std::cin, mysqlStatements,
                        settings.dbTypeNamed ? &database : nullptr);
  if (!generated) return std::move(generated).error();
  // Logged before the file is written, so the warnings appear even when the write then fails.
  for (const std::string& warning : generated->warnings) {
    logLine(statusLine(Tag::Info, "warning: " + warning));
  }
  if (Status written = writeNewMigration(*generated, run.files); !written) return written;
  printLine(shown(generated->fileName));
  return {};
}

Status runCreate(CommandCall& call) {
  const DatabaseSettings& database = call.settings.run.database;
  Status created = createMigration(database);
  // The event goes out only after a successful creation; a failure reaches the caller through the
  // Status alone.
  if (created) emitEvent("created", {{"table", database.history.table}});
  return created;
}

Status runCreateConf(CommandCall& call) { return createConfigurationFile(call.settings); }

Status runCreateDatabase(CommandCall& call) { return createDatabase(call.settings.run.database); }

namespace {

// A yes typed at the terminal; never asked when standard input is not one (a pipeline gives
// -yes).
bool confirmedAtTerminal(const Settings& settings) {
  if (::isatty(STDIN_FILENO) != 1) return false;
  print("Drop the database " + shown(settings.run.database.connection.database) +
        " and everything in it? Type yes: ");
  // The prompt ends without a line feed, so it is flushed by hand to be visible before the read
  // blocks.
  flushOut();
  std::string answer;
  // End of input counts as a refusal. After a successful read only the exact words yes and y
  // agree; Yes or an empty line does not.
  if (!std::getline(std::cin, answer)) return false;
  return answer == "yes" || answer == "y";
}

}  // namespace

Status runDropDatabase(CommandCall& call) {
  const Settings& settings = call.settings;
  const std::vector<std::string>& words = settings.argArray;
  if (words.size() < 2 || (words[1] != "database" && words[1] != "db"))
    return Error::plain(statusLine(Tag::Error, "drop takes one word: drop database"));
  // The setting is tested first, so with -yes no question is asked. A refusal is handed on as
  // false, and dropDatabase decides what to report.
  return dropDatabase(settings.run.database, settings.yes || confirmedAtTerminal(settings));
}

// One run: redo's two passes share its connection, its lock and what the down pass chose.
Status runPasses(const RunRequest& request, RunContext& run) {
  switch (request.command) {
    case Command::Redo:
      // Down has to finish before up starts: if it fails, redo stops here and nothing is applied
      // again. Both passes take the same RunContext, so it must not be replaced between them.
      if (Status down = migrateUpDown(request, run, Direction::Down); !down) return down;
      return migrateUpDown(request, run, Direction::Up);
    case Command::Down:
      return migrateUpDown(request, run, Direction::Down);
    default:
      return migrateUpDown(request, run, Direction::Up);
  }
}

// The schema file follows what the run did, also when it failed halfway; a failure to write it
// comes after the run's own outcome.
Status runUpDownRedo(CommandCall& call) {
  const RunRequest request = runRequest(call);
  RunContext run;
  Status done = runPasses(request, run);
  // run.db can still be null after the passes, and the session is then passed as null. The
  // connection belongs to the RunContext, so the file has to be written while run is alive.
  Status file = writeSchemaFile(request, run.db ? run.db->Session() : nullptr);
  // With at most one failure, that failure is returned: a good run with a failed file gives the
  // file's error, a failed run with a good file gives the run's error, and two successes give
  // success. Only a double failure goes on below.
  if (file || done) return done ? file : done;
  showError(done.error());
  showError(file.error());
  // Both messages have been shown by now, so the error returned carries just the exit status, and
  // the run's status wins over the file's.
  return Error::reported(done.error().status);
}

Status runStatus(CommandCall& call) {
  Result<StatusRequest> request = parseStatusOptions(call.settings.argArray);
  if (!request) return std::move(request).error();
  // Standard output carries the JSON object alone.
  if (request->json) call.completionLine = false;
  return migrationStatus(runRequest(call), *request);
}

Status runPlan(CommandCall& call) {
  Result<PlanWords> planned = parsePlanOptions(call.settings.argArray);
  if (!planned) return std::move(planned).error();
  // The command planned is read from the table as any other: up, down or redo.
  const CommandSpec* command = planned->words.empty() ? nullptr : commandOf(planned->words);
  // For plan down 2 the planned words start with down, so the request is one for Down. With no
  // words, or an unknown first word, it stays a request for Plan and planMigrations has to deal
  // with it.
  RunRequest request = runRequest(call.settings, command ? command->command : Command::Plan);
  // The request was built with the full argArray, which still begins with plan; the runner needs
  // the planned command's own words instead.
  request.words = planned->words;
  // Under -format=sql standard output carries the script alone.
  if (planned->options.sql) call.completionLine = false;
  return planMigrations(request, planned->options);
}

Status runCheck(CommandCall& call) {
  Result<CheckRequest> request = parseCheckOptions(call.settings.argArray);
  if (!request) return std::move(request).error();
  // As in status, the JSON form must not be followed by a completion line, or the output would no
  // longer parse as one object.
  if (request->json) call.completionLine = false;
  return checkMigrationFiles(runRequest(call), *request);
}

Status runMark(CommandCall& call) { return markVersions(runRequest(call)); }

Status runVerify(CommandCall& call) { return verifyMigrations(runRequest(call)); }

Status runDrift(CommandCall& call) { return findDrift(runRequest(call)); }

// Standard output carries the SQL alone.
Status runDump(CommandCall& call) {
  Result<DumpRequest> request = parseDumpOptions(call.settings.argArray);
  if (!request) return std::move(request).error();
  // Only the history flag is taken from the parsed options.
  return dumpSchema(runRequest(call), request->history);
}

Status runBaseline(CommandCall& call) {
  Result<BaselineRequest> request = parseBaselineOptions(call.settings.argArray);
  if (!request) return std::move(request).error();
  return baselineDatabase(runRequest(call), *request);
}

Status runSquash(CommandCall& call) {
  Result<SquashRequest> request = parseSquashOptions(call.settings.argArray);
  if (!request) return std::move(request).error();
  return squashMigrations(runRequest(call), *request);
}

Status runImport(CommandCall& call) {
  Result<ImportRequest> request = parseImportOptions(call.settings.argArray);
  if (!request) return std::move(request).error();
  return importMigrations(runRequest(call), *request);
}

Status runList(CommandCall& call) {
  const auto& words = call.settings.argArray;
  // The size is tested before words[1] is read. A missing word and an unknown one get different
  // messages, but both end with the arguments text of the list row, so the usage shown follows the
  // command table.
  if (words.size() < 2 || (words[1] != "datatypes" && words[1] != "dt")) {
    const std::string what =
        words.size() < 2 ? "list needs what to list" : "unknown list " + quoteText(words[1]);
    return Error::plain(statusLine(
        Tag::Error, what + ": kelvoran list " + std::string(findCommand("list")->arguments)));
  }
  auto listed = cataloguesListed(words.size() > 2 ? words[2] : std::string());
  if (!listed) return std::move(listed).error();
  TableOfDataTypes(*listed);
  // The table is printed in any case; the events are extra, one per type name and catalogue, and
  // the loops are skipped when nobody wants them.
  if (eventsWanted()) {
    for (const RegisteredCatalogue& catalogue : *listed) {
      for (const auto& [name, canonical] : *catalogue.types) {
        RunEvent event = {{"database", catalogue.displayName}, {"type", name}};
        // A type name maps to its canonical name. If int mapped to integer, its event would carry
        // alias integer; a name that maps to itself has no alias field.
        if (canonical != name) event["alias"] = canonical;
        emitEvent("datatype", std::move(event));
      }
    }
  }
  return {};
}

// Standard output carries the schema alone, for editors and validators to read.
Status runSchema(CommandCall&) {
  print(migrationDocumentSchema());
  return {};
}

Status runHelp(CommandCall& call) {
  print(helpText(call.programName));
  return {};
}

Status runVersion(CommandCall&) {
  printStatus(Tag::Info, versionBanner());
  return {};
}

}  // namespace kelvoran
