// MySQL and MariaDB through libmariadb, over TCP to DbHostname:DbPort.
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
