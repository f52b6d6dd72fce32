#include "runner/status.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "runner/applied_checksums.h"
#include "runner/mark.h"
#include "runner/migrate_up_down.h"
#include "runner/migration_files.h"
#include "runner/open_run.h"
#include "runner/pending.h"
#include "runner/read_files.h"
#include "runner/repeatables.h"
#include "runner/squashed_history.h"
#include "runner/status_json.h"

namespace kelvoran {
namespace {

// Every STATE a row can show, as the README lists them; "V" stands for a version.
constexpr std::string_view kApplied = "applied";
constexpr std::string_view kAppliedChanged = "applied (changed since)";
constexpr std::string_view kAppliedNoFile = "applied (no file)";
constexpr std::string_view kPending = "pending";
constexpr std::string_view kPendingInDoubt = "pending (in doubt)";
constexpr std::string_view kAppliedInDoubt = "applied (in doubt)";
constexpr std::string_view kOlderThanApplied = "pending (older than applied V)";
constexpr std::string_view kOlderThanPending = "pending (older than pending V)";
constexpr std::string_view kDuplicateVersion = "duplicate version";
constexpr std::string_view kUnreadable = "unreadable";
constexpr std::string_view kInvalidId = "invalid id";
constexpr std::string_view kInvalidNoTransaction = "invalid noTransaction";
constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kTooLarge = "too large";
constexpr std::string_view kUnknownKeys = "unknown keys";
constexpr std::string_view kInvalidRepeatable = "invalid repeatable";
constexpr std::array kStates{
    kApplied,           kAppliedChanged, kAppliedNoFile,    kAppliedInDoubt,
    kPending,           kPendingInDoubt, kOlderThanApplied, kOlderThanPending,
    kDuplicateVersion,  kUnreadable,     kInvalidId,        kInvalidNoTransaction,
    kInvalidRepeatable, kNotRegular,     kTooLarge,         kUnknownKeys};

// A state with the version in place of its "V".
std::string withVersion(std::string_view state, const std::string& version) {
  std::string text(state);
  return text.replace(text.rfind('V'), 1, version);
}

// The short state of a file that cannot be used.
std::string problemState(FileProblem::Kind kind) {
  switch (kind) {
    case FileProblem::Kind::Unreadable:
    case FileProblem::Kind::Undecodable:
      return std::string(kUnreadable);
    case FileProblem::Kind::InvalidId:
      return std::string(kInvalidId);
    case FileProblem::Kind::InvalidNoTransaction:
      return std::string(kInvalidNoTransaction);
    case FileProblem::Kind::InvalidRepeatable:
      return std::string(kInvalidRepeatable);
    case FileProblem::Kind::NotRegular:
      return std::string(kNotRegular);
    case FileProblem::Kind::TooLarge:
      return std::string(kTooLarge);
    case FileProblem::Kind::UnknownKeysOnly:
      return std::string(kUnknownKeys);
  }
  return "unusable";
}

// Only the undecodable kind gets a prefix, since its state reads "unreadable" just like a file
// that could not be read.
std::string problemReason(const FileProblem& problem) {
  return problem.kind == FileProblem::Kind::Undecodable ? "cannot decode: " + problem.reason
                                                        : problem.reason;
}

// Why a file shares its version: the first other file of that version.
std::string sharedWith(const std::string& version, const std::string& path,
                       const std::map<std::string_view, std::vector<const std::string*>>& owners) {
  for (const std::string* other : owners.at(version)) {
    if (*other != path) return "version " + version + " is also the version of " + *other;
  }
  return {};
}

// The rows in the order up would consider the files, then the recorded versions without one.
// Files that share a version are neither applied nor pending: up refuses them.
Result<std::vector<StatusRow>> statusRows(const std::vector<CheckedFile>& files,
                                          const VersionSet& recorded,
                                          const StoredChecksums& checksums) {
  std::map<std::string_view, std::vector<const std::string*>> owners;
  for (const CheckedFile& file : files) {
    if (!file.problem) owners[file.file.id()].push_back(&file.file.path);
  }
  const auto shared = [&](const CheckedFile& file) { return owners[file.file.id()].size() > 1; };
  std::vector<const std::string*> versions;
  for (const CheckedFile& file : files) {
    if (!file.problem && !shared(file)) versions.push_back(&file.file.id());
  }
  const std::vector<PendingState> states = pendingStates(versions, recorded);

  std::vector<StatusRow> rows;
  rows.reserve(files.size() + recorded.size());
  std::size_t next = 0;
  for (const CheckedFile& checked : files) {
    if (checked.problem) {
      rows.push_back({"-", problemState(checked.problem->kind), checked.file.path,
                      problemReason(*checked.problem)});
      continue;
    }
    const std::string& version = checked.file.id();
    if (shared(checked)) {
      rows.push_back({version, std::string(kDuplicateVersion), checked.file.path,
                      sharedWith(version, checked.file.path, owners)});
      continue;
    }
    const PendingState& pending = states[next++];
    std::string state;
    switch (pending.state) {
      case FileState::Applied: {
        Result<bool> changed =
            changedSinceApplied(checked.file.migration, checked.checksum, checksums);
        if (!changed) return std::move(changed).error();
        state = *changed ? kAppliedChanged : kApplied;
        break;
      }
      case FileState::Duplicate:  // never: files that share a version are rows of their own
        state = kDuplicateVersion;
        break;
      case FileState::Pending:
        state = kPending;
        break;
      case FileState::Older:
        state = withVersion(pending.newestIsApplied ? kOlderThanApplied : kOlderThanPending,
                            pending.newest);
        break;
    }
    rows.push_back({version, std::move(state), checked.file.path, {}});
  }
  for (const std::string& version : recorded) {
    if (!owners.contains(version)) rows.push_back({version, std::string(kAppliedNoFile), "-", {}});
  }
  return rows;
}

// The repeatables' rows, in the order up applies them; an order that cannot be made is the
// error up would stop at.
Result<std::vector<StatusRow>> repeatableRows(const std::vector<CheckedFile>& repeatables,
                                              const StoredChecksums& checksums) {
  std::vector<const RunFile*> files;
  for (const CheckedFile& checked : repeatables) files.push_back(&checked.file);
  Result<std::vector<std::size_t>> order = repeatableOrder(files);
  if (!order) return std::move(order).error();
  std::vector<StatusRow> rows;
  for (std::size_t i : *order) {
    const RepeatableState state =
        repeatableState(repeatables[i].file, repeatables[i].checksum, checksums);
    rows.push_back({repeatables[i].file.id(),
                    std::string(repeatableStateWord(state)),
                    repeatables[i].file.path,
                    {}});
  }
  return rows;
}

// Columns separated by two spaces and padded to their widest cell; the file comes last so a
// path with spaces still ends the line.
std::string renderStatus(const std::vector<StatusRow>& rows,
                         const StatusRow& header = {"VERSION", "STATE", "FILE", {}}) {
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

std::span<const std::string_view> statusStates() { return kStates; }

Status migrationStatus(const RunRequest& request, const StatusRequest& options) {
  if (Status named = databaseNamed(request.database); !named) return named;
  Result<std::vector<std::string>> paths = migrationFiles(request.files, Direction::Up);
  if (!paths) return std::move(paths).error();
  std::vector<CheckedFile> files =
      readCheckedFiles(request.files, request.database.row().syntax, *paths);
  for (const CheckedFile& file : files) reportUnknownKeys(file);
  // In the order up takes them, by version; the files that cannot be used after them.
  std::stable_sort(files.begin(), files.end(), [](const CheckedFile& a, const CheckedFile& b) {
    if (a.problem || b.problem) return !a.problem && b.problem;
    return versionLess(a.file.id(), b.file.id());
  });
  // The repeatables have a table of their own: they have no version to be applied or pending.
  std::vector<CheckedFile> repeatables;
  std::erase_if(files, [&](CheckedFile& file) {
    if (file.problem || !file.file.repeatable()) return false;
    repeatables.push_back(std::move(file));
    return true;
  });

  Result<OpenedRun> opened = openRun(request.database, DatabaseUse::Read);
  if (!opened) return std::move(opened).error();
  MigInterface* db = opened->db.get();
  Result<const VersionSet*> read = db->RecordedVersions();
  if (!read) return std::move(read).error();
  VersionSet seen;
  Result<const VersionSet*> recorded = historySeenBy(squashesAmong(files), **read, seen);
  if (!recorded) return std::move(recorded).error();
  // Notes go where the rows do not: standard error under json.
  const auto note = [&](const std::string& text) {
    if (options.json) {
      logLine(text);
    } else {
      printStatus(Tag::Info, text);
    }
  };
  if (const ServerRole& role = db->Role(); !role.replayLag.empty()) {
    note("Reading a standby: " + role.replayLag + "; the primary may have newer history.");
  }
  Result<const StoredChecksums*> checksums = db->Checksums();
  if (!checksums) return std::move(checksums).error();
  Result<std::vector<StatusRow>> built = statusRows(files, **recorded, **checksums);
  if (!built) return std::move(built).error();
  // A migration begun outside a transaction whose end is not recorded: the history row may
  // not say what is in place. A mark that cannot be read leaves the rows as they are.
  std::optional<UnfinishedMigration> unfinished;
  if (Result<std::optional<UnfinishedMigration>> left = db->Unfinished(); left && *left) {
    unfinished = std::move(*left);
    for (StatusRow& row : *built) {
      if (row.version != unfinished->version) continue;
      if (row.state.starts_with(kPending)) row.state = kPendingInDoubt;
      if (row.state.starts_with(kApplied)) row.state = kAppliedInDoubt;
    }
  }
  const std::vector<StatusRow>& rows = *built;
  Result<std::vector<StatusRow>> again = repeatableRows(repeatables, **checksums);
  if (!again) return std::move(again).error();
  for (const StatusRow& row : rows) emitStatusRow(row);
  for (const StatusRow& row : *again) emitStatusRow(row, true);
  if (options.json) {
    print(statusJson(rows, *again));
  } else {
    print(shown(renderStatus(rows)));
    if (!again->empty()) print(shown(renderStatus(*again, {"REPEATABLE", "STATE", "FILE", {}})));
  }
  if (const auto& duplicates = db->RecordedMoreThanOnce(); !duplicates.empty()) {
    std::string listed;
    for (const auto& [version, count] : duplicates) {
      listed += (listed.empty() ? "" : ", ") + version + " (" + std::to_string(count) + " rows)";
    }
    note("The history table records " + std::to_string(duplicates.size()) +
         " version(s) more than once: " + listed +
         ". Remove the extra rows by hand; a history table made by create has a primary key "
         "that prevents this.");
  }
  if (unfinished) note(unfinishedNote(*unfinished));
  bool usable = true;
  for (const CheckedFile& file : files) {
    if (!file.problem) continue;
    const std::string line = file.file.path + ": " + problemReason(*file.problem);
    // Under json standard output is the object alone; the reasons are in it and logged here.
    if (options.json) {
      logLine(shown(line, Stream::Err));
    } else {
      printStatus(Tag::Error, shown(line));
    }
    usable = false;
  }
  // up refuses two files of one version, so status does too.
  const CheckedFile* previous = nullptr;
  for (const CheckedFile& file : files) {
    if (file.problem) continue;
    if (previous != nullptr && previous->file.id() == file.file.id()) {
      const std::string line = file.file.path + ": version " + file.file.id() +
                               " is also the version of " + previous->file.path;
      if (options.json) {
        logLine(line);
      } else {
        printStatus(Tag::Error, line);
      }
      usable = false;
    }
    previous = &file;
  }
  // A repeatable that up would apply is as pending as a migration.
  const bool repeatableDue = std::any_of(again->begin(), again->end(), [](const StatusRow& row) {
    return row.state != repeatableStateWord(RepeatableState::Current);
  });
  if (options.exitCode && (!usable || countStates(rows).pending > 0 || repeatableDue))
    return Error::reported(kExitNotUpToDate);
  if (!usable) return Error::reported(kExitFailure);
  return {};
}

}  // namespace kelvoran
