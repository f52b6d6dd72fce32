// PostgreSQL, connected through its driver module (libpq, keyword parameters).
#pragma once

#include "dialects/sql_backend.h"

namespace kelvoran {

class PostgresStruct final : public SqlBackend {
 public:
  PostgresStruct() : SqlBackend(postgresDialect()) {}

 protected:
  OpenedConnection open(const Config& c) override;
};

// The port libpq is given: the built-in default "3306" belongs to MySQL and means 5432 here;
// "" leaves the driver's default.
std::string postgresPort(const std::string& dbPort);

}  // namespace kelvoran
