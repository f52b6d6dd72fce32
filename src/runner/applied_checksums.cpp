/*
 * Compares the checksums stored in a database with those of the migration files, and stores new
 * ones on request. The comparison treats a squash apart from a plain migration, since its history
 * may hold the checksums of the files it replaced. Re-stamping works in two passes: it checks each
 * named file and computes its checksum, then stores them all, so a bad file is found before the
 * first store.
 */
#include "runner/applied_checksums.h"

#include "base/console.h"
#include "migration/checksum.h"
#include "runner/migration_files.h"
#include "runner/run_events.h"

namespace kelvoran {

namespace {

// A squash applied as itself holds its own checksum. A database that applied the files it
// replaced holds theirs instead: each must be one a replaced file of that version has, or the
// database ran something other than what the squash was proven against.
bool squashChanged(const Migration& squash, const std::string& own, const StoredChecksums& stored) {
  if (auto found = stored.byVersion.find(squash.ID);
      found != stored.byVersion.end() && found->second == own) {
    return false;
  }
  for (const ReplacedFile& replaced : squash.Replaces) {
    auto found = stored.byVersion.find(replaced.Version);
    // A replaced version that is not recorded, or was recorded without a checksum, gives nothing
    // to compare and does not count as a change.
    if (found == stored.byVersion.end() || found->second.empty()) continue;
    bool known = false;
    // Several replaced files may share a version, so the stored checksum is sought among all
    // entries of that version. With version 5 listed with checksums a and b, a database holding b
    // matches through the second entry.
    for (const ReplacedFile& file : squash.Replaces) {
      known = known || (file.Version == replaced.Version && file.Checksum == found->second);
    }
    if (!known) return true;
  }
  return false;
}

}  // namespace

Result<bool> changedSinceApplied(const Migration& migration, const std::string& checksum,
                                 const StoredChecksums& stored) {
  auto found = stored.byVersion.find(migration.ID);
  // Settled before a checksum is computed, so a version with nothing stored cannot fail on the
  // computation.
  if (found == stored.byVersion.end() || found->second.empty()) return false;
  if (!checksum.empty() && migration.Replaces.empty()) return checksum != found->second;
  std::string own = checksum;
  if (own.empty()) {
    Result<std::string> computed = migrationChecksum(migration);
    if (!computed) return std::move(computed).error();
    own = std::move(*computed);
  }
  // A squash needs its own checksum even when the caller passed "", as it is the first thing
  // looked for in the history.
  if (!migration.Replaces.empty()) return squashChanged(migration, own, stored);
  return own != found->second;
}

Status restampChecksums(const RunRequest& request, MigInterface& db,
                        const std::vector<std::string>& versionWords) {
  Result<std::vector<std::string>> paths = checkMigrationFilesExists(request.files, versionWords);
  if (!paths) {
    printStatus(Tag::Error, "Any one of the version number of the file mentioned is wrong.");
    return std::move(paths).error();
  }
  Result<const VersionSet*> recorded = db.RecordedVersions();
  if (!recorded) return std::move(recorded).error();
  // Filled completely before the first store. This is what makes "Nothing was changed" true when,
  // say, the third of three versions turns out not to be recorded.
  std::vector<std::pair<std::string, std::string>> stamps;
  for (const std::string& path : *paths) {
    CheckedFile checked = checkMigrationFile(request.files, request.database.row().syntax, path);
    if (checked.problem)
      return Error::statusLine("cannot use migration file \"" + path +
                               "\": " + checked.problem->reason);
    const std::string& version = checked.file.id();
    if (!(*recorded)->contains(version)) {
      return Error::statusLine(version +
                               " is not applied: only an applied migration has a "
                               "checksum to re-stamp. Nothing was changed.");
    }
    Result<std::string> checksum = migrationChecksum(checked.file.migration);
    if (!checksum) return std::move(checksum).error();
    stamps.emplace_back(version, std::move(*checksum));
  }
  for (const auto& [version, checksum] : stamps) {
    // The line and the event follow the store, so they announce only checksums the database
    // accepted; the first failure ends the loop.
    if (Status stored = db.RecordChecksum(version, checksum); !stored) return stored;
    printStatus(Tag::Info, "Re-stamped the checksum of " + version + ".");
    emitEvent("mark", {{"version", version}, {"action", "checksum"}, {"checksum", checksum}});
  }
  return {};
}

}  // namespace kelvoran
