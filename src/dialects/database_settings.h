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
  // The schema (PostgreSQL) or database (MySQL) the run found the table in, quoted, with its
  // ".": "\"public\".", "`shop`.". Resolved once as the run opens its connection, so that its
  // statements reach that table whatever a migration does to the session's search path or
  // current database. Empty: the names as given (SQLite, a name that names its schema).
  std::string place;
  // "<history>_checksums": version, checksum and applied time of every recorded migration.
  std::string checksumTable() const { return table + "_checksums"; }
  // The names as statements spell them.
  std::string tableSql() const { return place + table; }
  std::string checksumTableSql() const { return place + checksumTable(); }
};

// Whole seconds.
struct RunLimits {
  int lockTimeout = 60;  // waiting for the run lock another run holds
  int wait = 0;          // trying again while the server does not accept connections yet
};

// How a run keeps other runs off the history table (-lockMode).
enum class LockMode {
  Auto,      // the lease where a session lock cannot hold (Galera, a connection pooler)
  Advisory,  // the database's own lock: a session advisory lock, GET_LOCK, the file's lock
  Lease,     // a row in the lock table beside the history table, renewed by a heartbeat
};

struct DatabaseSettings {
  const Dialect* dialect = &mysqlDialect();
  // The port already mapped by the row; access decides readOnly and writable (connectionFor).
  ConnectionSettings connection;
  HistoryNames history;
  RunLimits limits;
  LockMode lockMode = LockMode::Auto;
  IndexAffixes indexAffixes;  // statements built from operation records name their indexes so

  const Dialect& row() const { return *dialect; }
};

}  // namespace kelvoran
