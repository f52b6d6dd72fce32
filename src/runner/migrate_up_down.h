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
#include "runner/open_run.h"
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

// Runs one pass in `direction` within `run`.
Status migrateUpDown(const RunRequest& request, RunContext& run, Direction direction);

}  // namespace kelvoran
