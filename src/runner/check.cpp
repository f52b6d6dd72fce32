#include "runner/check.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "base/console.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "runner/check_report.h"
#include "runner/check_rules.h"
#include "runner/migrate_up_down.h"
#include "runner/migration_files.h"
#include "runner/read_files.h"

namespace kelvoran {
namespace {

// The history with its checksums, or nullopt when no database is configured or it cannot be
// read; the history rules are then left out, and said so unless none is configured.
std::optional<std::vector<AppliedVersion>> readHistory(const DatabaseSettings& database) {
  if (!databaseNamed(database)) return std::nullopt;
  const auto skipped = [&](const Error& error) {
    logLine("the history rules were not run: the database could not be read (" +
            (error.message.empty() ? std::string("see above") : error.message) + ")");
    return std::nullopt;
  };
  Result<std::unique_ptr<MigInterface>> db = setDB(database, Access::ReadOnly);
  if (!db) return skipped(db.error());
  Result<const VersionSet*> recorded = (*db)->RecordedVersions();
  if (!recorded) return skipped(recorded.error());
  Result<const StoredChecksums*> checksums = (*db)->Checksums();
  if (!checksums) return skipped(checksums.error());
  std::vector<AppliedVersion> history;
  history.reserve((*recorded)->size());
  for (const std::string& version : **recorded) {
    auto found = (*checksums)->byVersion.find(version);
    history.push_back(
        {version, found == (*checksums)->byVersion.end() ? std::string() : found->second});
  }
  return history;
}

}  // namespace

Status checkMigrationFiles(const RunRequest& request, const CheckRequest& options) {
  Result<std::vector<std::string>> paths = migrationFiles(request.files, Direction::Up);
  if (!paths) return std::move(paths).error();
  // The history is read on a second thread while the files are read: reading them prints
  // nothing, so what the history read may print comes out as it did one after the other.
  std::optional<std::vector<AppliedVersion>> history;
  std::thread historyReader([&] { history = readHistory(request.database); });
  std::vector<CheckedDocument> documents(paths->size());
  forEachFileInParallel(paths->size(), [&](std::size_t i) {
    const std::string& path = (*paths)[i];
    documents[i] = documentForCheck(path, loadMigrationFile(request.files, path));
  });
  historyReader.join();
  // In the order a run takes them, by version; the unusable ones (no version) after them.
  // Files are listed in that order already unless a name and its id disagree.
  const auto runOrder = [](const CheckedDocument& a, const CheckedDocument& b) {
    if (!a.unusable.empty() || !b.unusable.empty())
      return a.unusable.empty() && !b.unusable.empty();
    return versionLess(a.migration.ID, b.migration.ID);
  };
  if (!std::is_sorted(documents.begin(), documents.end(), runOrder))
    std::stable_sort(documents.begin(), documents.end(), runOrder);

  Result<std::vector<Finding>> findings =
      checkMigrations({.dialect = request.database.row(),
                       .files = request.files,
                       .indexAffixes = request.database.indexAffixes,
                       .documents = documents,
                       .history = history ? &*history : nullptr});
  if (!findings) return std::move(findings).error();
  if (options.json) {
    print(renderFindingsJson(*findings));
  } else {
    print(renderFindingsText(*findings));
    printStatus(Tag::Info, findingsSummary(*findings, documents.size()));
  }
  if (findingsFail(*findings, options.strict)) return Error::reported(kExitFailure);
  return {};
}

}  // namespace kelvoran
