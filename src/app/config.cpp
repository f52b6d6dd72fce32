#include "app/config.h"

namespace kelvoran {

Config builtInDefaults() {
  Config c;
  c.DbHostname = "localhost";
  c.DbPort = "3306";
  c.DbType = "mysql";
  c.IndexPrefix = "idx";
  c.MigrationDirectory = "./";
  c.MigrationFileExtension = "klvrn";
  c.MigrationOutputFormat = "json";
  c.MigrationTableName = "schema_migrations";
  return c;
}

}  // namespace kelvoran
