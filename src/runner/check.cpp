#include "runner/check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "base/console.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "dialects/sql_backend.h"
#include "runner/check_report.h"
#include "runner/check_rules.h"
#include "runner/migrate_up_down.h"
#include "runner/migration_files.h"
#include "runner/open_run.h"
#include "runner/read_files.h"

namespace kelvoran {
namespace {

using ColumnTypeMap = std::map<std::string, std::map<std::string, std::string>>;

// PostgreSQL's column types in the schema the session works in, as format_type writes them
// ("character varying(20)"): what the statements of a migration change from. Empty when the
// catalogue cannot be read; the rule then knows only what the migrations say.
ColumnTypeMap readColumnTypes(MigInterface& db) {
  ColumnTypeMap types;
  auto* backend = dynamic_cast<SqlBackend*>(&db);
  if (backend == nullptr || backend->dialect().syntax != SqlSyntax::Postgres) return types;
  DbResult rows = backend->connection().query(
      "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a "
      "JOIN pg_class c ON c.oid = a.attrelid WHERE c.relnamespace = (SELECT oid FROM "
      "pg_namespace WHERE nspname = current_schema()) AND c.relkind IN ('r', 'p') AND "
      "a.attnum > 0 AND NOT a.attisdropped");
  if (!rows.ok) return types;
  for (const Row& row : rows.rows) {
    if (row.size() == 3) types[row[0]][row[1]] = row[2];
  }
  return types;
}

// The history with its checksums, or nullopt when no database is configured or it cannot be
// read; the history rules are then left out, and said so unless none is configured. The
// database's column types go to `columns`.
std::optional<std::vector<AppliedVersion>> readHistory(const DatabaseSettings& database,
                                                       ColumnTypeMap& columns) {
  if (!databaseNamed(database)) return std::nullopt;
  const auto skipped = [&](const Error& error) {
    logLine("the history rules were not run: the database could not be read (" +
            (error.message.empty() ? std::string("see above") : error.message) + ")");
    return std::nullopt;
  };
  Result<OpenedRun> opened = openRun(database, DatabaseUse::Read);
  if (!opened) return skipped(opened.error());
  MigInterface& db = *opened->db;
  Result<const VersionSet*> recorded = db.RecordedVersions();
  if (!recorded) return skipped(recorded.error());
  Result<const StoredChecksums*> checksums = db.Checksums();
  if (!checksums) return skipped(checksums.error());
  columns = readColumnTypes(db);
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
  ColumnTypeMap columns;
  std::thread historyReader([&] { history = readHistory(request.database, columns); });
  std::vector<CheckedDocument> documents(paths->size());
  forEachFileInParallel(paths->size(), [&](std::size_t i) {
    const std::string& path = (*paths)[i];
    documents[i] = documentForCheck(path, loadMigrationFile(request.files, path));
    if (CheckedDocument& document = documents[i]; document.unusable.empty())
      document.repeatableProblem =
          repeatableProblem(request.files, request.database.row().syntax, path, document.migration);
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
      checkMigrations({.database = request.database,
                       .files = request.files,
                       .documents = documents,
                       .history = history ? &*history : nullptr,
                       .databaseColumns = history ? &columns : nullptr});
  if (!findings) return std::move(findings).error();
  for (const Finding& finding : *findings) emitFinding(finding);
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
