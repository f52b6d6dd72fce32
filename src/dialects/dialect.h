// One row per database: the words that choose it, how it is reached and how its SQL differs.
//
// Adding a database touches:
//   1. its type catalogue: src/datatypes/<database>.cpp and the registry in catalogue.cpp;
//   2. its row here: a `Dialect` in dialect.cpp, listed in `databases()`;
//   3. the tokenizer rules of its SqlSyntax (sql_script.cpp): quotes, comments, and the
//      statements it refuses inside a transaction;
//   4. its driver module, src/dialects/drivers/<driverModule>_driver.cpp (only driver.h,
//      connection.h and sql_script.h may be included there);
//   5. KELVORAN_DRIVERS and its client library in CMakeLists.txt;
//   6. a DbKind in tests/support/test_database.{h,cpp}, so every shared suite runs against it;
//   7. its server in scripts/test-servers (and scripts/install-deps), unless it has none.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "datatypes/catalogue.h"
#include "datatypes/column_type_check.h"
#include "dialects/sql_script.h"

namespace kelvoran {

// How a run keeps other runs off one history table (the driver's lockRun).
enum class LockKind {
  AdvisoryLock,   // a session-level advisory lock keyed by database and table (PostgreSQL)
  NamedLock,      // a server-wide named lock carrying database and table (GET_LOCK)
  ExclusiveFile,  // the database file itself, locked for as long as the connection is open
};

// How a run learns whether the server takes writes (server_role.cpp).
enum class RoleProbe {
  None,      // a file: always writable
  Postgres,  // pg_is_in_recovery() and transaction_read_only
  MySQL,     // read_only, super_read_only, and the Galera node's wsrep variables and state
};

struct Dialect {
  // Who it is.
  std::span<const std::string_view> names;  // the -dbType words that choose it
  std::string_view name;                    // in messages: "PostgreSQL"
  std::string_view catalogueName;           // in list datatypes: "PostgreSQL"

  // How it is reached.
  std::string_view driverModule;  // loaded as kelvoran-driver-<driverModule>.so
  // The port used when DbPort is left at the built-in default (MySQL's "3306").
  std::string_view defaultPort;
  bool hasServer;  // false: DbName is a file, and host, port, user and password are unused
  // The longest name of a table or schema, in bytes (0: no limit). A longer name is cut short
  // (PostgreSQL) or refused (MySQL), so the history table's side tables would not exist.
  std::size_t identifierLimit;
  LockKind lock;
  RoleProbe role;

  // How its SQL differs.
  std::string_view echoTag;      // printed before every statement sent: "MySQL---"
  const DataTypeMap* catalogue;  // type names accepted and what they become
  bool dropIndexOnTable;         // "ALTER TABLE t DROP INDEX i" rather than "DROP INDEX i"
  bool renameWithTo;             // "RENAME TO" rather than "RENAME"
  std::string_view parameter;    // the marker of a statement's one bound parameter: "?", "$1"
  // An insert that replaces the row of an existing key is "ON DUPLICATE KEY UPDATE" rather
  // than "ON CONFLICT (key) DO UPDATE".
  bool upsertOnDuplicateKey;
  // Canonical types that keep a given length "(n)", and those that keep "(p,s)"; any other
  // length is dropped, because the database would reject it for that type.
  std::span<const std::string_view> typesWithLength;
  std::span<const std::string_view> typesWithPrecisionScale;
  // Canonical types the server refuses without a length ("VARCHAR" on MySQL).
  std::span<const std::string_view> typesNeedingLength;
  bool transactionalDdl;  // schema changes roll back, so a migration runs in a transaction
  // A text of several statements runs as one implicit transaction, so a migration that must
  // run outside one sends its statements one at a time.
  bool scriptIsOneTransaction;
  SqlSyntax syntax;  // how raw SQL is read for statement boundaries
};

const Dialect& mysqlDialect();
const Dialect& postgresDialect();
const Dialect& sqlite3Dialect();

// Every row, in the order list datatypes shows them.
std::span<const Dialect* const> databases();

// The row one of whose names is `dbType`; nullptr for a word no row takes.
const Dialect* findDialect(std::string_view dbType);
// The row chosen by a -dbType value: a word no row takes chooses MySQL.
const Dialect& dialectNamed(std::string_view dbType);

// The marker of a statement's n-th bound parameter (from 1): "$2" or "?".
std::string parameterMarker(const Dialect& dialect, int n);

// The identifier as the database quotes it: "name" (PostgreSQL, SQLite), `name` (MySQL).
std::string quotedIdentifier(const Dialect& dialect, std::string_view name);

// The port a driver is given for DbPort: the built-in default stands for the row's own port.
std::string connectionPort(const Dialect& dialect, const std::string& dbPort);

// How the database judges column types, for the checks made before anything is sent.
ColumnTypeRules columnTypeRules(const Dialect& dialect);

// Every row's -dbType words, for messages: "mysql, mariadb, postgres, ...".
std::string databaseWords();

// list datatypes [database]: the catalogues whose name or one of whose -dbType words equals
// `word` ignoring case, every catalogue for an empty word; a word no row takes is an error
// (exit status 2).
Result<std::vector<RegisteredCatalogue>> cataloguesListed(std::string_view word);

}  // namespace kelvoran
