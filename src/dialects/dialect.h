// One row per database: the words that choose it, how it is reached and how its SQL differs.
//
// Adding a database touches these 22 places, and no others.
// Its row, and what the row names:
//    1. its row here: a `Dialect` in dialect.cpp with every field set, its accessor below, and
//       its place in `databases()`;
//    2. its type catalogue: src/datatypes/<database>.cpp, declared in catalogue.h and registered
//       in catalogue.cpp;
//    3. its schema catalogue: src/dialects/schema_catalogue_<database>.cpp, declared in
//       schema_catalogue.h (what verify, drift and plan read of a schema);
//    4. its SqlSyntax (sql_script.h) and the tokenizer's rules for it in sql_script.cpp: quotes,
//       comments, and the statements it refuses inside a transaction;
//    5. its driver module, src/dialects/drivers/<driverModule>_driver.cpp (only driver.h,
//       connection.h and sql_script.h may be included there), which turns its error codes into
//       FailureCauses (scripts/check-error-codes keeps the codes there);
// Where it works unlike the databases there are, told by its row, its SqlSyntax, its LockKind
// or its RoleProbe:
//    6. a LockKind and its lock in history_table.cpp;
//    7. a RoleProbe and its questions in server_role.cpp;
//    8. outside_statements.cpp: its statements that act outside the scratch database;
//    9. the rules of check that concern it: check_statement_rules.cpp, check_raw_sql_rules.cpp,
//       check_rules.cpp, check.cpp and check_tokens.h;
//   10. holdsNoStatement (migration_statements.cpp): a comment whose text it still runs;
//   11. scratch_database.cpp: how verify and drift make, fill with the live schemas, empty and
//       find the leftovers of a scratch database on its server;
//   12. document_checks.cpp: the warning that names the databases refusing a table without
//       columns;
// Building, packaging and testing:
//   13. KELVORAN_DRIVERS and its client library in CMakeLists.txt;
//   14. its client library in scripts/install-deps, and its driver module in
//       scripts/test-package;
//   15. its server in scripts/test-servers, with the KELVORAN_* variables of its address, unless
//       it has none;
//   16. a DbKind in tests/support/test_database.{h,cpp}: its name, its TestDatabase and its
//       place in kEveryDatabase, so every shared suite runs on it; and each switch on DbKind
//       (the compiler names them) and table keyed by it in tests/;
//   17. bench/run: ALL_DBS, and its own client as the floor;
// The user's manual:
//   18. README.md: its -dbType words, its URL, and where it differs;
//   19. doc/kelvoran.1;
//   20. completion/kelvoran.bash: its -dbType and list datatypes words;
//   21. the help text: src/app/help.cpp and option_table.cpp (-dbType, -url);
//   22. fuzz/options.dict: its -dbType words.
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

struct SchemaCatalogue;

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
  // Without transactional DDL: a migration whose statements change only data (none commits on
  // its own, changesDataOnly) still runs in a transaction with its history rows.
  bool transactionalDml;
  // A text of several statements runs as one implicit transaction, so a migration that must
  // run outside one sends its statements one at a time.
  bool scriptIsOneTransaction;
  SqlSyntax syntax;      // how raw SQL is read for statement boundaries
  char identifierQuote;  // around a name in statements we write: '"' or '`', doubled inside

  // How its schema is read: the catalogue queries (schema_catalogue_<database>.cpp), with what
  // a read narrowed to some tables can give.
  const SchemaCatalogue& (*schemaCatalogue)();
  // After "DROP DATABASE IF EXISTS name" when verify and drift drop their scratch database:
  // " WITH (FORCE)" also ends the sessions still on it.
  std::string_view dropDatabaseTail;
  // What a script for the database's own client begins with, so that its session reads the
  // text as kelvoran's does: the MariaDB client's character set may be another than the
  // utf8mb4 kelvoran's connection takes, and a 4-byte character then fails or is mangled.
  std::string_view clientScriptSession;
  // After "ALTER TABLE <checksums> ": lets the key column hold a repeatable's name (up to 255
  // bytes) where its declared VARCHAR(15) binds; "" where a declared length binds nothing.
  std::string_view widenChecksumKey;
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

// The port a driver is given for DbPort: the built-in default stands for the row's own port.
std::string connectionPort(const Dialect& dialect, const std::string& dbPort);

// How the database judges column types, for the checks made before anything is sent.
ColumnTypeRules columnTypeRules(const Dialect& dialect);

// Whether the server refuses a column of this converted type (what dataTypeConversion gives:
// "VARCHAR", "VARCHAR(255)") for want of a length.
bool refusesWithoutLength(const Dialect& dialect, std::string_view convertedType);

// `name` as one identifier in the row's quotes: `my``db` on MySQL, "my""db" elsewhere.
std::string quotedIdentifier(const Dialect& dialect, std::string_view name);

// Every row's -dbType words, for messages: "mysql, mariadb, postgres, ...".
std::string databaseWords();

// list datatypes [database]: the catalogues whose name or one of whose -dbType words equals
// `word` ignoring case, every catalogue for an empty word; a word no row takes is an error
// (exit status 2).
Result<std::vector<RegisteredCatalogue>> cataloguesListed(std::string_view word);

}  // namespace kelvoran
