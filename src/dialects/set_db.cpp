#include "dialects/mig_interface.h"
#include "dialects/mysql.h"
#include "dialects/postgres.h"
#include "dialects/sqlite3.h"

namespace kelvoran {

std::unique_ptr<MigInterface> setDB(const Config& config) {
  std::unique_ptr<MigInterface> backend;
  if (config.DbType == "postgres") {
    backend = std::make_unique<PostgresStruct>();
  } else if (config.DbType == "sqlite3") {
    backend = std::make_unique<SQLite3Struct>();
  } else {
    backend = std::make_unique<MySQLStruct>();
  }
  backend->Init(config);
  return backend;
}

const Dialect& dialectFor(const Config& config) {
  if (config.DbType == "postgres") return postgresDialect();
  if (config.DbType == "sqlite3") return sqlite3Dialect();
  return mysqlDialect();
}

void createMigration(const Config& config) { setDB(config)->CreateMigrationTable(); }

}  // namespace kelvoran
