/*
 * Finds where the live schema differs from what its recorded migrations make, and filters the
 * differences by glob patterns. findDrift reads history and checksums from the live database,
 * notes files edited since they ran, puts the variables in and takes the live snapshot; then it
 * replays the applied files into a scratch database and takes a snapshot of that. The two
 * snapshots are compared, and what withoutIgnored leaves is reported and decides the exit status.
 * The edit check has to come before the variables go in.
 */
#include "runner/drift.h"

#include <fnmatch.h>

#include "base/console.h"
#include "base/interrupt.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"
#include "dialects/schema_snapshot.h"
#include "runner/applied_checksums.h"
#include "runner/file_variables.h"
#include "runner/history_replay.h"
#include "runner/migrate_up_down.h"
#include "runner/run_events.h"
#include "runner/scratch_database.h"

namespace kelvoran {
// Cuts at commas and keeps blanks as part of a pattern. With "a,,b", start goes 0, 2, 3 and then
// 5, past the size of 4, which ends the loop; the empty stretch at 2 adds nothing, so the result
// is "a" and "b".
std::vector<std::string> splitPatterns(const std::string& patterns) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= patterns.size()) {
    std::size_t comma = patterns.find(',', start);
    if (comma == std::string::npos) comma = patterns.size();
    if (comma > start) parts.push_back(patterns.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

namespace {

// With no flags fnmatch lets * match slashes and a leading dot too. An empty name is ruled out
// first, since * would match it.
bool matches(const std::string& pattern, const std::string& name) {
  return !name.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace

bool matchesAnyPattern(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& pattern : patterns) {
    if (matches(pattern, name)) return true;
  }
  return false;
}

std::vector<SchemaDifference> withoutIgnored(std::vector<SchemaDifference> differences,
                                             const std::string& patterns,
                                             const std::string& currentSchema) {
  const std::vector<std::string> ignored = splitPatterns(patterns);
  if (ignored.empty()) return differences;
  std::erase_if(differences, [&](const SchemaDifference& difference) {
    // A table outside the current schema is named "schema.table", one in it by its name alone:
    // each is matched both ways.
    std::vector<std::string> tables{difference.table};
    // Cut at the last dot: "other.hack" is tried as "other.hack" and "hack", while "users" under
    // the current schema "public" is tried as "users" and "public.users".
    if (auto dot = difference.table.rfind('.'); dot != std::string::npos) {
      tables.push_back(difference.table.substr(dot + 1));
    } else if (!currentSchema.empty() && !difference.table.empty()) {
      tables.push_back(currentSchema + "." + difference.table);
    }
    for (const std::string& pattern : ignored) {
      if (matches(pattern, difference.name)) return true;
      for (const std::string& table : tables) {
        // A difference may carry no name of its own. Without the guard it would be tried as
        // "users.", and the pattern "users.*" would then hide a difference of the table itself.
        if (matches(pattern, table) ||
            (!difference.name.empty() && matches(pattern, table + "." + difference.name))) {
          return true;
        }
      }
    }
    return false;
  });
  return differences;
}

Status findDrift(const RunRequest& request) {
  const DatabaseSettings& database = request.database;
  if (Status named = databaseNamed(database); !named) return named;
  Result<LiveHistory> history = readLiveHistory(request.files, database);
  if (!history) return std::move(history).error();
  Result<std::vector<const RunFile*>> applied = appliedFiles(*history);
  if (!applied) return std::move(applied).error();
  const Dialect& dialect = database.row();
  // An applied file edited since it ran replays as it is now: its differences may be the edit.
  StoredChecksums stored;
  DbResult checksums =
      history->live->query("SELECT version, checksum FROM " + database.history.checksumTable());
  for (const Row& row : checksums.rows) {
    if (row.size() >= 2 && !row[0].empty()) stored.byVersion[row[0]] = row[1];
  }
  // The repeatables ever applied are part of the schema the history makes, as their files
  // define them now.
  std::vector<const RunFile*> repeatables;
  // The pointers lead into history->repeatables, so that vector must not be resized from here on.
  // The variables put in further down reach the replay through them.
  for (const RunFile& file : history->repeatables) {
    if (stored.byVersion.contains(file.id())) repeatables.push_back(&file);
  }
  std::vector<std::string> edited;
  for (const RunFile* file : *applied) {
    Result<bool> changed = changedSinceApplied(file->migration, "", stored);
    if (!changed) return std::move(changed).error();
    if (*changed) edited.push_back(file->path);
  }
  // The checksums are taken: the applied files now get their variables, as up sent them.
  for (RunFile& file : history->files) {
    if (!history->recorded.contains(file.id())) continue;
    if (Status set = putVariablesIn(file, ReplayedHalves::Up, request.options.variables); !set)
      return set;
  }
  for (RunFile& file : history->repeatables) {
    if (!stored.byVersion.contains(file.id())) continue;
    if (Status set = putVariablesIn(file, ReplayedHalves::Up, request.options.variables); !set)
      return set;
  }
  // SQLite's name for its main schema; it also stays when a server's answer fails or holds no row.
  // It serves only withoutIgnored, for matching tables with and without their schema.
  std::string currentSchema = "main";
  if (dialect.hasServer) {
    DbResult schema = history->live->query(
        dialect.syntax == SqlSyntax::MySQL ? "SELECT DATABASE()" : "SELECT current_schema()");
    if (schema.ok && !schema.rows.empty() && !schema.rows[0].empty())
      currentSchema = schema.rows[0][0];
  }
  Result<SchemaSnapshot> live =
      readSchemaSnapshot(*history->live, dialect.driverModule, database.history.table);
  if (!live) return std::move(live).error();

  InterruptGuard interruptible;
  Result<std::unique_ptr<ScratchDatabase>> scratch =
      ScratchDatabase::open(database, request.options.scratchDb, *history->live);
  if (!scratch) return std::move(scratch).error();
  printStatus(Tag::Info, "Replaying " + std::to_string(applied->size()) +
                             " applied migration(s) in the scratch database " + (*scratch)->name() +
                             "...");
  flushOut();
  if (Status prepared = (*scratch)->prepare(schemasMadeBy(history->files, dialect.syntax));
      !prepared) {
    return prepared;
  }
  std::vector<std::string> notRun;
  Result<SchemaSnapshot> expected = [&]() -> Result<SchemaSnapshot> {
    // The session uses the scratch connection: it ends before the database is closed.
    ScratchSession session(dialect, database.indexAffixes, (*scratch)->connection(),
                           (*scratch)->otherDatabases());
    // Versioned files go first, because a repeatable's view or function may use the tables they
    // make. Both calls share one notRun list.
    if (Status replayed = replayUp(session, *applied, notRun); !replayed)
      return std::move(replayed).error();
    if (Status replayed = replayUp(session, repeatables, notRun); !replayed)
      return std::move(replayed).error();
    return readSchemaSnapshot((*scratch)->connection(), dialect.driverModule,
                              database.history.table);
  }();
  if (!expected) return std::move(expected).error();
  // Looked at before the snapshots are compared, so an interrupted run ends without a verdict on
  // drift.
  if (int signal = interruptSignal()) return interruptedRun(signal);
  // Closed explicitly, so that a failure to close ends the run as an error; the earlier returns
  // leave the scratch database to its unique_ptr.
  if (Status closed = (*scratch)->close(); !closed) return closed;

  // What the patterns remove is gone from the printed lines, the count and the exit status alike:
  // if every difference is ignored, the run reports no drift and succeeds.
  const std::vector<SchemaDifference> differences =
      withoutIgnored(compareSnapshots(*expected, *live, driftWords(),
                                      {.ignoreColumnOrder = request.options.ignoreColumnOrder}),
                     request.options.driftIgnore, currentSchema);
  for (const std::string& path : edited) {
    printStatus(Tag::Info, shown(path + ": changed since applied: the history is replayed as the "
                                        "file is now, so what differs may be the edit, not the "
                                        "live database"));
  }
  for (const SchemaDifference& difference : differences) {
    printLine(shown(difference.text));
    emitEvent("difference", {{"text", difference.text}});
  }
  if (!notRun.empty()) {
    printStatus(Tag::Info,
                shown("the history was replayed without " + std::to_string(notRun.size()) +
                      " migration(s) that act outside the database (the first: " + notRun.front() +
                      "): what they make may show as drift."));
  }
  if (differences.empty()) {
    printStatus(Tag::Info, "No drift: the live schema is the one its history makes.");
    return {};
  }
  printStatus(Tag::Info, "drift: " + std::to_string(differences.size()) +
                             " difference(s) between the live schema and its history.");
  return Error::reported(kExitFailure);
}

}  // namespace kelvoran
