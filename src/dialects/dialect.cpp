#include "dialects/dialect.h"

namespace kelvoran {
namespace {

constexpr std::string_view kMySQLLength[] = {
    "BIT",     "TINYINT", "SMALLINT",  "MEDIUMINT", "INTEGER",  "BIGINT",    "FLOAT", "DECIMAL",
    "VARCHAR", "BINARY",  "VARBINARY", "TEXT",      "DATETIME", "TIMESTAMP", "TIME",  "YEAR"};
constexpr std::string_view kMySQLPrecisionScale[] = {"DECIMAL", "FLOAT", "DOUBLE", "REAL"};

constexpr std::string_view kPostgresLength[] = {
    "BIT", "VARBIT", "CHAR", "CHARACTER", "VARCHAR", "NUMERIC", "DECIMAL", "TIMETZ", "TIMESTAMPTZ"};
constexpr std::string_view kPostgresPrecisionScale[] = {"NUMERIC", "DECIMAL"};

// SQLite accepts a length on any type and ignores it; it is kept where it documents the column.
constexpr std::string_view kSQLite3Length[] = {"TEXT", "NUMERIC"};
constexpr std::string_view kSQLite3PrecisionScale[] = {"NUMERIC"};

}  // namespace

const Dialect& mysqlDialect() {
  static const Dialect dialect{
      "MySQL---",           &MySQLSupportedDataTypes, true,  false,           "?", kMySQLLength,
      kMySQLPrecisionScale, "MySQL/MariaDB",          false, SqlSyntax::MySQL};
  return dialect;
}

const Dialect& postgresDialect() {
  static const Dialect dialect{
      "Postgres---",   &PostgreSQLSupportedDataTypes, false,        true, "$1",
      kPostgresLength, kPostgresPrecisionScale,       "PostgreSQL", true, SqlSyntax::Postgres};
  return dialect;
}

const Dialect& sqlite3Dialect() {
  static const Dialect dialect{
      "SQLite3---",   &SQLite3SupportedDataTypes, false,    true, "?",
      kSQLite3Length, kSQLite3PrecisionScale,     "SQLite", true, SqlSyntax::SQLite};
  return dialect;
}

}  // namespace kelvoran
