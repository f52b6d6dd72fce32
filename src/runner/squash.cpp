/*
 * Replaces the migrations from the oldest up to a chosen version with one file that makes the same
 * schema. squashMigrations() reads and orders the files, replays the chosen ones in a scratch
 * database, and renders the schema found there as the new file's up and down SQL. That document
 * then has to pass a proof against the snapshot of the first replay. The migration files are
 * touched last: the old ones are moved to a folder, the new one is written, and a failed write
 * moves them back.
 */
#include "runner/squash.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/console.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/text.h"
#include "dialects/connect.h"
#include "dialects/schema_dump.h"
#include "dialects/schema_snapshot.h"
#include "migration/version.h"
#include "migration/write_to_file.h"
#include "runner/history_replay.h"
#include "runner/migrate_up_down.h"
#include "runner/one_file_per_version.h"
#include "runner/read_files.h"
#include "runner/run_events.h"
#include "runner/schema_proof.h"
#include "runner/scratch_database.h"
#include "runner/scratch_session.h"
#include "runner/squashed_history.h"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

// Starts with a space because it is added after the full stop of a message.
const char* const kNothing = " Nothing was written or moved.";

struct ReadHistory {
  std::vector<RunFile> files;          // in version order
  std::vector<std::string> checksums;  // of each file, index for index
};

// Every versioned migration file, read once, each usable, one per version, in version order.
// Repeatables are no part of a history to squash: up keeps applying them as they are.
Result<ReadHistory> readHistoryFiles(const RunRequest& request) {
  Result<std::vector<std::string>> paths = migrationFiles(request.files, Direction::Up);
  if (!paths) return std::move(paths).error();
  ReadFiles read = readRunFiles(request.files, request.database.row().syntax, *paths);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < read.files.size(); ++i) {
    // A problem in one file stops the squash even if that file is a repeatable or newer than
    // -upTo, since neither has been sorted out yet.
    if (const auto& problem = read.findings[i].problem) {
      return Error::statusLine("cannot use migration file \"" + shown(read.files[i].path) +
                               "\": " + problem->reason + "." + kNothing);
    }
    if (!read.files[i].repeatable()) order.push_back(i);
  }
  // Indexes are sorted and not the files, because read.files and read.findings belong together by
  // index, and both are moved from below.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return versionLess(read.files[a].id(), read.files[b].id());
  });
  ReadHistory history;
  for (std::size_t i : order) {
    history.files.push_back(std::move(read.files[i]));
    history.checksums.push_back(std::move(read.findings[i].checksum));
  }
  // The pointers are taken once history.files is full, as push_back could move its elements.
  std::vector<const RunFile*> all;
  for (const RunFile& file : history.files) all.push_back(&file);
  if (Status one = oneFilePerVersion(std::move(all)); !one) return std::move(one).error();
  return history;
}

// What the squash lists: each file it replaces with its checksum, and before a squash among
// them the files that one replaced, so a database that applied any of them is known.
std::vector<ReplacedFile> replacedList(const ReadHistory& history, std::size_t count) {
  std::vector<ReplacedFile> replaced;
  for (std::size_t i = 0; i < count; ++i) {
    const RunFile& file = history.files[i];
    // A squash has the version of the newest file it replaced, so a version can be listed twice:
    // squash 3 of the files 1, 2 and 3, followed by file 4, gives 1, 2, 3, 3, 4 before equal
    // neighbours are dropped. The older entry is added first, and the stable sort keeps it first.
    for (const ReplacedFile& earlier : file.migration.Replaces) replaced.push_back(earlier);
    replaced.push_back({file.id(), history.checksums[i]});
  }
  std::stable_sort(replaced.begin(), replaced.end(),
                   [](const ReplacedFile& a, const ReplacedFile& b) {
                     return versionLess(a.Version, b.Version);
                   });
  replaced.erase(std::unique(replaced.begin(), replaced.end()), replaced.end());
  return replaced;
}

// A file the squash cannot stand for: its replay would not be what a database ran.
std::string cannotStandFor(const RunFile& file) {
  // The setting is text, and just "true" counts. An empty return means that the file raises no
  // objection.
  if (file.migration.Vars == "true") {
    return file.path +
           " takes variables (\"vars\": \"true\"): what it made depends on values a squash "
           "cannot know";
  }
  return {};
}

// Moves the replaced files into `folder`; on a failure the ones moved go back.
Status moveReplaced(const std::vector<const RunFile*>& files, const std::string& folder) {
  std::error_code error;
  // A file already there could be overwritten by a rename to the same name; an empty folder is
  // accepted.
  if (fs::exists(folder, error) && !fs::is_empty(folder, error)) {
    return Error::statusLine(quoteText(folder) + " exists already and is not empty." + kNothing);
  }
  fs::create_directories(folder, error);
  if (error) {
    return Error::statusLine("cannot make the folder " + quoteText(folder) + ": " +
                             error.message() + "." + kNothing);
  }
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const RunFile* file : files) {
    const fs::path from = file->path;
    const fs::path to = fs::path(folder) / from.filename();
    fs::rename(from, to, error);
    if (error) {
      // Copied before the loop, which reuses error for the renames back.
      const std::string reason = error.message();
      for (const auto& [back, away] : moved) fs::rename(away, back, error);
      return Error::statusLine("cannot move " + quoteText(file->path) + " to " + quoteText(folder) +
                               ": " + reason + "." + kNothing);
    }
    moved.emplace_back(from, to);
  }
  return {};
}

// Undoes a finished moveReplaced(), finding each file by its name in the folder. Errors are
// ignored, as the caller already has one to return, and fs::remove() takes the folder away only
// when it is empty.
void moveBack(const std::vector<const RunFile*>& files, const std::string& folder) {
  std::error_code error;
  for (const RunFile* file : files) {
    const fs::path from = file->path;
    fs::rename(fs::path(folder) / from.filename(), from, error);
  }
  fs::remove(folder, error);
}

}  // namespace

Status squashMigrations(const RunRequest& request, const SquashRequest& squash) {
  const DatabaseSettings& database = request.database;
  if (Status named = databaseNamed(database); !named) return named;
  if (squash.upTo.empty() || !isValidVersion(squash.upTo)) {
    return Error::statusLine(
        "squash needs -upTo=VERSION, the newest version it replaces (1 to 15 "
        "digits, not all zero)",
        kExitUsage);
  }
  Result<ReadHistory> read = readHistoryFiles(request);
  if (!read) return std::move(read).error();
  ReadHistory& history = *read;
  // The files are sorted, so the index of the first one newer than -upTo is the number to replace.
  // With 1, 2, 3, 5 and -upTo=3 the count is 3, and the last file counted is 3 itself; with
  // -upTo=4 the count is 3 too, but that file is not 4 and the squash is refused.
  const std::size_t count = static_cast<std::size_t>(
      std::find_if(history.files.begin(), history.files.end(),
                   [&](const RunFile& file) { return versionLess(squash.upTo, file.id()); }) -
      history.files.begin());
  if (count == 0 || history.files[count - 1].id() != squash.upTo) {
    return Error::statusLine("no migration file has the version " + squash.upTo +
                             ": -upTo names the newest file the squash replaces." + kNothing);
  }
  if (count < 2) {
    return Error::statusLine(history.files[0].path + " is the only migration up to " + squash.upTo +
                             ": there is nothing to squash." + kNothing);
  }
  // Points into history.files, which must not change from here on: the replay and the moves both
  // use these pointers.
  std::vector<const RunFile*> replaced;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::string why = cannotStandFor(history.files[i]); !why.empty()) {
      return Error::statusLine("squash: " + shown(why) + "." + kNothing);
    }
    replaced.push_back(&history.files[i]);
  }
  const std::string target = request.files.fileName(squash.upTo);
  const std::string folder = squashedFolder(request.files, squash.upTo);

  const Dialect& dialect = database.row();
  const std::string& historyTable = database.history.table;
  // Without a server the database is a file, and a missing one is reported by name before
  // connecting.
  if (!dialect.hasServer && !pathExists(database.connection.database)) {
    return Error::logged("database file \"" + database.connection.database + "\" does not exist");
  }
  OpenedConnection opened = connectDatabase(database, Access::ReadOnly);
  if (!opened) return std::move(opened).error();
  Connection& live = **opened;

  // The schema the history makes at the version, from its own files: never the live
  // database, which may be ahead of it or drifted.
  Migration document;
  // Both outlive the block below, which closes its scratch database before the proof is given the
  // same -scratchDb option.
  SchemaSnapshot expected;
  {
    InterruptGuard interruptible;
    Result<std::unique_ptr<ScratchDatabase>> scratch =
        ScratchDatabase::open(database, request.options.scratchDb, live);
    if (!scratch) return std::move(scratch).error();
    printStatus(Tag::Info, "Replaying " + std::to_string(count) + " migration(s) up to " +
                               squash.upTo + " in the scratch database " + (*scratch)->name() +
                               "...");
    flushOut();
    std::vector<std::string> notRun;
    // The dump is read while the session lives, the snapshot after its destructor, which rolls
    // back a transaction still open; so the snapshot needs a replay that was committed.
    Result<SchemaDump> dump = [&]() -> Result<SchemaDump> {
      ScratchSession session(dialect, database.indexAffixes, (*scratch)->connection(),
                             (*scratch)->otherDatabases());
      if (Status replayed = replayUp(session, replaced, notRun); !replayed)
        return std::move(replayed).error();
      return readSchemaDump((*scratch)->connection(), dialect, historyTable);
    }();
    if (!dump) return std::move(dump).error();
    // What was not run is missing from the schema just read, so no file can be made from it; the
    // first such statement is named.
    if (!notRun.empty()) {
      return Error::statusLine("squash: " + shown(notRun.front()) +
                               " acts outside the database, which a squash cannot stand for." +
                               kNothing);
    }
    Result<SchemaSnapshot> snapshot =
        readSchemaSnapshot((*scratch)->connection(), dialect.driverModule, historyTable);
    if (!snapshot) return std::move(snapshot).error();
    // Returning here leaves the removal to the scratch database's destructor; no migration file
    // has been touched yet.
    if (int signal = interruptSignal()) return interruptedRun(signal);
    if (Status closed = (*scratch)->close(); !closed) return closed;
    expected = std::move(*snapshot);
    document.ID = squash.upTo;
    document.Replaces = replacedList(history, count);
    document.Up.Sql = renderCreates(*dump, dialect, false);
    document.Down.Sql = renderDrops(*dump);
    printStatus(Tag::Info, "Read " + std::to_string(dump->objects.size()) +
                               " object(s) of the schema at " + squash.upTo + ".");
  }

  // Compared as drift compares, with nothing left out: the squash stands for all of it.
  RunOptions options = request.options;
  // Cleared in a copy, so the request keeps its own list.
  options.driftIgnore.clear();
  Result<ProofOutcome> proof = proveInScratch(database, options, live, document, expected);
  if (!proof) return std::move(proof).error();
  if (!proof->holds()) {
    for (const auto* differences : {&proof->upDifferences, &proof->downDifferences}) {
      for (const SchemaDifference& difference : *differences) {
        printLine(difference.text);
        emitEvent("difference", {{"text", difference.text}});
      }
    }
    printStatus(Tag::Error,
                "squash: its replay differs from the replay of the " + std::to_string(count) +
                    " migrations it replaces in " +
                    std::to_string(proof->upDifferences.size() + proof->downDifferences.size()) +
                    " place(s)." + kNothing);
    return Error::reported(kExitFailure);
  }

  // The old files go first because the squash has the version of the newest of them, and two files
  // of one version are refused when the history is read.
  if (Status moved = moveReplaced(replaced, folder); !moved) return moved;
  if (Status written = writeToFile(target, document, std::string(formatWord(request.files.format)));
      !written) {
    // Otherwise neither the old files nor the squash would be in place.
    moveBack(replaced, folder);
    return written;
  }
  printStatus(Tag::Success, shown(target) + " written: it stands for the " + std::to_string(count) +
                                " migrations up to " + squash.upTo +
                                ", and its replay makes their schema.");
  // "replaces" counts the listed entries, which can be more than the files moved: squashing an
  // earlier squash 3 of 1, 2 and 3 together with 4 moves two files and lists up to five.
  emitEvent("squash", {{"file", target},
                       {"version", squash.upTo},
                       {"replaces", document.Replaces.size()},
                       {"folder", folder}});
  printStatus(Tag::Info, "Moved the " + std::to_string(count) + " replaced file(s) to " +
                             shown(folder) +
                             "/ (kept; no command reads them). A database that applied them "
                             "all has the squash applied.");
  return {};
}

}  // namespace kelvoran
