// MySQL and MariaDB, connected through their driver module (libmariadb, TCP to DbHostname:DbPort).
#pragma once

#include "dialects/sql_backend.h"

namespace kelvoran {

class MySQLStruct final : public SqlBackend {
 public:
  MySQLStruct() : SqlBackend(mysqlDialect()) {}

 protected:
  OpenedConnection open(const Config& c) override;
};

}  // namespace kelvoran
