// The one way a command opens the configured database: a database named, the backend opened
// with the access the command needs and, for a command that changes the history, the run lock.
#pragma once

#include <memory>

#include "base/result.h"
#include "dialects/database_settings.h"
#include "dialects/mig_interface.h"

namespace kelvoran {

// What a command does with the database; each includes what the one before it does.
enum class DatabaseUse {
  Read,   // reads the history: an SQLite file is opened read-only and never created
  Write,  // writes, without the run lock (create makes the history table)
  Locked  // writes under the run lock: up, down, redo, mark, import -adopt
};

// Members in this order, so the lock is released before the connection closes.
struct OpenedRun {
  std::unique_ptr<MigInterface> db;
  std::unique_ptr<RunLock> lock;  // Locked only
};

// Whether the settings name a database and (for a database with a server) a user; the ERROR
// line when they don't. Every command that reads the history checks this first.
Status databaseNamed(const DatabaseSettings& database);

// databaseNamed, the backend (setDB) and, for Locked, the run lock waited for up to
// -lockTimeout seconds; the error of the step that failed, as an ERROR line.
Result<OpenedRun> openRun(const DatabaseSettings& database, DatabaseUse use);

// The run lock on a backend opened already, waited for up to -lockTimeout seconds.
Result<std::unique_ptr<RunLock>> takeRunLock(const DatabaseSettings& database, MigInterface& db);

}  // namespace kelvoran
