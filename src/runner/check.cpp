#include "runner/check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "base/console.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "dialects/sql_backend.h"
#include "migration/version.h"
#include "runner/check_report.h"
#include "runner/check_rules.h"
#include "runner/file_variables.h"
#include "runner/migrate_up_down.h"
#include "runner/migration_files.h"
#include "runner/open_run.h"
#include "runner/out_of_order.h"
#include "runner/pending.h"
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
// database's column types go to `columns`, the open database to `opened` (for -verify).
std::optional<std::vector<AppliedVersion>> readHistory(const DatabaseSettings& database,
                                                       ColumnTypeMap& columns,
                                                       std::unique_ptr<MigInterface>& opened) {
  if (!databaseNamed(database)) return std::nullopt;
  const auto skipped = [&](const Error& error) {
    logLine("the history rules were not run: the database could not be read (" +
            (error.message.empty() ? std::string("see above") : error.message) + ")");
    return std::nullopt;
  };
  Result<OpenedRun> run = openRun(database, DatabaseUse::Read);
  if (!run) return skipped(run.error());
  MigInterface& db = *run->db;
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
  opened = std::move(run->db);
  return history;
}

// -verify: the proof -outOfOrder=verify makes before up, for the files older than the newest
// applied version. Proven, their older-than-applied findings become warnings that say so (a
// plain up still skips them); disproven, they stay errors and name the objects that differ.
Status verifyOlderFiles(const RunRequest& request, MigInterface& db,
                        std::span<const CheckedDocument> documents,
                        const std::vector<AppliedVersion>& history,
                        std::vector<Finding>& findings) {
  VersionSet recorded;
  for (const AppliedVersion& row : history) recorded.insert(recorded.end(), row.version);
  std::vector<RunFile> all;
  for (const CheckedDocument& document : documents) {
    if (document.unusable.empty() && isValidVersion(document.migration.ID))
      all.push_back({document.path, document.migration});
  }
  std::vector<const std::string*> versions;
  for (const RunFile& file : all) versions.push_back(&file.migration.ID);
  const std::vector<PendingState> states = pendingStates(versions, recorded);
  std::vector<const RunFile*> applied;
  std::vector<const RunFile*> older;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (states[i].state == FileState::Applied) applied.push_back(&all[i]);
    if (states[i].state == FileState::Older) older.push_back(&all[i]);
  }
  if (older.empty()) return {};
  // Before anything is sent, as up does: a variable without a value ends the check.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (states[i].state != FileState::Applied && states[i].state != FileState::Older) continue;
    if (Status set = putVariablesIn(all[i], ReplayedHalves::Up, request.options.variables); !set)
      return set;
  }
  Connection* live = db.Session();
  if (live == nullptr) return Error::statusLine("-verify needs a connection to the database");

  Result<std::vector<SchemaDifference>> differences =
      compareRunOrders(request, *live, applied, older, all);
  std::string verdict;
  bool proven = false;
  if (!differences) {
    // An interruption ends the check; a replay that fails is what the finding reports.
    if (differences.error().status != kExitFailure) return std::move(differences).error();
    const std::string& why = differences.error().message;
    verdict = "; -verify could not replay them: " + (why.empty() ? "see above" : why);
  } else if (differences->empty()) {
    proven = true;
    verdict =
        "; -verify proved it harmless: run now, after the newer migrations, the older "
        "files give the schema version order gives";
  } else {
    verdict =
        "; -verify: run now, after the newer migrations, the older files give another "
        "schema than in version order: ";
    for (std::size_t i = 0; i < differences->size(); ++i)
      verdict += (i == 0 ? "" : "; ") + (*differences)[i].text;
  }
  for (Finding& finding : findings) {
    if (finding.rule != "older-than-applied") continue;
    finding.message += verdict;
    if (proven) {
      finding.severity = Severity::Warning;
      finding.saferForm = "apply it with up -outOfOrder=verify (or up " + finding.version + ")";
    } else if (differences && !recorded.empty()) {
      // Applied now it would leave what version order does not: only a newer version is safe.
      finding.saferForm = "give it a version newer than " + *recorded.rbegin() +
                          ", so that every database runs it after the newer migrations";
    }
  }
  return {};
}

}  // namespace

Status checkMigrationFiles(const RunRequest& request, const CheckRequest& options) {
  Result<std::vector<std::string>> paths = migrationFiles(request.files, Direction::Up);
  if (!paths) return std::move(paths).error();
  // The history is read on a second thread while the files are read: reading them prints
  // nothing, so what the history read may print comes out as it did one after the other.
  std::optional<std::vector<AppliedVersion>> history;
  ColumnTypeMap columns;
  std::unique_ptr<MigInterface> db;
  std::thread historyReader([&] { history = readHistory(request.database, columns, db); });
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
  if (options.verify && history) {
    // Under -format=json standard output is the object alone: the proof's lines go to
    // standard error.
    if (options.json) setStandardOutputReserved(true);
    Status verified = verifyOlderFiles(request, *db, documents, *history, *findings);
    if (options.json) setStandardOutputReserved(false);
    if (!verified) return verified;
  }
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
