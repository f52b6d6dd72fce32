// Where a run's session stands as it begins, so that what a migration's SQL does to it (USE
// another database, SET search_path, RESET ALL) reaches neither the history statements nor
// the migrations after it: the history table is named with the place it was found in, and the
// session is moved back after a migration that moved it.
#pragma once

#include <string>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "dialects/sql_script.h"

namespace kelvoran {

struct SessionPlace {
  // The history table's schema or database, quoted, with its "." (HistoryNames::place); empty
  // where the table name names its own, or the session has none.
  std::string historyPlace;
  std::string database;    // MySQL: the current database, quoted for USE; "" for none
  std::string searchPath;  // PostgreSQL: search_path as the session began
  bool read = false;       // false: not known (SQLite, a test's connection), nothing to restore
};

// One query; nothing for SQLite. PostgreSQL: the schema the search path finds the table in,
// or for a table not made yet the first schema of the path (current_schema()), where CREATE
// TABLE puts it. MySQL/MariaDB: the current database. When the server does not answer (a
// Galera node cut off from its cluster answers no query), nothing is known: the names stay as
// given, and the history read that follows says what is wrong.
SessionPlace readSessionPlace(const Dialect& dialect, Connection& connection,
                              const std::string& tableName);

// Whether a statement of `sql` may leave the session elsewhere or changed for what follows:
// MySQL USE; PostgreSQL SET (not SET LOCAL, which ends with the transaction), RESET, and a
// set_config() call.
bool movesSession(const SqlScript& sql, SqlSyntax syntax);

// Moves the session back to `place`. PostgreSQL: every setting RESET ALL reaches (kelvoran's
// own limits are set again) and the search path as it was.
Status restoreSessionPlace(const Dialect& dialect, Connection& connection,
                           const SessionPlace& place);

}  // namespace kelvoran
