// What the dialects floor is told by the settings, already parsed and checked: the database
// and how to reach it, the names of the history tables, and how long a run waits.
#pragma once

#include <string>

#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "migration/migration_settings.h"

namespace kelvoran {

// status, plan, check and the history replay only read: an SQLite file is then opened
// read-only and never created.
enum class Access { ReadWrite, ReadOnly };

struct HistoryNames {
  std::string table = "schema_migrations";  // checked: "name" or "schema.name"
  // "<history>_checksums": version, checksum and applied time of every recorded migration.
  std::string checksumTable() const { return table + "_checksums"; }
};

// Whole seconds.
struct RunLimits {
  int lockTimeout = 60;  // waiting for the run lock another run holds
  int wait = 0;          // trying again while the server does not accept connections yet
};

struct DatabaseSettings {
  const Dialect* dialect = &mysqlDialect();
  // The port already mapped by the row; access decides readOnly and writable (connectionFor).
  ConnectionSettings connection;
  HistoryNames history;
  RunLimits limits;
  IndexAffixes indexAffixes;  // statements built from operation records name their indexes so

  const Dialect& row() const { return *dialect; }
};

}  // namespace kelvoran
