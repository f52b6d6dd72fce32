#include "runner/migrate_up_down.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <vector>

#include "base/console.h"
#include "base/text.h"
#include "dialects/statement_builder.h"
#include "migration/version.h"
#include "runner/failure_report.h"
#include "runner/migration_files.h"

namespace kelvoran {
namespace {

bool isRedo(const Settings& settings) {
  return settings.lAction == "redo" || settings.lAction == "r";
}

// -singleTransaction applies to the up command only; down and redo keep one per migration.
bool singleTransaction(const Settings& settings, const std::string& updown) {
  return updown == "up" && !isRedo(settings) && settings.config.SingleTransaction == "true";
}

// The run's backend, opened on first need with the run lock taken before anything reads the
// history. nullptr after printing why there is none.
MigInterface* openRun(const Settings& settings, RunContext& run) {
  if (run.db) return run.db.get();
  std::optional<int> timeout = parseLockTimeout(settings.config.LockTimeout);
  if (!timeout) {
    printStatus(Tag::Error, "invalid lock timeout " + quoteText(settings.config.LockTimeout) +
                                ": give whole seconds from 0 to 86400 (-lockTimeout)");
    return nullptr;
  }
  std::unique_ptr<MigInterface> db = setDB(settings.config);
  RunLockResult locked = db->LockRun(*timeout);
  if (!locked.lock) {
    logLine(statusLine(Tag::Error, locked.error));
    return nullptr;
  }
  run.db = std::move(db);
  run.lock = std::move(locked.lock);
  return run.db.get();
}

const UpDown& halfFor(const RunFile& file, const std::string& updown) {
  return updown == "up" ? file.migration.Up : file.migration.Down;
}

void printRunning(const RunFile& file) {
  print(statusLine(Tag::Running, file.path) + " - ");
  flushOut();
}

void printSuccess(const RunFile& file, const std::string& updown) {
  printStatus(Tag::Success, file.path + (updown == "up" ? " Migrated UP." : " Migrated DOWN."));
  flushOut();
}

// Reads and checks one file; prints why it cannot be used and returns false otherwise.
bool loadRunFile(const Config& config, const std::string& path, RunFile& out) {
  LoadedMigration loaded = loadMigrationFile(config, path);
  if (!loaded.readError.empty()) {
    printLine(loaded.readError);
    return false;
  }
  const std::string unusable = "cannot use migration file \"" + path + "\": ";
  if (!loaded.decode.ok()) {
    printStatus(Tag::Error, unusable + loaded.decode.error().message);
    return false;
  }
  if (!isValidVersion(loaded.migration.ID)) {
    // Quoted with escapes: the id comes from the file and must not reach the terminal raw.
    printStatus(Tag::Error, unusable + "id " + quoteText(loaded.migration.ID) +
                                " is not a version (1 to 15 digits, not zero)");
    return false;
  }
  const std::string& noTransaction = loaded.migration.NoTransaction;
  if (!noTransaction.empty() && noTransaction != "true" && noTransaction != "false") {
    printStatus(Tag::Error, unusable + "noTransaction " + quoteText(noTransaction) +
                                " is neither \"true\" nor \"false\"");
    return false;
  }
  out.path = path;
  out.migration = std::move(loaded.migration);
  return true;
}

bool loadAll(const Config& config, const std::vector<std::string>& paths,
             std::vector<RunFile>& out) {
  out.resize(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!loadRunFile(config, paths[i], out[i])) return false;
  }
  return true;
}

// One migration with its RUNNING and SUCCESS lines; false after reporting its failure.
bool runOne(const Settings& settings, MigInterface& db, const RunFile& file,
            const std::string& updown) {
  printRunning(file);
  if (auto failure = db.ProcessNow(file.migration, halfFor(file, updown), updown)) {
    reportFailure(settings.config, file.path, *failure, 0);
    return false;
  }
  printSuccess(file, updown);
  return true;
}

// -singleTransaction: the files in one transaction, committed after the last. Refused before
// anything is sent when one of them has to run outside a transaction.
bool runInOneTransaction(const Settings& settings, MigInterface& db,
                         const std::vector<const RunFile*>& files) {
  for (const RunFile* file : files) {
    std::string reason = db.OutsideTransactionReason(file->migration, file->migration.Up);
    if (!reason.empty()) {
      printStatus(Tag::Error, "-singleTransaction: " + file->path +
                                  " must run outside a transaction (" + reason +
                                  "); apply it on its own (up " + file->id() +
                                  ") or run without -singleTransaction. Nothing was run.");
      return false;
    }
  }
  printStatus(Tag::Info, "Applying " + migrationCount(files.size()) + " in a single transaction.");
  try {
    std::unique_ptr<RunTransaction> transaction = db.BeginRunTransaction();
    for (const RunFile* file : files) {
      printRunning(*file);
      if (auto failure = db.ProcessNow(file->migration, file->migration.Up, "up")) {
        transaction.reset();
        reportFailure(settings.config, file->path, *failure, files.size());
        return false;
      }
      printSuccess(*file, "up");
    }
    if (auto failure = transaction->Commit()) {
      transaction.reset();
      reportFailure(settings.config, "the run's transaction", *failure, files.size());
      return false;
    }
  } catch (const UnsupportedDataType&) {
    logLine(statusLine(Tag::Error, "the whole run was rolled back: none of its " +
                                       migrationCount(files.size()) + " is applied or recorded."));
    throw;
  }
  return true;
}

// Dashes are dropped, so "-2" and "2-" count two; the rest must be a 32-bit decimal number.
struct ReverseCount {
  int32_t value = 0;
  std::string error;
};
ReverseCount parseReverseCount(const std::string& word) {
  std::string digits;
  for (char ch : word) {
    if (ch != '-') digits.push_back(ch);
  }
  std::string_view text = digits;
  if (text.starts_with('+')) text.remove_prefix(1);
  ReverseCount count;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count.value);
  if (failure == std::errc::result_out_of_range) {
    count.error = "parsing \"" + digits + "\": value out of range";
  } else if (text.empty() || failure != std::errc() || end != text.data() + text.size()) {
    count.error = "parsing \"" + digits + "\": invalid syntax";
  }
  return count;
}

// Applies every file newer than the newest recorded version, in file order. Older files that
// were never applied are left alone: they may depend on a schema that newer ones changed.
int runPlainUp(const Settings& settings, RunContext& run, const std::vector<std::string>& paths) {
  std::vector<RunFile> files;
  if (!loadAll(settings.config, paths, files)) return kExitFailure;
  MigInterface* db = openRun(settings, run);
  if (db == nullptr) return kExitFailure;
  const std::set<std::string>& recorded = db->RecordedVersions();

  std::string newest = recorded.empty() ? std::string() : *recorded.rbegin();
  std::vector<const RunFile*> pending;
  std::vector<const RunFile*> older;
  for (const RunFile& file : files) {
    if (file.id() > newest) {
      pending.push_back(&file);
      newest = file.id();
    } else if (!recorded.contains(file.id())) {
      older.push_back(&file);
    }
  }

  if (singleTransaction(settings, "up") && !pending.empty()) {
    if (!runInOneTransaction(settings, *db, pending)) return kExitFailure;
  } else {
    for (const RunFile* file : pending) {
      if (!runOne(settings, *db, *file, "up")) return kExitFailure;
    }
  }
  if (older.empty()) {
    if (pending.empty())
      printStatus(Tag::Info, "Nothing to migrate: every migration file is applied.");
    return kExitOk;
  }
  std::string names;
  for (const RunFile* file : older) names += (names.empty() ? "" : ", ") + file->path;
  printStatus(Tag::Info, std::to_string(older.size()) +
                             " migration file(s) older than the newest applied version " + newest +
                             " were never applied: " + names + " (name them to apply: up VERSION)");
  return kExitOk;
}

// Named files in version order; a recorded one is reported and left alone.
int runForcedUp(const Settings& settings, MigInterface& db, const std::vector<RunFile>& files,
                bool single) {
  if (files.empty()) printStatus(Tag::Info, "Nothing to migrate: nothing was reverted.");
  const std::set<std::string>& recorded = db.RecordedVersions();
  std::vector<const RunFile*> pending;
  for (const RunFile& file : files) {
    if (recorded.contains(file.id())) {
      printLine(file.id() + " -> Its already executed.");
    } else if (single) {
      pending.push_back(&file);
    } else if (!runOne(settings, db, file, "up")) {
      return kExitFailure;
    }
  }
  if (!pending.empty() && !runInOneTransaction(settings, db, pending)) return kExitFailure;
  return kExitOk;
}

// Reverts up to `count` recorded migrations, newest file first. A file never applied is never
// reverted: its down half could drop what that migration never created.
int runDown(const Settings& settings, RunContext& run, const std::vector<std::string>& descending,
            int32_t count, std::vector<RunFile>& reverted) {
  if (count == 0) {
    printStatus(Tag::Info, "Nothing to revert: the count is 0.");
    return kExitOk;
  }
  MigInterface* db = openRun(settings, run);
  if (db == nullptr) return kExitFailure;
  const std::set<std::string>& recorded = db->RecordedVersions();

  std::set<std::string> chosen;
  for (const std::string& path : descending) {
    if (reverted.size() == static_cast<size_t>(count) || chosen.size() == recorded.size()) break;
    RunFile file;
    if (!loadRunFile(settings.config, path, file)) return kExitFailure;
    if (recorded.contains(file.id()) && chosen.insert(file.id()).second) {
      reverted.push_back(std::move(file));
    }
  }

  if (reverted.empty())
    printStatus(Tag::Info, "Nothing to revert: no applied migration has a file.");
  for (const RunFile& file : reverted) {
    if (!runOne(settings, *db, file, "down")) return kExitFailure;
  }
  return kExitOk;
}

// up V... and redo V...: the named files in version order. Redo's down pass reverts only the
// smallest and hands every named file to its up pass.
int runNamed(const Settings& settings, RunContext& run, const std::string& updown,
             const std::vector<std::string>& versionWords) {
  const bool redo = isRedo(settings);
  NamedMigrationFiles found = checkMigrationFilesExists(settings.config, versionWords);
  if (!found.error.empty()) {
    printStatus(Tag::Error, redo ? "Version number of the file mentioned is wrong."
                                 : "Any one of the version number of the file mentioned is wrong.");
    return kExitFailure;
  }
  std::vector<RunFile> files;
  if (!loadAll(settings.config, found.files, files)) return kExitFailure;
  std::stable_sort(files.begin(), files.end(),
                   [](const RunFile& a, const RunFile& b) { return a.id() < b.id(); });
  MigInterface* db = openRun(settings, run);
  if (db == nullptr) return kExitFailure;
  if (updown == "up") return runForcedUp(settings, *db, files, singleTransaction(settings, updown));
  const RunFile& smallest = files.front();
  if (db->RecordedVersions().contains(smallest.id())) {
    if (!runOne(settings, *db, smallest, "down")) return kExitFailure;
  } else {
    printStatus(Tag::Info, "Nothing to revert: " + smallest.id() + " is not applied.");
  }
  run.redoFiles = std::move(files);
  return kExitOk;
}

}  // namespace

std::optional<int> parseLockTimeout(const std::string& text) {
  if (text.empty()) return 60;
  int seconds = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (failure != std::errc() || end != text.data() + text.size() || seconds < 0 ||
      seconds > 86400) {
    return std::nullopt;
  }
  return seconds;
}

bool databaseNamed(const Config& config) {
  if (!config.DbName.empty() && (!config.DbUsername.empty() || config.DbType == "sqlite3"))
    return true;
  printStatus(Tag::Error,
              "Either Database Name or Username is not mentioned, or both are missed to mention.");
  return false;
}

int migrateUpDown(const Settings& settings, RunContext& run, const std::string& updown) {
  const Config& config = settings.config;
  if (!databaseNamed(config)) return kExitFailure;
  if (singleTransaction(settings, updown) && !dialectFor(config).transactionalDdl) {
    printStatus(Tag::Error,
                "-singleTransaction needs a database whose schema changes roll back "
                "(PostgreSQL or SQLite): " +
                    std::string(dialectFor(config).name) +
                    " commits each one at once. Nothing was run.");
    return kExitFailure;
  }

  const bool redo = isRedo(settings);
  if (redo && updown == "up" && run.redoFiles) {
    std::vector<RunFile> files = std::move(*run.redoFiles);
    run.redoFiles.reset();
    MigInterface* db = openRun(settings, run);
    if (db == nullptr) return kExitFailure;
    return runForcedUp(settings, *db, files, false);
  }

  printStatus(Tag::Info, "Reading migration files...");
  std::vector<std::string> discovered = migrationFiles(config, updown);
  if (discovered.empty()) {
    printLine("No migration files present.");
    return kExitOk;
  }

  const auto& words = settings.argArray;
  const bool named = words.size() >= 2 && !words[1].empty();
  if (named && (redo || updown == "up")) {
    return runNamed(settings, run, updown,
                    std::vector<std::string>(words.begin() + 1, words.end()));
  }

  if (updown == "up") return runPlainUp(settings, run, discovered);

  int32_t count = 1;
  if (named) {
    ReverseCount parsed = parseReverseCount(words[1]);
    if (!parsed.error.empty()) {
      logLine(statusLine(Tag::Error, "Wrong count to be reversed, only integer values accepted."));
      logLine(parsed.error);
      return kExitFailure;
    }
    count = parsed.value;
  }
  std::vector<RunFile> reverted;
  int status = runDown(settings, run, discovered, count, reverted);
  if (redo && status == kExitOk) run.redoFiles = std::move(reverted);
  return status;
}

}  // namespace kelvoran
