#include "runner/migrate_up_down.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <vector>

#include "app/console.h"
#include "app/options.h"
#include "migration/version.h"
#include "runner/migration_files.h"

namespace kelvoran {
namespace {

struct RunFile {
  std::string path;
  Migration migration;
  const std::string& id() const { return migration.ID; }
};

// Redo is two calls (down, then up). The second re-applies what the first chose, from the
// documents the first already read, so each file is read and decoded once per run.
struct RedoCarry {
  bool set = false;
  std::vector<RunFile> files;
};
RedoCarry& redoCarry() {
  static RedoCarry carry;
  return carry;
}

bool isRedo(const Settings& settings) { return settings.lAction == "redo" || settings.lAction == "r"; }

MigInterface& backend(const Settings& settings, std::unique_ptr<MigInterface>& db) {
  if (!db) db = setDB(settings.config);
  return *db;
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
    printStatus(Tag::Error, unusable + loaded.decode.error);
    return false;
  }
  if (!isValidVersion(loaded.migration.ID)) {
    // Quoted with escapes: the id comes from the file and must not reach the terminal raw.
    printStatus(Tag::Error, unusable + "id " + quoteText(loaded.migration.ID) +
                                " is not a version (1 to 15 digits, not zero)");
    return false;
  }
  out.path = path;
  out.migration = std::move(loaded.migration);
  return true;
}

bool loadAll(const Config& config, const std::vector<std::string>& paths, std::vector<RunFile>& out) {
  out.resize(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!loadRunFile(config, paths[i], out[i])) return false;
  }
  return true;
}

void runOne(MigInterface& db, const RunFile& file, const std::string& updown) {
  print(statusLine(Tag::Running, file.path) + " - ");
  flushOut();
  db.ProcessNow(file.migration, updown == "up" ? file.migration.Up : file.migration.Down, updown);
  printStatus(Tag::Success, file.path + (updown == "up" ? " Migrated UP." : " Migrated DOWN."));
  flushOut();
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
int runPlainUp(const Settings& settings, std::unique_ptr<MigInterface>& db,
               const std::vector<std::string>& paths) {
  std::vector<RunFile> files;
  if (!loadAll(settings.config, paths, files)) return kExitFailure;
  MigInterface& base = backend(settings, db);
  const std::set<std::string>& recorded = base.RecordedVersions();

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

  for (const RunFile* file : pending) runOne(base, *file, "up");
  if (older.empty()) {
    if (pending.empty()) printStatus(Tag::Info, "Nothing to migrate: every migration file is applied.");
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
void runForcedUp(MigInterface& db, const std::vector<RunFile>& files) {
  if (files.empty()) printStatus(Tag::Info, "Nothing to migrate: nothing was reverted.");
  const std::set<std::string>& recorded = db.RecordedVersions();
  for (const RunFile& file : files) {
    if (recorded.contains(file.id())) {
      printLine(file.id() + " -> Its already executed.");
    } else {
      runOne(db, file, "up");
    }
  }
}

// Reverts up to `count` recorded migrations, newest file first. A file never applied is never
// reverted: its down half could drop what that migration never created.
int runDown(const Settings& settings, std::unique_ptr<MigInterface>& db,
            const std::vector<std::string>& descending, int32_t count, std::vector<RunFile>& reverted) {
  if (count == 0) {
    printStatus(Tag::Info, "Nothing to revert: the count is 0.");
    return kExitOk;
  }
  MigInterface& base = backend(settings, db);
  const std::set<std::string>& recorded = base.RecordedVersions();

  std::set<std::string> chosen;
  for (const std::string& path : descending) {
    if (reverted.size() == static_cast<size_t>(count) || chosen.size() == recorded.size()) break;
    RunFile file;
    if (!loadRunFile(settings.config, path, file)) return kExitFailure;
    if (recorded.contains(file.id()) && chosen.insert(file.id()).second) {
      reverted.push_back(std::move(file));
    }
  }

  if (reverted.empty()) printStatus(Tag::Info, "Nothing to revert: no applied migration has a file.");
  for (const RunFile& file : reverted) runOne(base, file, "down");
  return kExitOk;
}

// up V... and redo V...: the named files in version order. Redo's down pass reverts only the
// smallest and hands every named file to its up pass.
int runNamed(const Settings& settings, std::unique_ptr<MigInterface>& db, const std::string& updown,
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
  MigInterface& base = backend(settings, db);
  if (updown == "up") {
    runForcedUp(base, files);
    return kExitOk;
  }
  const RunFile& smallest = files.front();
  if (base.RecordedVersions().contains(smallest.id())) {
    runOne(base, smallest, "down");
  } else {
    printStatus(Tag::Info, "Nothing to revert: " + smallest.id() + " is not applied.");
  }
  redoCarry() = {true, std::move(files)};
  return kExitOk;
}

}  // namespace

int migrateUpDown(const Settings& settings, std::unique_ptr<MigInterface>& db, const std::string& updown) {
  const Config& config = settings.config;
  if (config.DbName.empty() || (config.DbUsername.empty() && config.DbType != "sqlite3")) {
    printStatus(Tag::Error,
                "Either Database Name or Username is not mentioned, or both are missed to mention.");
    return kExitFailure;
  }

  const bool redo = isRedo(settings);
  RedoCarry& carry = redoCarry();
  if (redo && updown == "up" && carry.set) {
    std::vector<RunFile> files = std::move(carry.files);
    carry = {};
    runForcedUp(backend(settings, db), files);
    return kExitOk;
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
    return runNamed(settings, db, updown, std::vector<std::string>(words.begin() + 1, words.end()));
  }

  if (updown == "up") return runPlainUp(settings, db, discovered);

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
  int status = runDown(settings, db, discovered, count, reverted);
  if (redo && status == kExitOk) carry = {true, std::move(reverted)};
  return status;
}

}  // namespace kelvoran
