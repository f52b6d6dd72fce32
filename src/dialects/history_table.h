// Which table the history table name reaches, as the server resolves it: every spelling of one
// table ("schema_migrations", "public.schema_migrations", "Shop.Schema_Migrations") gives one
// identity, so whatever is keyed by it (the run lock, a cluster lease) is one per table.
#pragma once

#include <string>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"

namespace kelvoran {

// PostgreSQL: "database.schema.table" as the server finds it through the search path (or,
// for a table not created yet, where it would be created), in the server's letter case.
// MySQL/MariaDB: "database.table", the current database filled in, lower-cased where the
// server compares table names without case. SQLite: the name as given (the file is the lock).
Result<std::string> resolvedHistoryTable(const Dialect& dialect, Connection& connection,
                                         const std::string& tableName);

}  // namespace kelvoran
