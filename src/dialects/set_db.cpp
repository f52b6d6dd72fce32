/*
 * Opens the backend a run works through, and creates the history table on one that is dropped when
 * the call returns.
 */
#include "dialects/mig_interface.h"
#include "dialects/sql_backend.h"

namespace kelvoran {

Result<std::unique_ptr<MigInterface>> setDB(const DatabaseSettings& database, Access access) {
  return SqlBackend::open(database, access);
}

Status createMigration(const DatabaseSettings& database) {
  Result<std::unique_ptr<MigInterface>> db = setDB(database);
  if (!db) return std::move(db).error();
  return (*db)->CreateMigrationTable();
}

}  // namespace kelvoran
