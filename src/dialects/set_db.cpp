/*
 * Opens the backend for the dialect that the configuration's DbType names, and creates the
 * migration table through it, passing on the error if opening fails.
 */
#include "dialects/mig_interface.h"
#include "dialects/sql_backend.h"

namespace kelvoran {

Result<std::unique_ptr<MigInterface>> setDB(const Config& config, Access access) {
  return SqlBackend::open(dialectFor(config), config, access);
}

const Dialect& dialectFor(const Config& config) { return dialectNamed(config.DbType); }

Status createMigration(const Config& config) {
  Result<std::unique_ptr<MigInterface>> db = setDB(config);
  if (!db) return std::move(db).error();
  return (*db)->CreateMigrationTable();
}

}  // namespace kelvoran
