// up, down and redo: which migration files run, in which order, and the lines of the run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dialects/direction.h"
#include "dialects/mig_interface.h"
#include "runner/migration_files.h"
#include "runner/run_request.h"

namespace kelvoran {

// What one run keeps across its passes (redo makes two): the one connection, the run lock
// taken on it before the history is first read, and the files redo's down pass chose for its
// up pass. Members go in reverse order, so the lock is released before the connection closes.
struct RunContext {
  std::unique_ptr<MigInterface> db;
  std::unique_ptr<RunLock> lock;
  std::optional<std::vector<RunFile>> redoFiles;
};

// Whether the settings name a database and (for a database with a server) a user; the ERROR
// line when they don't. Every command that reads the history checks this first.
Status databaseNamed(const DatabaseSettings& database);

// Runs one pass in `direction` within `run`.
Status migrateUpDown(const RunRequest& request, RunContext& run, Direction direction);

}  // namespace kelvoran
