/*
 * Turns the rows of another tool's history table into the set of kelvoran versions that count as
 * applied. appliedSourceVersions() checks the table name, runs the query historyQuery() gives for
 * the format, and hands the rows to appliedFromRows(), which reads the columns by position, so the
 * two have to change together. Lookup maps a name in a row to the version of its file. A failed
 * state, or an applied name without a file, ends in an error and not in a partial set.
 */
#include "runner/source_history.h"

#include <map>

#include "base/files.h"
#include "base/text.h"
#include "dialects/sql_backend.h"
#include "runner/scratch_database.h"

namespace kelvoran {
namespace {

// Databases give a boolean as different text, such as "t" from PostgreSQL and "1" from MySQL.
// Anything not listed, an empty value included, counts as false.
bool isTrue(const std::string& flag) {
  return flag == "t" || flag == "1" || flag == "true" || flag == "TRUE";
}

Error refused(const std::string& table, const std::string& why) {
  return Error::statusLine("cannot adopt the history in " + table + ": " + why +
                           ". Nothing was written or recorded.");
}

// The applied source versions, keyed as the migrations name them, in the order rows gave them.
class Lookup {
 public:
  Lookup(const std::vector<SourceMigration>& migrations, const std::vector<std::string>& versions,
         bool numeric)
      : numeric_(numeric) {
    // versions[i] belongs to migrations[i], so versions must be at least as long. Versions under
    // one key keep the order of the input.
    for (std::size_t i = 0; i < migrations.size(); ++i) {
      byName_[key(migrations[i].sourceVersion)].push_back(versions[i]);
    }
  }
  std::string key(const std::string& name) const {
    // With numeric set, "0007" in a file name and "7" in a row both become "7"; a name that is not
    // all digits stays as it is.
    return numeric_ && isAllDigits(name) ? withoutLeadingZeros(name) : name;
  }
  // The kelvoran version of the n-th migration the source names so (a sqitch change reworked
  // later has several); nullptr when no file has it.
  const std::string* find(const std::string& name, std::size_t instance = 0) const {
    auto found = byName_.find(key(name));
    if (found == byName_.end() || instance >= found->second.size()) return nullptr;
    return &found->second[instance];
  }

 private:
  bool numeric_;
  std::map<std::string, std::vector<std::string>> byName_;
};

Error withoutFile(const std::string& table, const std::string& name) {
  return refused(table, "it records " + quoteText(name) +
                            " as applied, and no imported file has that version: restore the "
                            "file, or remove the row with the tool that wrote it");
}

std::string columnName(const Dialect& dialect, std::string_view name) {
  return quotedIdentifier(dialect, name);
}

// The table name is put in as text, so it must have passed isValidTableName(); the sqitch project
// is bound as a parameter instead. Rows are ordered where a later one can change what an earlier
// one said, or where their position counts.
std::string historyQuery(const Dialect& dialect, const SourceHistoryQuery& query) {
  const std::string& table = query.table;
  switch (query.format) {
    case SourceFormat::Dbmate:
      return "SELECT version FROM " + table;
    case SourceFormat::GolangMigrate:
      return "SELECT version, dirty FROM " + table;
    case SourceFormat::Goose:
      return "SELECT version_id, is_applied FROM " + table + " ORDER BY id";
    case SourceFormat::SqlMigrate:
      return "SELECT id FROM " + table;
    case SourceFormat::Flyway:
      return "SELECT version, type, success FROM " + table + " ORDER BY installed_rank";
    case SourceFormat::Sqitch:
      // "change" is a reserved word of MySQL.
      return "SELECT " + columnName(dialect, "change") + " FROM " + table +
             " WHERE project = " + parameterMarker(dialect, 1) + " ORDER BY committed_at";
  }
  return {};
}

}  // namespace

Result<VersionSet> appliedFromRows(SourceFormat format, const std::vector<Row>& rows,
                                   const std::vector<SourceMigration>& migrations,
                                   const std::vector<std::string>& versions,
                                   const std::string& table) {
  // These two tools store the version as a number, without the leading zeros a file name may have.
  const bool numeric = format == SourceFormat::GolangMigrate || format == SourceFormat::Goose;
  Lookup lookup(migrations, versions, numeric);
  VersionSet applied;
  switch (format) {
    case SourceFormat::Dbmate:
    case SourceFormat::SqlMigrate:
      for (const Row& row : rows) {
        const std::string* version = lookup.find(row.at(0));
        if (version == nullptr) return withoutFile(table, row.at(0));
        applied.insert(*version);
      }
      break;
    case SourceFormat::GolangMigrate: {
      // One row: the version reached, with whether its migration failed halfway.
      if (rows.size() > 1) return refused(table, "it holds more than one row");
      if (rows.empty()) break;
      const std::string& reached = rows.front().at(0);
      if (isTrue(rows.front().at(1))) {
        return refused(table, "it is dirty: version " + reached +
                                  " failed halfway. Repair the schema and force the version "
                                  "with golang-migrate first");
      }
      const std::string* last = lookup.find(reached);
      if (last == nullptr) return withoutFile(table, reached);
      // The row names just the last version, so the ones before it are added too, which needs
      // versions in the order they are applied: with 1, 2, 3, 5 and 3 reached, 1, 2 and 3 are
      // added and 5 is not.
      for (const std::string& version : versions) {
        applied.insert(version);
        if (version == *last) break;
      }
      break;
    }
    case SourceFormat::Goose: {
      // Every up and down is a row; the newest row of a version says where it stands.
      std::map<std::string, bool> state;
      // Rows come in id order, so the last one wins: up, down, up leaves a version applied; up,
      // down does not. A version taken down needs no file, as it is skipped before the lookup.
      for (const Row& row : rows) {
        if (withoutLeadingZeros(row.at(0)) == "0") continue;  // goose's own first row
        state[row.at(0)] = isTrue(row.at(1));
      }
      for (const auto& [name, isApplied] : state) {
        if (!isApplied) continue;
        const std::string* version = lookup.find(name);
        if (version == nullptr) return withoutFile(table, name);
        applied.insert(*version);
      }
      break;
    }
    case SourceFormat::Flyway: {
      std::map<std::string, std::string> present;  // source version -> kelvoran version
      // The order of installation matters here, since an undo takes back what an earlier row
      // added.
      for (const Row& row : rows) {
        const std::string& name = row.at(0);
        const std::string& type = row.at(1);
        if (!isTrue(row.at(2))) {
          return refused(table, "its row of version " + quoteText(name) + " (" + type +
                                    ") failed. Repair it with flyway repair first");
        }
        // A row without a version, as Flyway writes for a repeatable, has no versioned file to
        // match.
        if (name.empty() || type == "SCHEMA") continue;
        // The baseline version needs no file of its own: with a baseline of 2 and the files 1, 2
        // and 3, files 1 and 2 are added.
        if (type == "BASELINE") {
          // The schema stood at this version when Flyway took it over.
          for (std::size_t i = 0; i < migrations.size(); ++i) {
            if (migrations[i].repeatable.empty() &&
                compareDottedVersions(migrations[i].sourceVersion, name) <= 0) {
              present[migrations[i].sourceVersion] = versions[i];
            }
          }
          continue;
        }
        // Takes the spelling of the file whose version compares equal, so that the lookup and an
        // undo use the key under which the version was added.
        std::string key = name;
        for (std::size_t i = 0; i < migrations.size(); ++i) {
          if (migrations[i].repeatable.empty() &&
              compareDottedVersions(migrations[i].sourceVersion, name) == 0) {
            key = migrations[i].sourceVersion;
          }
        }
        const std::string* version = lookup.find(key);
        // Handled before a missing file is refused: an undone version may have lost its file, and
        // erasing a key that is not there does nothing.
        if (type.starts_with("UNDO") || type == "DELETE") {
          present.erase(key);
          continue;
        }
        if (version == nullptr) return withoutFile(table, name);
        present[key] = *version;
      }
      for (const auto& [name, version] : present) applied.insert(version);
      break;
    }
    case SourceFormat::Sqitch: {
      std::map<std::string, std::size_t> seen;  // a reworked change is deployed once per plan entry
      for (const Row& row : rows) {
        const std::string& change = row.at(0);
        std::size_t instance = seen[change]++;
        // Earlier instances are named change@tag in the plan's files, the last one change.
        const std::string* version = nullptr;
        std::size_t count = 0;
        // The n-th row of a change takes the n-th matching file, so the migrations must be in plan
        // order. With the files users@v1 and users, the first users row takes users@v1, the second
        // takes users, and a third is refused. The "@" keeps users_index from matching.
        for (std::size_t i = 0; i < migrations.size() && version == nullptr; ++i) {
          const std::string& name = migrations[i].sourceVersion;
          if (name == change || name.starts_with(change + "@")) {
            if (count++ == instance) version = &versions[i];
          }
        }
        if (version == nullptr) return withoutFile(table, change);
        applied.insert(*version);
      }
      break;
    }
  }
  return applied;
}

Result<VersionSet> appliedSourceVersions(Connection& connection, const Dialect& dialect,
                                         const SourceHistoryQuery& query,
                                         const std::vector<SourceMigration>& migrations,
                                         const std::vector<std::string>& versions) {
  if (!isValidTableName(query.table)) {
    return Error::statusLine("invalid history table name " + quoteText(query.table) +
                             " (-historyTable): use letters, digits and \"_\", with at most one "
                             "\".\" after a schema name");
  }
  std::vector<std::string> params;
  if (query.format == SourceFormat::Sqitch) params.push_back(query.project);
  DbResult rows = connection.query(historyQuery(dialect, query), params);
  if (!rows.ok) {
    return Error::statusLine("cannot read the history table " + query.table + ": " + rows.error +
                             " (name another with -historyTable)");
  }
  // appliedFromRows() reads the first column without checking that there is one.
  for (const Row& row : rows.rows) {
    if (row.empty())
      return Error::statusLine("the history table " + query.table + " gave no values");
  }
  return appliedFromRows(query.format, rows.rows, migrations, versions, query.table);
}

}  // namespace kelvoran
