/*
 * Holds the fixed table of supported databases and the small functions that read it. Each accessor
 * builds one row of constants, `databases()` strings the rows together, and lookups by word scan
 * that list, so a row left out of it cannot be found by name. The helpers below then take a row
 * and answer from its fields alone, which keeps the differences between databases in data rather
 * than in branches. The rows are const and live until the program ends, so callers may keep
 * pointers to them.
 */
#include "dialects/dialect.h"

#include <algorithm>

#include "base/console.h"
#include "base/text.h"
#include "dialects/schema_catalogue.h"

namespace kelvoran {
namespace {

constexpr std::string_view kMySQLNames[] = {"mysql", "mariadb"};
// A type may stand in this list, in the next one, or in both. FLOAT and DECIMAL are in both and
// keep "(n)" as well as "(p,s)"; DOUBLE and REAL are only in the next, so a single length on them
// is dropped.
constexpr std::string_view kMySQLLength[] = {
    "BIT",     "TINYINT", "SMALLINT",  "MEDIUMINT", "INTEGER",  "BIGINT",    "FLOAT", "DECIMAL",
    "VARCHAR", "BINARY",  "VARBINARY", "TEXT",      "DATETIME", "TIMESTAMP", "TIME",  "YEAR"};
constexpr std::string_view kMySQLPrecisionScale[] = {"DECIMAL", "FLOAT", "DOUBLE", "REAL"};
// A subset of the types that keep a length: a type listed here but missing above would lose the
// very length it needs.
constexpr std::string_view kMySQLNeedingLength[] = {"VARCHAR", "VARBINARY"};

constexpr std::string_view kPostgresNames[] = {"postgres", "postgresql"};
constexpr std::string_view kPostgresLength[] = {
    "BIT", "VARBIT", "CHAR", "CHARACTER", "VARCHAR", "NUMERIC", "DECIMAL", "TIMETZ", "TIMESTAMPTZ"};
constexpr std::string_view kPostgresPrecisionScale[] = {"NUMERIC", "DECIMAL"};

constexpr std::string_view kSQLite3Names[] = {"sqlite3", "sqlite"};
// SQLite accepts a length on any type and ignores it; it is kept where it documents the column.
constexpr std::string_view kSQLite3Length[] = {"TEXT", "NUMERIC"};
constexpr std::string_view kSQLite3PrecisionScale[] = {"NUMERIC"};

}  // namespace

// The row is a local static, built on the first call, so code that runs during static
// initialization in another source file can ask for it. Every call returns the same object.
const Dialect& mysqlDialect() {
  // Designated initializers must follow the order in which the struct declares its fields. A field
  // left out is still legal C++ and becomes zero, false or empty, so a new field needs a value in
  // all three rows.
  static const Dialect dialect{
      .names = kMySQLNames,
      .name = "MySQL/MariaDB",
      .catalogueName = "MySQL",
      .driverModule = "mysql",
      .defaultPort = "3306",
      .hasServer = true,
      .identifierLimit = 64,
      .lock = LockKind::NamedLock,
      .role = RoleProbe::MySQL,
      .echoTag = "MySQL---",
      .catalogue = &MySQLSupportedDataTypes,
      .dropIndexOnTable = true,
      .renameWithTo = false,
      .parameter = "?",
      .upsertOnDuplicateKey = true,
      .typesWithLength = kMySQLLength,
      .typesWithPrecisionScale = kMySQLPrecisionScale,
      .typesNeedingLength = kMySQLNeedingLength,
      .transactionalDdl = false,
      .transactionalDml = true,
      .scriptIsOneTransaction = false,
      .syntax = SqlSyntax::MySQL,
      .identifierQuote = '`',
      .schemaCatalogue = &mysqlSchemaCatalogue,
      .dropDatabaseTail = "",
      .clientScriptSession = "SET NAMES utf8mb4;",
      .widenChecksumKey = "MODIFY version VARCHAR(255) NOT NULL",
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
      .identifierLimit = 63,
      .lock = LockKind::AdvisoryLock,
      .role = RoleProbe::Postgres,
      .echoTag = "Postgres---",
      .catalogue = &PostgreSQLSupportedDataTypes,
      .dropIndexOnTable = false,
      .renameWithTo = true,
      .parameter = "$1",
      .upsertOnDuplicateKey = false,
      .typesWithLength = kPostgresLength,
      .typesWithPrecisionScale = kPostgresPrecisionScale,
      .typesNeedingLength = {},
      .transactionalDdl = true,
      .transactionalDml = true,
      .scriptIsOneTransaction = true,
      .syntax = SqlSyntax::Postgres,
      .identifierQuote = '"',
      .schemaCatalogue = &postgresSchemaCatalogue,
      .dropDatabaseTail = " WITH (FORCE)",
      .clientScriptSession = "",
      .widenChecksumKey = "ALTER COLUMN version TYPE VARCHAR(255)",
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
      .identifierLimit = 0,
      .lock = LockKind::ExclusiveFile,
      .role = RoleProbe::None,
      .echoTag = "SQLite3---",
      .catalogue = &SQLite3SupportedDataTypes,
      .dropIndexOnTable = false,
      .renameWithTo = true,
      .parameter = "?",
      .upsertOnDuplicateKey = false,
      .typesWithLength = kSQLite3Length,
      .typesWithPrecisionScale = kSQLite3PrecisionScale,
      .typesNeedingLength = {},
      .transactionalDdl = true,
      .transactionalDml = true,
      .scriptIsOneTransaction = false,
      .syntax = SqlSyntax::SQLite,
      .identifierQuote = '"',
      .schemaCatalogue = &sqlite3SchemaCatalogue,
      .dropDatabaseTail = "",  // its scratch database is in memory: never dropped
      .clientScriptSession = "",
      .widenChecksumKey = "",
  };
  return dialect;
}

// The order here is the order of both `databaseWords()` and `cataloguesListed()`. The span views a
// static array, so it stays valid after the return.
std::span<const Dialect* const> databases() {
  static const Dialect* const rows[] = {&mysqlDialect(), &postgresDialect(), &sqlite3Dialect()};
  return rows;
}

// The match is exact and case-sensitive: "mariadb" finds the MySQL row, "MariaDB" finds none.
// `cataloguesListed()` ignores case instead.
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

// Only the first character of the row's marker decides. With "$1" the number is rebuilt from `n`,
// so 2 gives "$2"; with "?" `n` is ignored, since such markers are bound by position.
std::string parameterMarker(const Dialect& dialect, int n) {
  if (dialect.parameter.starts_with('$')) {
    std::string marker = "$";  // appended, not "$" + ...: GCC 12 warns falsely on that form
    marker += std::to_string(n);
    return marker;
  }
  return std::string(dialect.parameter);
}

// Compared as text: "3306" becomes "5432" on PostgreSQL and "" on SQLite, while "5433" passes
// through unchanged. Mapping a result a second time changes nothing.
std::string connectionPort(const Dialect& dialect, const std::string& dbPort) {
  return dbPort == mysqlDialect().defaultPort ? std::string(dialect.defaultPort) : dbPort;
}

ColumnTypeRules columnTypeRules(const Dialect& dialect) {
  return {dialect.name, dialect.catalogue, dialect.typesNeedingLength};
}

// The whole text must equal a listed type, so on MySQL "VARCHAR" is refused, while "VARCHAR(255)"
// matches nothing and passes. Rows with an empty list refuse nothing.
bool refusesWithoutLength(const Dialect& dialect, std::string_view convertedType) {
  return std::ranges::find(dialect.typesNeedingLength, convertedType) !=
         dialect.typesNeedingLength.end();
}

// A dot is not treated as a separator: "a.b" becomes one quoted name, so a schema and its table
// have to be quoted separately.
std::string quotedIdentifier(const Dialect& dialect, std::string_view name) {
  const char quote = dialect.identifierQuote;
  std::string quoted(1, quote);
  for (char c : name) {
    quoted += c;
    // Doubling keeps a quote inside the name from ending the identifier early.
    if (c == quote) quoted += c;
  }
  quoted += quote;
  return quoted;
}

std::string databaseWords() {
  std::string words;
  for (const Dialect* dialect : databases()) {
    for (std::string_view name : dialect->names)
      words.append(words.empty() ? "" : ", ").append(name);
  }
  return words;
}

Result<std::vector<RegisteredCatalogue>> cataloguesListed(std::string_view word) {
  std::vector<RegisteredCatalogue> listed;
  for (const Dialect* dialect : databases()) {
    // One flag per row, so a row is listed once even if several of its words match.
    const bool named = std::ranges::any_of(
        dialect->names, [&](std::string_view name) { return equalsIgnoringAsciiCase(name, word); });
    // An empty word takes every row, so the list can be empty only for a word that matched
    // nothing.
    if (word.empty() || named || equalsIgnoringAsciiCase(dialect->catalogueName, word)) {
      listed.push_back({std::string(dialect->catalogueName), dialect->catalogue});
    }
  }
  if (listed.empty()) {
    return Error::plain(statusLine(Tag::Error, "unknown database " + quoteText(word) +
                                                   " for list datatypes: use one of " +
                                                   databaseWords()));
  }
  return listed;
}

}  // namespace kelvoran
