/*
 * Opens the "postgres" driver with a copy of the settings, so the port rewrite never reaches the
 * caller's.
 */
#include "dialects/postgres.h"

#include "dialects/driver_loader.h"

namespace kelvoran {

std::string postgresPort(const std::string& dbPort) { return dbPort == "3306" ? "5432" : dbPort; }

OpenedConnection PostgresStruct::open(const Config& c) {
  Config settings = c;
  settings.DbPort = postgresPort(c.DbPort);
  return openWithDriver("postgres", settings);
}

}  // namespace kelvoran
