#include "dialects/sql_backend.h"

#include <cctype>

#include "app/console.h"
#include "dialects/statement_builder.h"
#include "migration/version.h"

namespace kelvoran {
namespace {

bool isNamePart(std::string_view part) {
  if (part.empty()) return false;
  for (char ch : part) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0 && ch != '_') return false;
  }
  return true;
}

}  // namespace

bool isValidTableName(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return isNamePart(name);
  return isNamePart(name.substr(0, dot)) && isNamePart(name.substr(dot + 1));
}

SqlBackend::~SqlBackend() = default;

void SqlBackend::Init(const Config& c) {
  // The history table name is the one identifier taken from the settings into SQL.
  if (!isValidTableName(c.MigrationTableName)) {
    logFatal("invalid migration table name \"" + c.MigrationTableName +
             "\": use letters, digits and \"_\", with at most one \".\" after a schema name");
  }
  connection_.reset();
  recorded_.reset();
  config_ = c;
  migrationTableName_ = c.MigrationTableName;
  OpenedConnection opened = open(c);
  if (!opened.connection) logFatal(opened.error);
  connection_ = std::move(opened.connection);
}

void SqlBackend::CreateMigrationTable() {
  DbResult result =
      connection_->exec("CREATE TABLE " + migrationTableName_ + " (version VARCHAR(15))");
  if (!result.ok) logFatal(result.error);
  recorded_.emplace();
  logLine("Table Created Successfully.");
}

const std::set<std::string>& SqlBackend::RecordedVersions() {
  if (!recorded_) {
    DbResult result = connection_->query("SELECT version FROM " + migrationTableName_);
    if (!result.ok) {
      logLine(migrationTableName_ + " table doesn't exists");
      logFatal(result.error);
    }
    std::set<std::string> versions;
    for (const Row& row : result.rows) {
      if (!row.empty() && !row[0].empty()) versions.insert(row[0]);
    }
    recorded_ = std::move(versions);
  }
  return *recorded_;
}

std::string SqlBackend::GetLastMigrationNo() {
  const auto& versions = RecordedVersions();
  return versions.empty() ? std::string() : *versions.rbegin();
}

void SqlBackend::ProcessNow(const Migration& lm, const UpDown& mig, const std::string& updown) {
  if (!isValidVersion(lm.ID)) logFatal("invalid migration version \"" + lm.ID + "\"");
  printLine("Executing ID :  " + lm.ID);
  // Every statement is built before the first is sent, so an unsupported type sends nothing.
  for (const std::string& statement : ReturnQueries(dialect_, mig, config_)) execQuery(statement);
  if (!mig.Sql.empty()) directSQL(mig.Sql);
  updateMigrationTable(lm.ID, updown);
}

void SqlBackend::execQuery(const std::string& statement) {
  printLine(std::string(dialect_.echoTag) + statement);
  DbResult result = connection_->exec(statement);
  if (!result.ok) logFatal(result.error);
}

void SqlBackend::directSQL(const std::string& sql) {
  printLine(std::string(dialect_.echoTag) + sql);
  DbResult result = connection_->execScript(sql);
  if (!result.ok) logFatal(result.error);
}

void SqlBackend::updateMigrationTable(const std::string& version, const std::string& updown) {
  const bool up = updown == "up";
  std::string statement = up ? "INSERT INTO " + migrationTableName_ + "(version) VALUES (" +
                                   std::string(dialect_.parameter) + ")"
                             : "DELETE FROM " + migrationTableName_ +
                                   " WHERE version=" + std::string(dialect_.parameter);
  DbResult result = connection_->query(statement, {version});
  if (!result.ok) {
    logLine("not able to add version to the existing migration table");
    logFatal(result.error);
  }
  if (recorded_) {
    if (up)
      recorded_->insert(version);
    else
      recorded_->erase(version);
  }
}

}  // namespace kelvoran
