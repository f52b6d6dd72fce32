/*
 * Builds a first migration from the live schema and records it as applied without running it on
 * that database. The schema is read twice, as a dump that supplies the SQL and as a snapshot that
 * the scratch replay is compared with. The order carries the guarantees: refusals come first, then
 * the proof, then the file, and the history is changed last. A run lock is held from before the
 * history is looked at until the version is recorded.
 */
#include "runner/baseline.h"

#include <ctime>

#include "base/console.h"
#include "base/files.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "dialects/schema_dump.h"
#include "dialects/schema_snapshot.h"
#include "migration/checksum.h"
#include "migration/generator.h"
#include "migration/version.h"
#include "migration/write_to_file.h"
#include "runner/drift.h"
#include "runner/mark.h"
#include "runner/migrate_up_down.h"
#include "runner/schema_proof.h"

namespace kelvoran {
namespace {

// The dump without the objects -ignore leaves out, nor what belongs to them.
void leaveOutIgnored(SchemaDump& dump, SchemaSnapshot& snapshot, const std::string& ignore) {
  const std::vector<std::string> patterns = splitPatterns(ignore);
  if (patterns.empty()) return;
  std::erase_if(dump.objects, [&](const DumpedObject& object) {
    // An object goes when a pattern matches its own name, its table's name or the two joined, as
    // in "orders.idx_a". The joined form is tried only for an object that has a table, or the name
    // would be tested with a bare leading dot.
    return matchesAnyPattern(patterns, object.name) || matchesAnyPattern(patterns, object.table) ||
           (!object.table.empty() && matchesAnyPattern(patterns, object.table + "." + object.name));
  });
  std::erase_if(snapshot.tables,
                [&](const auto& table) { return matchesAnyPattern(patterns, table.first); });
  std::erase_if(snapshot.views,
                [&](const auto& view) { return matchesAnyPattern(patterns, view.first); });
}

}  // namespace

Status baselineDatabase(const RunRequest& request, const BaselineRequest& baseline) {
  const DatabaseSettings& database = request.database;
  if (Status named = databaseNamed(database); !named) return named;
  const std::string version =
      baseline.version.empty() ? formatId(std::time(nullptr)) : baseline.version;
  // A version made from the clock passes through the same test as a given one. Sixteen digits or
  // "000" end here with the usage exit code, before the database is opened.
  if (!isValidVersion(version)) {
    return Error::statusLine("invalid baseline version " + quoteText(version) +
                                 ": give 1 to 15 digits, not all zero (-baselineVersion)",
                             kExitUsage);
  }
  const std::string file = request.files.fileName(version);
  // Spares the work of reading and proving a schema whose file could not be written. The write
  // below still refuses a name taken in the meantime.
  if (nameExists(file)) {
    return Error::statusLine(quoteText(file) + " exists already. Nothing was written or recorded.");
  }

  Result<std::unique_ptr<MigInterface>> opened = setDB(database);
  if (!opened) return std::move(opened).error();
  MigInterface& db = **opened;
  // Declared after the opened database, so on an early return the lock is destroyed first, while
  // the database it came from still exists.
  Result<std::unique_ptr<RunLock>> lock = db.LockRun(database.limits.lockTimeout);
  if (!lock) return Error::logged(statusLine(Tag::Error, lock.error().message));
  Connection* live = db.Session();
  if (live == nullptr) return Error::logged("baseline needs a database connection");
  // The condition selects no rows, so only the success of the statement matters: it tells whether
  // the history table can be queried, even when it is empty.
  const bool historyExists =
      live->query("SELECT 1 FROM " + database.history.table + " WHERE 1 = 0").ok;
  if (historyExists) {
    Result<const VersionSet*> recorded = db.RecordedVersions();
    if (!recorded) return std::move(recorded).error();
    if (!(*recorded)->empty()) {
      return Error::statusLine("the history already holds " + std::to_string((*recorded)->size()) +
                               " version(s): baseline makes the first migration of a database "
                               "without one. Nothing was written or recorded.");
    }
  }

  const Dialect& dialect = database.row();
  Result<SchemaDump> dump = readSchemaDump(*live, dialect, database.history.table);
  if (!dump) return std::move(dump).error();
  Result<SchemaSnapshot> snapshot =
      readSchemaSnapshot(*live, dialect.driverModule, database.history.table);
  if (!snapshot) return std::move(snapshot).error();
  // Dump and snapshot are filtered by the same patterns before the proof; a table dropped from the
  // dump alone would be missing from the replay and show up as a difference.
  leaveOutIgnored(*dump, *snapshot, request.options.driftIgnore);

  Migration document;
  document.ID = version;
  document.Up.Sql = renderCreates(*dump, dialect, false);
  document.Down.Sql = renderDrops(*dump);
  printStatus(Tag::Info, "Read " + std::to_string(dump->objects.size()) +
                             " object(s) of the live schema for the baseline " + version + ".");
  Result<ProofOutcome> proof =
      proveInScratch(database, request.options, *live, document, *snapshot);
  if (!proof) return std::move(proof).error();
  if (!proof->holds()) {
    for (const SchemaDifference& difference : proof->upDifferences) printLine(difference.text);
    for (const SchemaDifference& difference : proof->downDifferences) printLine(difference.text);
    printStatus(Tag::Error,
                "baseline: its replay differs from the live schema in " +
                    std::to_string(proof->upDifferences.size() + proof->downDifferences.size()) +
                    " place(s). Nothing was written or recorded.");
    // The differences and the summary are printed already, so only the exit code is left to pass
    // on.
    return Error::reported(kExitFailure);
  }

  // The file comes before the history, so a refused write leaves the database with neither a new
  // table nor a new row.
  if (Status written = writeToFile(file, document, std::string(formatWord(request.files.format)));
      !written) {
    return written;
  }
  printStatus(Tag::Success, shown(file) + " written: its replay makes the live schema.");
  if (!historyExists) {
    if (Status created = db.CreateMigrationTable(); !created) return created;
  }
  // Taken from the same document that was proved and written, so the recorded checksum belongs to
  // that content.
  Result<std::string> checksum = migrationChecksum(document);
  if (!checksum) return std::move(checksum).error();
  Status recorded =
      recordVersions(database, db, VersionSet{version}, Direction::Up, {{version, *checksum}});
  lock->reset();
  return recorded;
}

}  // namespace kelvoran
