// SQLite, connected through its driver module: DbName is the database file, created when missing.
#pragma once

#include "dialects/sql_backend.h"

namespace kelvoran {

class SQLite3Struct final : public SqlBackend {
 public:
  SQLite3Struct() : SqlBackend(sqlite3Dialect()) {}

 protected:
  OpenedConnection open(const Config& c) override;
};

}  // namespace kelvoran
