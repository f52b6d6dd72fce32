#include "runner/status.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/options.h"
#include "base/console.h"
#include "dialects/mig_interface.h"
#include "migration/version.h"
#include "runner/migrate_up_down.h"
#include "runner/migration_files.h"
#include "runner/status_json.h"

namespace kelvoran {
namespace {

// A file's version, or (version empty) a short state and the reason it cannot be used.
struct ExaminedFile {
  std::string path;
  std::string version;
  std::string problem;
  std::string reason;
};

ExaminedFile examine(const Config& config, const std::string& path) {
  LoadedMigration loaded = loadMigrationFile(config, path);
  if (!loaded.readError.empty()) return {path, {}, "unreadable", loaded.readError};
  if (!loaded.decode.ok()) return {path, {}, "unreadable", "cannot decode: " + loaded.decode.error};
  if (!isValidVersion(loaded.migration.ID)) {
    // Quoted: the id comes from the file, and its control bytes must not reach the terminal raw.
    return {
        path,
        {},
        "invalid id",
        "id " + quoteText(loaded.migration.ID) + " is not a version (1 to 15 digits, not zero)"};
  }
  return {path, std::move(loaded.migration.ID), {}, {}};
}

// The same choice a plain up makes: a file runs only when its version is greater than the
// newest recorded one and than every file chosen before it.
std::vector<StatusRow> statusRows(const std::vector<ExaminedFile>& files,
                                  const std::set<std::string>& recorded) {
  std::vector<StatusRow> rows;
  rows.reserve(files.size() + recorded.size());
  std::string newest = recorded.empty() ? std::string() : *recorded.rbegin();
  bool newestIsApplied = true;
  std::set<std::string_view> withFile;
  for (const ExaminedFile& file : files) {
    if (!file.problem.empty()) {
      rows.push_back({"-", file.problem, file.path, file.reason});
      continue;
    }
    const bool duplicate = !withFile.insert(file.version).second;
    std::string state;
    if (recorded.contains(file.version)) {
      state = "applied";
    } else if (duplicate) {
      state = "pending (duplicate version)";
    } else if (file.version > newest) {
      state = "pending";
      newest = file.version;
      newestIsApplied = false;
    } else {
      state = "pending (older than " + std::string(newestIsApplied ? "applied " : "pending ") +
              newest + ")";
    }
    rows.push_back({file.version, std::move(state), file.path, {}});
  }
  for (const std::string& version : recorded) {
    if (!withFile.contains(version)) rows.push_back({version, "applied (no file)", "-", {}});
  }
  return rows;
}

// Columns separated by two spaces and padded to their widest cell; the file comes last so a
// path with spaces still ends the line.
std::string renderStatus(const std::vector<StatusRow>& rows) {
  const StatusRow header{"VERSION", "STATE", "FILE", {}};
  std::size_t versionWidth = header.version.size();
  std::size_t stateWidth = header.state.size();
  for (const StatusRow& row : rows) {
    versionWidth = std::max(versionWidth, row.version.size());
    stateWidth = std::max(stateWidth, row.state.size());
  }
  std::string out;
  const auto appendRow = [&](const StatusRow& row) {
    out.append(row.version).append(versionWidth - row.version.size() + 2, ' ');
    out.append(row.state).append(stateWidth - row.state.size() + 2, ' ');
    out.append(row.file).push_back('\n');
  };
  appendRow(header);
  for (const StatusRow& row : rows) appendRow(row);
  return out;
}

}  // namespace

int migrationStatus(const Settings& settings, const StatusRequest& request) {
  const Config& config = settings.config;
  if (!databaseNamed(config)) return kExitFailure;

  std::vector<ExaminedFile> files;
  for (const std::string& path : migrationFiles(config, "up"))
    files.push_back(examine(config, path));

  std::unique_ptr<MigInterface> db = setDB(config);
  const std::vector<StatusRow> rows = statusRows(files, db->RecordedVersions());
  print(request.json ? statusJson(rows) : renderStatus(rows));
  bool usable = true;
  for (const ExaminedFile& file : files) {
    if (file.problem.empty()) continue;
    // Under json standard output is the object alone; the reasons are in it and logged here.
    if (request.json) {
      logLine(file.path + ": " + file.reason);
    } else {
      printStatus(Tag::Error, file.path + ": " + file.reason);
    }
    usable = false;
  }
  if (request.exitCode && (!usable || countStates(rows).pending > 0)) return kExitNotUpToDate;
  if (!usable) return kExitFailure;
  return kExitOk;
}

}  // namespace kelvoran
