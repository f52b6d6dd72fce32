#include "runner/migrate_up_down.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <future>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/console.h"
#include "base/seconds.h"
#include "base/text.h"
#include "migration/document_checks.h"
#include "runner/applied_checksums.h"
#include "runner/failure_report.h"
#include "runner/file_variables.h"
#include "runner/mark.h"
#include "runner/one_file_per_version.h"
#include "runner/out_of_order.h"
#include "runner/pending.h"
#include "runner/read_files.h"
#include "runner/repeatables.h"
#include "runner/revert_plan.h"
#include "runner/run_events.h"
#include "runner/squashed_history.h"

namespace kelvoran {
namespace {

const Error kFailed = Error::reported(kExitFailure);

bool isRedo(const RunRequest& request) { return request.command == Command::Redo; }

// -singleTransaction applies to the up command only; down and redo keep one per migration.
bool singleTransaction(const RunRequest& request, Direction direction) {
  return direction == Direction::Up && !isRedo(request) && request.options.singleTransaction;
}

using OpenedBackend = Result<std::unique_ptr<MigInterface>>;

// What the second thread of a plain up made ready: the backend, and the run lock with the
// history read when no other run held the lock.
struct Opened {
  OpenedBackend db;
  std::unique_ptr<RunLock> lock;
};

// The connection of a plain up, opened on a second thread while the files are read and
// decoded: the waits overlap. The lock is only tried there, and the history read only under
// it, so nothing is printed there; a lock held by another run is waited for as usual. Not
// while waiting for a server to start, which prints; not on a Galera cluster, whose lock is a
// lease row written.
class BackgroundOpen {
 public:
  BackgroundOpen(const DatabaseSettings& database, bool wanted) {
    const bool waits = database.limits.wait > 0;
    if (wanted && !waits) {
      opening_ = std::async(std::launch::async, [&database] {
        Opened opened{setDB(database), nullptr};
        if (opened.db && !(*opened.db)->Role().galera) {
          if (Result<std::unique_ptr<RunLock>> locked = (*opened.db)->LockRun(0)) {
            opened.lock = std::move(*locked);
            (*opened.db)->PrefetchHistory();
          }
        }
        return opened;
      });
    }
  }
  // What was opened here once, or nullopt when nothing was.
  std::optional<Opened> take() {
    if (!opening_.valid()) return std::nullopt;
    return opening_.get();
  }

 private:
  std::future<Opened> opening_;
};

// The run's backend, opened on first need (or taken from `opening`) with the run lock taken
// before anything reads the history.
// A migration an earlier run began outside a transaction and never finished may be partly in
// place: nothing runs until mark settles it.
Result<MigInterface*> noneUnfinished(MigInterface& db) {
  Result<std::optional<UnfinishedMigration>> left = db.Unfinished();
  if (!left) return Error::logged(statusLine(Tag::Error, left.error().message));
  if (*left) return Error::logged(statusLine(Tag::Error, unfinishedRefusal(**left)));
  return &db;
}

Result<MigInterface*> runBackend(const RunRequest& request, RunContext& run,
                                 BackgroundOpen* opening = nullptr) {
  std::optional<Opened> opened = opening != nullptr ? opening->take() : std::nullopt;
  if (run.db) return run.db.get();
  if (!opened) {
    Result<OpenedRun> locked = openRun(request.database, DatabaseUse::Locked);
    if (!locked) return std::move(locked).error();
    run.db = std::move(locked->db);
    run.lock = std::move(locked->lock);
    return noneUnfinished(*run.db);
  }
  if (!opened->db) return std::move(opened->db).error();
  std::unique_ptr<RunLock> lock = std::move(opened->lock);
  if (!lock) {
    Result<std::unique_ptr<RunLock>> locked = takeRunLock(request.database, **opened->db);
    if (!locked) return std::move(locked).error();
    lock = std::move(*locked);
  }
  run.db = std::move(*opened->db);
  run.lock = std::move(lock);
  return noneUnfinished(*run.db);
}

const UpDown& halfFor(const RunFile& file, Direction direction) {
  return direction == Direction::Up ? file.migration.Up : file.migration.Down;
}

// The half as it is sent: with its variables in when the document asks for them. The document
// itself stays as written, so the checksum recorded is of the file, whatever the values.
Result<const UpDown*> halfToSend(const RunRequest& request, const RunFile& file,
                                 Direction direction, std::optional<UpDown>& substituted) {
  const UpDown& half = halfFor(file, direction);
  if (file.migration.Vars != "true") return &half;
  Result<std::string> sql = sqlWithVariables(file, half, request.options.variables);
  if (!sql) return std::move(sql).error();
  substituted = half;
  substituted->Sql = std::move(*sql);
  return &*substituted;
}

// Before anything is sent: every variable the files use has a value, and the secret-named
// ones are masked in all that is printed from now on.
Status variablesSet(const RunRequest& request, const std::vector<const RunFile*>& files,
                    Direction direction) {
  for (const RunFile* file : files) {
    if (file->migration.Vars != "true") continue;
    Result<std::string> checked =
        sqlWithVariables(*file, halfFor(*file, direction), request.options.variables);
    if (!checked) return std::move(checked).error();
  }
  return {};
}

// When the migration under way started, for its event's "ms".
std::chrono::steady_clock::time_point gMigrationStarted;

// The "migration" event of a file that ran (failure null) or was refused; `statements` as
// plan counts them.
void emitMigration(const RunFile& file, Direction direction, std::size_t statements,
                   const StatementFailure* failure) {
  if (!eventsWanted()) return;
  RunEvent event = {{"file", file.path},
                    {"version", file.id()},
                    {"direction", direction == Direction::Up ? "up" : "down"}};
  // A repeatable's "version" is its name.
  if (file.repeatable()) event["repeatable"] = true;
  if (failure == nullptr) {
    event["outcome"] = direction == Direction::Up ? "applied" : "reverted";
  } else {
    event["outcome"] = "failed";
    event["effect"] = std::string(effectWord(failure->effect));
    event["statement"] = failure->statement;
    event["error"] = failure->error;
  }
  event["statements"] = statements;
  event["ms"] = millisecondsSince(gMigrationStarted);
  emitEvent("migration", std::move(event));
}

// The lines of the run, unless it was given others.
MigrationLines& linesOf(RunContext& run) {
  static MigrationLines printed;
  return run.lines != nullptr ? *run.lines : printed;
}

// Why a file cannot be run, in the run's own lines: an unreadable file's system error as it is,
// any other problem as an ERROR line naming the file.
Error unusable(const std::string& path, const FileProblem& problem) {
  if (problem.kind == FileProblem::Kind::Unreadable) {
    printLine(shown(problem.reason));
    return kFailed;
  }
  return Error::statusLine("cannot use migration file \"" + shown(path) + "\": " + problem.reason);
}

// The files read, each checked, in version order; a file that cannot be used, or two files of
// one version, stop the run before anything is sent.
Result<std::vector<RunFile>> inVersionOrder(ReadFiles read,
                                            std::vector<std::string>* checksums = nullptr) {
  for (std::size_t i = 0; i < read.files.size(); ++i) {
    const FileFindings& found = read.findings[i];
    if (found.problem) return unusable(read.files[i].path, *found.problem);
    if (!found.unknownKeys.empty())
      reportUnknownKeys(read.files[i].path, found.unknownKeys, migrationFieldNames());
  }
  const auto byVersion = [](const RunFile& a, const RunFile& b) {
    return versionLess(a.id(), b.id());
  };
  std::vector<RunFile> files;
  // Mostly in version order already, as their names are: then the documents (large records)
  // are taken as they are; else sorted by index, so that each is moved once.
  if (std::is_sorted(read.files.begin(), read.files.end(), byVersion)) {
    files = std::move(read.files);
    if (checksums != nullptr) {
      checksums->reserve(files.size());
      for (FileFindings& found : read.findings) checksums->push_back(std::move(found.checksum));
    }
  } else {
    std::vector<std::size_t> order(read.files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return byVersion(read.files[a], read.files[b]);
    });
    files.reserve(order.size());
    if (checksums != nullptr) checksums->reserve(order.size());
    for (std::size_t i : order) {
      files.push_back(std::move(read.files[i]));
      if (checksums != nullptr) checksums->push_back(std::move(read.findings[i].checksum));
    }
  }
  std::vector<const RunFile*> usable;
  usable.reserve(files.size());
  for (const RunFile& file : files) usable.push_back(&file);
  if (Status one = oneFilePerVersion(std::move(usable)); !one) return std::move(one).error();
  return files;
}

// Every file read once, then as inVersionOrder.
Result<std::vector<RunFile>> loadAll(const RunRequest& request,
                                     const std::vector<std::string>& paths,
                                     std::vector<std::string>* checksums = nullptr) {
  return inVersionOrder(readRunFiles(request.files, request.database.row().syntax, paths),
                        checksums);
}

// An error that stopped a migration before anything was sent, with the file's name in front.
Error inFile(const std::string& path, Error error) {
  error.message = shown(path, Stream::Err) + ": " + error.message;
  return error;
}

// One migration with its RUNNING and SUCCESS lines.
Status runOne(const RunRequest& request, RunContext& run, const RunFile& file,
              Direction direction) {
  MigInterface& db = *run.db;
  linesOf(run).running(file);
  std::optional<UpDown> substituted;
  Result<const UpDown*> half = halfToSend(request, file, direction, substituted);
  if (!half) return std::move(half).error();
  ProcessResult processed = db.ProcessNow(file.migration, **half, direction);
  if (!processed) return inFile(file.path, std::move(processed).error());
  if (const std::optional<StatementFailure>& failure = *processed) {
    reportFailure(request.database, file.path, *failure, 0);
    emitMigration(file, direction, db.StatementsOfLastMigration(), &*failure);
    return kFailed;
  }
  linesOf(run).succeeded(file, direction, db.StatementsOfLastMigration());
  return {};
}

// -singleTransaction: the files in one transaction, committed after the last. Refused before
// anything is sent when one of them has to run outside a transaction.
Status runInOneTransaction(const RunRequest& request, RunContext& run,
                           const std::vector<const RunFile*>& files) {
  MigInterface& db = *run.db;
  for (const RunFile* file : files) {
    std::string reason = db.OutsideTransactionReason(file->migration, file->migration.Up);
    if (reason.empty()) continue;
    // Alone it is no part of a larger transaction: it runs as it must, on its own.
    if (files.size() == 1) return runOne(request, run, *file, Direction::Up);
    return Error::statusLine("-singleTransaction: " + file->path +
                             " must run outside a transaction (" + reason +
                             "); apply it on its own first (up " + file->id() +
                             "), or run with -singleTransaction=false. Nothing was run.");
  }
  printStatus(Tag::Info,
              "Applying " + counted(files.size(), "migration") + " in a single transaction.");
  Result<std::unique_ptr<RunTransaction>> transaction = db.BeginRunTransaction();
  if (!transaction) return std::move(transaction).error();
  for (const RunFile* file : files) {
    linesOf(run).running(*file);
    std::optional<UpDown> substituted;
    Result<const UpDown*> half = halfToSend(request, *file, Direction::Up, substituted);
    if (!half) return std::move(half).error();
    ProcessResult processed = db.ProcessNow(file->migration, **half, Direction::Up);
    if (!processed) {
      transaction->reset();
      logLine(statusLine(Tag::Error, "the whole run was rolled back: none of its " +
                                         counted(files.size(), "migration") +
                                         " is applied or recorded."));
      return inFile(file->path, std::move(processed).error());
    }
    if (const std::optional<StatementFailure>& failure = *processed) {
      transaction->reset();
      reportFailure(request.database, file->path, *failure, files.size());
      emitMigration(*file, Direction::Up, db.StatementsOfLastMigration(), &*failure);
      return kFailed;
    }
    linesOf(run).succeeded(*file, Direction::Up, db.StatementsOfLastMigration());
  }
  if (auto failure = (*transaction)->Commit()) {
    transaction->reset();
    reportFailure(request.database, "the run's transaction", *failure, files.size());
    return kFailed;
  }
  return {};
}

// Dashes are dropped, so "-2" and "2-" count two; the rest must be a 32-bit decimal number.
// The error is the parser's own words.
Result<int32_t> parseReverseCount(const std::string& word) {
  std::string digits;
  for (char ch : word) {
    if (ch != '-') digits.push_back(ch);
  }
  std::string_view text = digits;
  if (text.starts_with('+')) text.remove_prefix(1);
  int32_t count = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (failure == std::errc::result_out_of_range) {
    return Error::logged("parsing \"" + digits + "\": value out of range");
  }
  if (text.empty() || failure != std::errc() || end != text.data() + text.size()) {
    return Error::logged("parsing \"" + digits + "\": invalid syntax");
  }
  return count;
}

std::vector<const std::string*> versionsOf(const std::vector<RunFile>& files) {
  std::vector<const std::string*> versions;
  versions.reserve(files.size());
  for (const RunFile& file : files) versions.push_back(&file.id());
  return versions;
}

// An applied file edited afterwards no longer says what the database holds; the run goes on,
// since what is pending does not depend on the edit.
void warnChanged(const std::vector<const RunFile*>& changed) {
  std::string names;
  for (const RunFile* file : changed) names += (names.empty() ? "" : ", ") + file->path;
  logLine("WARNING: " + std::to_string(changed.size()) +
          " applied migration file(s) changed since they were applied: " + names +
          " (kelvoran check names them; put a change in a new migration, or after a "
          "deliberate edit re-stamp it: mark checksum VERSION...)");
}

// The repeatables among the files read, taken out with their checksums. In version order they
// come last: their ids are names, and names sort after every version.
std::vector<RunFile> takeRepeatables(std::vector<RunFile>& files,
                                     std::vector<std::string>& checksums,
                                     std::vector<std::string>& repeatableChecksums) {
  std::size_t versioned = files.size();
  while (versioned > 0 && files[versioned - 1].repeatable()) --versioned;
  std::vector<RunFile> repeatables(std::make_move_iterator(files.begin() + versioned),
                                   std::make_move_iterator(files.end()));
  repeatableChecksums.assign(std::make_move_iterator(checksums.begin() + versioned),
                             std::make_move_iterator(checksums.end()));
  files.resize(versioned);
  checksums.resize(versioned);
  return repeatables;
}

// The repeatables up applies after the versioned files, in their order: the ones changed or
// new since last applied, and the ones after them. An "after" that names no repeatable, or a
// cycle, is an error before anything is sent.
Result<std::vector<const RunFile*>> repeatablesDue(const std::vector<RunFile>& repeatables,
                                                   const std::vector<std::string>& checksums,
                                                   const StoredChecksums& stored) {
  const std::vector<const RunFile*> all = pointersTo(repeatables);
  Result<std::vector<std::size_t>> order = repeatableOrder(all);
  if (!order) return std::move(order).error();
  std::vector<RepeatableState> states;
  states.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    states.push_back(repeatableState(*all[i], checksums[i], stored));
  std::vector<const RunFile*> due;
  for (std::size_t i : repeatablesToApply(all, *order, states)) due.push_back(all[i]);
  return due;
}

// Applies the pending files in file order, then the repeatables that changed; the files a
// plain up leaves alone are named.
Status runPlainUp(const RunRequest& request, RunContext& run, const std::vector<std::string>& paths,
                  BackgroundOpen& opening) {
  std::vector<std::string> checksums;  // of each file, in the order of the files
  Result<std::vector<RunFile>> loaded = loadAll(request, paths, &checksums);
  // A file that cannot be used stops the run first, as if nothing had connected.
  if (!loaded) return std::move(loaded).error();
  std::vector<std::string> repeatableChecksums;
  const std::vector<RunFile> repeatables = takeRepeatables(*loaded, checksums, repeatableChecksums);
  const std::vector<RunFile>& files = *loaded;
  Result<MigInterface*> db = runBackend(request, run, &opening);
  if (!db) return std::move(db).error();
  Result<const VersionSet*> read = (*db)->RecordedVersions();
  if (!read) return std::move(read).error();
  VersionSet seen;
  Result<const VersionSet*> recorded = historySeenBy(squashesAmong(files), **read, seen);
  if (!recorded) return std::move(recorded).error();
  Result<const StoredChecksums*> stored = (*db)->Checksums();
  if (!stored) return std::move(stored).error();

  const OutOfOrderPolicy policy = request.options.outOfOrder;
  std::string newest = (*recorded)->empty() ? std::string() : *(*recorded)->rbegin();
  std::vector<const RunFile*> pending;
  std::vector<const RunFile*> older;
  std::vector<const RunFile*> applied;
  std::vector<const RunFile*> changed;
  const std::vector<PendingState> states = pendingStates(versionsOf(files), **recorded);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (states[i].state == FileState::Pending) {
      pending.push_back(&files[i]);
    } else if (states[i].state != FileState::Applied) {
      older.push_back(&files[i]);
    } else {
      applied.push_back(&files[i]);
      Result<bool> edited = changedSinceApplied(files[i].migration, checksums[i], **stored);
      if (!edited) return std::move(edited).error();
      if (*edited) changed.push_back(&files[i]);
    }
  }
  if (!changed.empty()) warnChanged(changed);

  const std::string newestApplied = newest;
  if (!pending.empty()) newest = pending.back()->id();
  Result<std::vector<const RunFile*>> toRun = filesToApply(policy, pending, older, newestApplied);
  if (!toRun) return std::move(toRun).error();
  const bool outOfOrder = !older.empty() && toRun->size() > pending.size();
  if (outOfOrder && policy == OutOfOrderPolicy::Verify) {
    Connection* live = (*db)->Session();
    if (live == nullptr) {
      return Error::statusLine("-outOfOrder=verify needs a connection to the database: " +
                               pathList(older) + " not applied. Nothing was run.");
    }
    if (Status proven = proveOutOfOrder(request, *live, applied, older, files); !proven)
      return proven;
  }
  Result<std::vector<const RunFile*>> again =
      repeatablesDue(repeatables, repeatableChecksums, **stored);
  if (!again) return std::move(again).error();
  if (Status set = variablesSet(request, *toRun, Direction::Up); !set) return set;
  if (Status set = variablesSet(request, *again, Direction::Up); !set) return set;
  // Said before each one runs, so the log shows which of them ran out of order.
  const auto sayOutOfOrder = [&](const RunFile& file) {
    if (outOfOrder && !file.repeatable() && !versionLess(newestApplied, file.id()))
      printStatus(Tag::Info, shown(file.path) +
                                 " is out of order: older than the newest applied version " +
                                 newestApplied + ".");
  };

  const bool nothingToRun = toRun->empty() && again->empty();
  // The repeatables last, inside the run's one transaction when there is one.
  toRun->insert(toRun->end(), again->begin(), again->end());
  linesOf(run).willRun(*toRun, Direction::Up, singleTransaction(request, Direction::Up));
  if (singleTransaction(request, Direction::Up) && !toRun->empty()) {
    for (const RunFile* file : *toRun) sayOutOfOrder(*file);
    if (Status done = runInOneTransaction(request, run, *toRun); !done) return done;
  } else {
    for (const RunFile* file : *toRun) {
      sayOutOfOrder(*file);
      if (Status done = runOne(request, run, *file, Direction::Up); !done) return done;
    }
  }
  if (older.empty() || outOfOrder) {
    if (nothingToRun)
      printStatus(Tag::Info, "Nothing to migrate: every migration file is applied.");
    return {};
  }
  printStatus(Tag::Info, std::to_string(older.size()) +
                             " migration file(s) older than the newest applied version " + newest +
                             " were never applied: " + pathList(older) +
                             " (name them to apply: up VERSION)");
  return {};
}

// Named files in version order; a recorded one is reported and left alone.
Status runForcedUp(const RunRequest& request, RunContext& run, const std::vector<RunFile>& files,
                   bool single) {
  MigInterface& db = *run.db;
  if (files.empty()) printStatus(Tag::Info, "Nothing to migrate: nothing was reverted.");
  Result<const VersionSet*> read = db.RecordedVersions();
  if (!read) return std::move(read).error();
  VersionSet seen;
  Result<const VersionSet*> recorded = historySeenBy(squashesAmong(files), **read, seen);
  if (!recorded) return std::move(recorded).error();
  if (Status set = variablesSet(request, pointersTo(files), Direction::Up); !set) return set;
  std::vector<const RunFile*> pending;
  for (const RunFile& file : files) {
    if ((*recorded)->contains(file.id())) {
      printLine(file.id() + " -> Its already executed.");
    } else if (single) {
      pending.push_back(&file);
    } else if (Status done = runOne(request, run, file, Direction::Up); !done) {
      return done;
    }
  }
  if (!pending.empty()) return runInOneTransaction(request, run, pending);
  return {};
}

// Reverts the `count` newest recorded migrations, newest first, or none when one of them
// cannot be reverted. A file never applied is never reverted: its down half could drop what
// that migration never created.
Status runDown(const RunRequest& request, RunContext& run,
               const std::vector<std::string>& descending, int32_t count,
               std::vector<RunFile>& reverted) {
  if (count == 0) {
    printStatus(Tag::Info, "Nothing to revert: the count is 0.");
    return {};
  }
  // Every file is read, once: of two files of one version, which one the history means cannot
  // be told, whichever of them would be reverted.
  ReadFiles read = readRunFiles(request.files, request.database.row().syntax, descending, false);
  if (Status one = oneFilePerVersion(read); !one) return one;
  std::unordered_map<std::string_view, std::size_t> byPath;
  for (std::size_t i = 0; i < descending.size(); ++i) byPath.emplace(descending[i], i);
  Result<MigInterface*> db = runBackend(request, run);
  if (!db) return std::move(db).error();
  Result<const VersionSet*> history = (*db)->RecordedVersions();
  if (!history) return std::move(history).error();
  VersionSet seen;
  Result<const VersionSet*> recorded = historySeenBy(squashesAmong(read.files), **history, seen);
  if (!recorded) return std::move(recorded).error();

  Result<std::vector<RunFile>> files =
      filesToRevert(request, descending, **recorded, static_cast<std::uint32_t>(count),
                    [&](const std::string& path) -> Result<RunFile> {
                      const std::size_t i = byPath.at(path);
                      const FileFindings& found = read.findings[i];
                      if (found.problem) return unusable(path, *found.problem);
                      if (!found.unknownKeys.empty())
                        reportUnknownKeys(path, found.unknownKeys, migrationFieldNames());
                      return std::move(read.files[i]);
                    });
  if (!files) return std::move(files).error();
  reverted = std::move(*files);
  if (Status set = variablesSet(request, pointersTo(reverted), Direction::Down); !set) return set;
  if (reverted.empty())
    printStatus(Tag::Info, "Nothing to revert: no applied migration has a file.");
  linesOf(run).willRun(pointersTo(reverted), Direction::Down, false);
  for (const RunFile& file : reverted) {
    if (Status done = runOne(request, run, file, Direction::Down); !done) return done;
  }
  return {};
}

// up V... and redo V...: the named files in version order. Redo's down pass reverts only the
// smallest and hands every named file to its up pass.
Status runNamed(const RunRequest& request, RunContext& run, Direction direction,
                const std::vector<std::string>& versionWords,
                const std::vector<std::string>& discovered) {
  const bool redo = isRedo(request);
  Result<std::vector<std::string>> found = checkMigrationFilesExists(request.files, versionWords);
  if (!found) {
    printStatus(Tag::Error, redo ? "Version number of the file mentioned is wrong."
                                 : "Any one of the version number of the file mentioned is wrong.");
    return std::move(found).error();
  }
  // The whole directory is read, once: a named file may share its version with one not named.
  // The named files are taken from it; a path outside it is read on its own.
  ReadFiles directory =
      readRunFiles(request.files, request.database.row().syntax, discovered, false);
  if (Status one = oneFilePerVersion(directory); !one) return one;
  std::unordered_map<std::string_view, std::size_t> byPath;
  for (std::size_t i = 0; i < discovered.size(); ++i) byPath.emplace(discovered[i], i);
  ReadFiles named;
  for (const std::string& path : *found) {
    if (auto at = byPath.find(path); at != byPath.end()) {
      named.files.push_back(std::move(directory.files[at->second]));
      named.findings.push_back(std::move(directory.findings[at->second]));
      continue;
    }
    ReadFiles alone = readRunFiles(request.files, request.database.row().syntax, {path}, false);
    named.files.push_back(std::move(alone.files.front()));
    named.findings.push_back(std::move(alone.findings.front()));
  }
  Result<std::vector<RunFile>> loaded = inVersionOrder(std::move(named));
  if (!loaded) return std::move(loaded).error();
  std::vector<RunFile>& files = *loaded;
  Result<MigInterface*> db = runBackend(request, run);
  if (!db) return std::move(db).error();
  if (direction == Direction::Up) {
    return runForcedUp(request, run, files, singleTransaction(request, direction));
  }
  const RunFile& smallest = files.front();
  Result<const VersionSet*> read = (*db)->RecordedVersions();
  if (!read) return std::move(read).error();
  VersionSet seen;
  Result<const VersionSet*> recorded = historySeenBy(squashesAmong(files), **read, seen);
  if (!recorded) return std::move(recorded).error();
  if ((*recorded)->contains(smallest.id())) {
    if (!request.options.allowEmptyDown &&
        downLeavesChange(smallest.migration, request.database.row().syntax))
      return emptyDownHalf(smallest);
    if (Status set = variablesSet(request, {&smallest}, Direction::Down); !set) return set;
    if (Status done = runOne(request, run, smallest, Direction::Down); !done) return done;
  } else {
    printStatus(Tag::Info, "Nothing to revert: " + smallest.id() + " is not applied.");
  }
  run.redoFiles = std::move(files);
  return {};
}

}  // namespace

void MigrationLines::running(const RunFile& file) {
  gMigrationStarted = std::chrono::steady_clock::now();
  print(statusLine(Tag::Running, shown(file.path)) + " - ");
  flushOut();
}

void MigrationLines::willRun(const std::vector<const RunFile*>&, Direction, bool) {}

void MigrationLines::succeeded(const RunFile& file, Direction direction, std::size_t statements) {
  printStatus(Tag::Success, shown(file.path) +
                                (direction == Direction::Up ? " Migrated UP." : " Migrated DOWN."));
  flushOut();
  emitMigration(file, direction, statements, nullptr);
}

Status migrateUpDown(const RunRequest& request, RunContext& run, Direction direction) {
  const Dialect& dialect = request.database.row();
  // A backend given beforehand (plan's) needs no database named.
  if (!run.db) {
    if (Status named = databaseNamed(request.database); !named) return named;
  }
  if (singleTransaction(request, direction) && !dialect.transactionalDdl) {
    return Error::statusLine(
        "-singleTransaction needs a database whose schema changes roll back "
        "(PostgreSQL or SQLite): " +
        std::string(dialect.name) + " commits each one at once. Nothing was run.");
  }

  const bool redo = isRedo(request);
  printStatus(Tag::Info, "Reading migration files...");
  if (redo && direction == Direction::Up && run.redoFiles) {
    std::vector<RunFile> files = std::move(*run.redoFiles);
    run.redoFiles.reset();
    Result<MigInterface*> db = runBackend(request, run);
    if (!db) return std::move(db).error();
    return runForcedUp(request, run, files, false);
  }

  const auto& words = request.words;
  const bool named = words.size() >= 2 && !words[1].empty();
  Result<std::vector<std::string>> found = migrationFiles(request.files, direction);
  if (!found) return std::move(found).error();
  const std::vector<std::string>& discovered = *found;
  if (discovered.empty()) {
    printLine("No migration files present.");
    return {};
  }
  // After the listing, so that a run with nothing to do never connects.
  BackgroundOpen opening(request.database,
                         direction == Direction::Up && !redo && !named && !run.db);

  if (named && (redo || direction == Direction::Up)) {
    return runNamed(request, run, direction,
                    std::vector<std::string>(words.begin() + 1, words.end()), discovered);
  }

  if (direction == Direction::Up) return runPlainUp(request, run, discovered, opening);

  int32_t count = 1;
  if (named) {
    Result<int32_t> parsed = parseReverseCount(words[1]);
    if (!parsed) {
      logLine(statusLine(Tag::Error, "Wrong count to be reversed, only integer values accepted."));
      return std::move(parsed).error();
    }
    count = *parsed;
  }
  std::vector<RunFile> reverted;
  Status done = runDown(request, run, discovered, count, reverted);
  if (redo && done) run.redoFiles = std::move(reverted);
  return done;
}

}  // namespace kelvoran
