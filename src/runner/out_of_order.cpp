/*
 * Decides what becomes of older files that were never applied, and proves by replay whether
 * running them late changes the schema. filesToApply turns the policy into a run list and touches
 * no database. proveOutOfOrder hands the files to compareRunOrders and turns the differences it
 * gets back into a verdict. That comparison runs the same files twice in one scratch database,
 * emptied in between, and compares a schema snapshot of each pass. Both merges rely on the lists
 * coming in already sorted by version.
 */
#include "runner/out_of_order.h"

#include <algorithm>

#include "base/console.h"
#include "base/interrupt.h"
#include "dialects/mig_interface.h"
#include "dialects/schema_snapshot.h"
#include "runner/file_variables.h"
#include "runner/history_replay.h"
#include "runner/scratch_database.h"
#include "runner/scratch_session.h"

namespace kelvoran {
namespace {

bool byVersion(const RunFile* a, const RunFile* b) { return versionLess(a->id(), b->id()); }

// Version order (expected) against the order they would now run (actual).
const DiffWords& runOrderWords() {
  static const DiffWords words{
      "run now, after the newer migrations, they leave {object}, which version order does not",
      "run now, after the newer migrations, they do not leave {object}, which version order "
      "does",
      "run now, after the newer migrations, they leave {object} {actual}, version order leaves "
      "it {expected}"};
  return words;
}

// Said before the proof of `count` older files starts: it takes a while.
void sayProving(std::size_t count) {
  printStatus(Tag::Info, "Proving that " + std::to_string(count) +
                             " migration file(s) older than the newest applied version can run "
                             "now: replaying the history both ways in a scratch database...");
  // Flushed so that the line is seen before the long replay rather than with its result.
  flushOut();
}

}  // namespace

std::string pathList(const std::vector<const RunFile*>& files) {
  std::string names;
  for (const RunFile* file : files) names += (names.empty() ? "" : ", ") + file->path;
  return names;
}

Result<std::vector<const RunFile*>> filesToApply(OutOfOrderPolicy policy,
                                                 const std::vector<const RunFile*>& pending,
                                                 const std::vector<const RunFile*>& older,
                                                 const std::string& newest) {
  // Without older files the policy makes no difference: even Refuse lets the run go on.
  if (older.empty()) return pending;
  const std::string what = std::to_string(older.size()) +
                           " migration file(s) older than the newest applied version " + newest +
                           " were never applied: " + shown(pathList(older), Stream::Err);
  switch (policy) {
    case OutOfOrderPolicy::Skip:
      logLine("WARNING: " + what +
              "; they stay pending (-outOfOrder=apply applies them, -outOfOrder=verify after "
              "proving the order does not matter)");
      return pending;
    case OutOfOrderPolicy::Refuse:
      return Error::statusLine(shown(what) +
                               " (-outOfOrder=refuse; apply them with -outOfOrder=apply or "
                               "-outOfOrder=verify, or name them: up VERSION). Nothing was run.");
    case OutOfOrderPolicy::Apply:
    case OutOfOrderPolicy::Verify:
      break;
  }
  std::vector<const RunFile*> merged;
  merged.reserve(pending.size() + older.size());
  // With older 3 and pending 6 and 7 the run list is 3, 6, 7. std::merge needs both inputs sorted
  // by byVersion; an unsorted one would give a list out of version order.
  std::merge(pending.begin(), pending.end(), older.begin(), older.end(), std::back_inserter(merged),
             byVersion);
  return merged;
}

Result<std::vector<SchemaDifference>> compareRunOrders(const RunRequest& request, Connection& live,
                                                       const std::vector<const RunFile*>& applied,
                                                       const std::vector<const RunFile*>& older,
                                                       const std::vector<RunFile>& all) {
  const Dialect& dialect = request.database.row();
  // Up sends its own documents as written, putting the variables in on the way: the replay
  // gets copies with them in, of the documents that ask for them.
  std::vector<RunFile> substituted;
  // asSent hands out pointers to elements of this vector, so it must not reallocate. The reserve
  // covers the largest case, in which every file of both lists needs a copy; a further caller of
  // asSent would have to be counted in here.
  substituted.reserve(applied.size() + older.size());
  // Takes the list by value and swaps pointers in it, so the caller's list and documents stay as
  // they were. A file whose Vars is not "true" is passed on as the original.
  const auto asSent =
      [&](std::vector<const RunFile*> files) -> Result<std::vector<const RunFile*>> {
    for (const RunFile*& file : files) {
      if (file->migration.Vars != "true") continue;
      RunFile& copy = substituted.emplace_back(*file);
      if (Status set = putVariablesIn(copy, ReplayedHalves::Up, request.options.variables); !set)
        return std::move(set).error();
      file = &copy;
    }
    return files;
  };
  Result<std::vector<const RunFile*>> sentApplied = asSent(applied);
  if (!sentApplied) return std::move(sentApplied).error();
  Result<std::vector<const RunFile*>> sentOlder = asSent(older);
  if (!sentOlder) return std::move(sentOlder).error();
  std::set<std::string> schemas = schemasMadeBy(all, dialect.syntax);
  // A schema name may itself hold a variable, so the copies with the values put in are searched as
  // well as the documents as written.
  schemas.merge(schemasMadeBy(substituted, dialect.syntax));
  // Comes after the substitution, so a variable without a value fails before a proof is announced.
  sayProving(older.size());

  // Declared before the scratch database and alive until the function returns, so it covers both
  // replays; the signal is asked for after them.
  InterruptGuard interruptible;
  Result<std::unique_ptr<ScratchDatabase>> scratch =
      ScratchDatabase::open(request.database, request.options.scratchDb, live);
  if (!scratch) return std::move(scratch).error();
  if (Status prepared = (*scratch)->prepare(schemas); !prepared) return std::move(prepared).error();

  std::vector<const RunFile*> inVersionOrder;
  std::merge(sentApplied->begin(), sentApplied->end(), sentOlder->begin(), sentOlder->end(),
             std::back_inserter(inVersionOrder), byVersion);
  // With 1, 2 and 5 applied and 3 older, version order is 1, 2, 3, 5 and this list is 1, 2, 5, 3:
  // the older files go behind everything applied.
  std::vector<const RunFile*> asTheyWouldRun = *sentApplied;
  asTheyWouldRun.insert(asTheyWouldRun.end(), sentOlder->begin(), sentOlder->end());

  const auto replayed = [&](const std::vector<const RunFile*>& files) -> Result<SchemaSnapshot> {
    std::vector<std::string> notRun;
    // A new session for each pass, so that no session state carries over from the first order into
    // the second; the connection under it is the same.
    ScratchSession session(dialect, request.database.indexAffixes, (*scratch)->connection(),
                           (*scratch)->otherDatabases());
    if (Status done = replayUp(session, files, notRun); !done) return std::move(done).error();
    return readSchemaSnapshot((*scratch)->connection(), dialect.driverModule,
                              request.database.history.table);
  };
  Result<SchemaSnapshot> expected = replayed(inVersionOrder);
  if (!expected) return std::move(expected).error();
  // Without this the second replay would start on the schema the first one left, and its snapshot
  // would show more than its own order.
  if (Status emptied = (*scratch)->reset(); !emptied) return std::move(emptied).error();
  Result<SchemaSnapshot> actual = replayed(asTheyWouldRun);
  if (!actual) return std::move(actual).error();
  // Asked before the snapshots are compared, so an interrupted run ends as interrupted and not
  // with a verdict on the files.
  if (int signal = interruptSignal()) return interruptedRun(signal);
  // Closed by hand so that a failure here reaches the caller, in place of the comparison.
  if (Status closed = (*scratch)->close(); !closed) return std::move(closed).error();
  // The order of the arguments matters: version order is the expected side and the late run the
  // actual one, as runOrderWords phrases them.
  return compareSnapshots(*expected, *actual, runOrderWords(),
                          {.ignoreColumnOrder = request.options.ignoreColumnOrder});
}

Status proveOutOfOrder(const RunRequest& request, Connection& live,
                       const std::vector<const RunFile*>& applied,
                       const std::vector<const RunFile*>& older, const std::vector<RunFile>& all) {
  Result<std::vector<SchemaDifference>> differences =
      compareRunOrders(request, live, applied, older, all);
  if (!differences) return std::move(differences).error();
  // An empty list is the proof; an error during the replay has returned above, so it can't pass
  // for one.
  if (differences->empty()) {
    printStatus(Tag::Info, "Both orders give the same schema: applying them out of order.");
    return {};
  }
  // Printed before the error is returned, whose text counts these lines as "above".
  for (const SchemaDifference& difference : *differences) printLine(shown(difference.text));
  return Error::statusLine(
      shown(pathList(older)) +
      ": run after the newer migrations they give another schema than "
      "in version order (" +
      std::to_string(differences->size()) +
      " difference(s) above), -outOfOrder=verify refuses them. Nothing was run.");
}

}  // namespace kelvoran
