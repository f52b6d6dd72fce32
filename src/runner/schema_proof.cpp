/*
 * Runs a migration's up half and then its down half on one scratch connection, reading the schema
 * back after each commit. Down needs the objects up made, so the order is fixed and nothing is
 * emptied in between. Differences are returned as data, not as errors, so a successful result
 * still needs holds() checked.
 */
#include "runner/schema_proof.h"

#include "base/console.h"
#include "base/interrupt.h"
#include "runner/drift.h"
#include "runner/history_replay.h"
#include "runner/scratch_database.h"
#include "runner/scratch_session.h"

namespace kelvoran {

Result<ProofOutcome> proveInScratch(const DatabaseSettings& database, const RunOptions& options,
                                    Connection& live, const Migration& migration,
                                    const SchemaSnapshot& expected) {
  const Dialect& dialect = database.row();
  const std::string& historyTable = database.history.table;
  // Declared before the scratch database, so it is destroyed after it and still stands while an
  // early return drops or empties that database.
  InterruptGuard interruptible;
  // Not prepared with the live database's schemas: what the migration needs, it must make.
  Result<std::unique_ptr<ScratchDatabase>> scratch =
      ScratchDatabase::open(database, options.scratchDb, live);
  if (!scratch) return std::move(scratch).error();
  printStatus(Tag::Info, "Proving it in the scratch database " + (*scratch)->name() + "...");
  flushOut();
  Connection& connection = (*scratch)->connection();
  ProofOutcome outcome;
  {
    ScratchSession session(dialect, database.indexAffixes, connection,
                           (*scratch)->otherDatabases());
    if (Status begun = session.begin(); !begun) return std::move(begun).error();
    if (auto failure = session.apply(migration, migration.Up)) {
      return Error::statusLine("its up half failed in the scratch database: " + describe(*failure) +
                               ". Nothing was written or recorded.");
    }
    if (Status committed = session.commit(); !committed) return std::move(committed).error();
  }
  Result<SchemaSnapshot> made = readSchemaSnapshot(connection, dialect.driverModule, historyTable);
  if (!made) return std::move(made).error();
  // The migration's schema takes the expected side and the caller's `expected` the actual one: an
  // index only `expected` has comes out as Extra, one only up makes as Missing. Differences here
  // do not stop the down half from running.
  outcome.upDifferences =
      withoutIgnored(compareSnapshots(*made, expected, driftWords(),
                                      {.ignoreColumnOrder = options.ignoreColumnOrder}),
                     options.driftIgnore);
  if (int signal = interruptSignal()) return interruptedRun(signal);
  {
    ScratchSession session(dialect, database.indexAffixes, connection,
                           (*scratch)->otherDatabases());
    if (Status begun = session.begin(); !begun) return std::move(begun).error();
    if (auto failure = session.apply(migration, migration.Down)) {
      return Error::statusLine("its down half failed in the scratch database: " +
                               describe(*failure) + ". Nothing was written or recorded.");
    }
    if (Status committed = session.commit(); !committed) return std::move(committed).error();
  }
  Result<SchemaSnapshot> left = readSchemaSnapshot(connection, dialect.driverModule, historyTable);
  if (!left) return std::move(left).error();
  // Against an empty snapshot whatever remains is Extra. The ignore globs are not applied, so a
  // leftover table matching one still fails the proof.
  outcome.downDifferences = compareSnapshots(SchemaSnapshot{}, *left, downWords());
  // Closed by hand because the destructor discards the status, and a failed drop would go
  // unreported.
  if (Status closed = (*scratch)->close(); !closed) return std::move(closed).error();
  return outcome;
}

}  // namespace kelvoran
