#include "dialects/dialect.h"

#include <algorithm>

namespace kelvoran {
namespace {

constexpr std::string_view kMySQLNames[] = {"mysql"};
constexpr std::string_view kMySQLLength[] = {
    "BIT",     "TINYINT", "SMALLINT",  "MEDIUMINT", "INTEGER",  "BIGINT",    "FLOAT", "DECIMAL",
    "VARCHAR", "BINARY",  "VARBINARY", "TEXT",      "DATETIME", "TIMESTAMP", "TIME",  "YEAR"};
constexpr std::string_view kMySQLPrecisionScale[] = {"DECIMAL", "FLOAT", "DOUBLE", "REAL"};

constexpr std::string_view kPostgresNames[] = {"postgres"};
constexpr std::string_view kPostgresLength[] = {
    "BIT", "VARBIT", "CHAR", "CHARACTER", "VARCHAR", "NUMERIC", "DECIMAL", "TIMETZ", "TIMESTAMPTZ"};
constexpr std::string_view kPostgresPrecisionScale[] = {"NUMERIC", "DECIMAL"};

constexpr std::string_view kSQLite3Names[] = {"sqlite3"};
// SQLite accepts a length on any type and ignores it; it is kept where it documents the column.
constexpr std::string_view kSQLite3Length[] = {"TEXT", "NUMERIC"};
constexpr std::string_view kSQLite3PrecisionScale[] = {"NUMERIC"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

const Dialect& mysqlDialect() {
  static const Dialect dialect{
      .names = kMySQLNames,
      .name = "MySQL/MariaDB",
      .catalogueName = "MySQL",
      .driverModule = "mysql",
      .defaultPort = "3306",
      .hasServer = true,
      .lock = LockKind::NamedLock,
      .echoTag = "MySQL---",
      .catalogue = &MySQLSupportedDataTypes,
      .dropIndexOnTable = true,
      .renameWithTo = false,
      .parameter = "?",
      .upsertOnDuplicateKey = true,
      .typesWithLength = kMySQLLength,
      .typesWithPrecisionScale = kMySQLPrecisionScale,
      .transactionalDdl = false,
      .scriptIsOneTransaction = false,
      .syntax = SqlSyntax::MySQL,
  };
  return dialect;
}

const Dialect& postgresDialect() {
  static const Dialect dialect{
      .names = kPostgresNames,
      .name = "PostgreSQL",
      .catalogueName = "PostgreSQL",
      .driverModule = "postgres",
      .defaultPort = "5432",
      .hasServer = true,
      .lock = LockKind::AdvisoryLock,
      .echoTag = "Postgres---",
      .catalogue = &PostgreSQLSupportedDataTypes,
      .dropIndexOnTable = false,
      .renameWithTo = true,
      .parameter = "$1",
      .upsertOnDuplicateKey = false,
      .typesWithLength = kPostgresLength,
      .typesWithPrecisionScale = kPostgresPrecisionScale,
      .transactionalDdl = true,
      .scriptIsOneTransaction = true,
      .syntax = SqlSyntax::Postgres,
  };
  return dialect;
}

const Dialect& sqlite3Dialect() {
  static const Dialect dialect{
      .names = kSQLite3Names,
      .name = "SQLite",
      .catalogueName = "SQLite3",
      .driverModule = "sqlite3",
      .defaultPort = "",
      .hasServer = false,
      .lock = LockKind::ExclusiveFile,
      .echoTag = "SQLite3---",
      .catalogue = &SQLite3SupportedDataTypes,
      .dropIndexOnTable = false,
      .renameWithTo = true,
      .parameter = "?",
      .upsertOnDuplicateKey = false,
      .typesWithLength = kSQLite3Length,
      .typesWithPrecisionScale = kSQLite3PrecisionScale,
      .transactionalDdl = true,
      .scriptIsOneTransaction = false,
      .syntax = SqlSyntax::SQLite,
  };
  return dialect;
}

std::span<const Dialect* const> databases() {
  static const Dialect* const rows[] = {&mysqlDialect(), &postgresDialect(), &sqlite3Dialect()};
  return rows;
}

const Dialect* findDialect(std::string_view dbType) {
  for (const Dialect* dialect : databases()) {
    if (std::ranges::find(dialect->names, dbType) != dialect->names.end()) return dialect;
  }
  return nullptr;
}

const Dialect& dialectNamed(std::string_view dbType) {
  const Dialect* found = findDialect(dbType);
  return found != nullptr ? *found : mysqlDialect();
}

std::string parameterMarker(const Dialect& dialect, int n) {
  if (dialect.parameter.starts_with('$')) {
    std::string marker = "$";  // appended, not "$" + ...: GCC 12 warns falsely on that form
    marker += std::to_string(n);
    return marker;
  }
  return std::string(dialect.parameter);
}

std::string connectionPort(const Dialect& dialect, const std::string& dbPort) {
  return dbPort == mysqlDialect().defaultPort ? std::string(dialect.defaultPort) : dbPort;
}

std::vector<RegisteredCatalogue> cataloguesListed(std::string_view word) {
  std::vector<RegisteredCatalogue> listed;
  for (const Dialect* dialect : databases()) {
    if (word.empty() || equalsIgnoringCase(dialect->catalogueName, word)) {
      listed.push_back({std::string(dialect->catalogueName), dialect->catalogue});
    }
  }
  return listed;
}

}  // namespace kelvoran
