// up, down and redo: which migration files run, in which order, and the lines of the run.
#pragma once

#include <cstddef>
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
// What a run prints around each migration it hands the backend. plan, which prints its own
// listing of what would be sent, gives lines of its own.
class MigrationLines {
 public:
  virtual ~MigrationLines() = default;
  // Before the backend runs the file's half: "[RUNNING] path - ", without a line end.
  virtual void running(const RunFile& file);
  // After it ran: "[SUCCESS] path Migrated UP.", and its "migration" event; `statements` is
  // what the backend sent for it.
  virtual void succeeded(const RunFile& file, Direction direction, std::size_t statements);
  // Before a pass hands the backend these files in this order (in one transaction when
  // `oneTransaction`): what a listing can work out for each file ahead, on a few threads.
  virtual void willRun(const std::vector<const RunFile*>& files, Direction direction,
                       bool oneTransaction);
};

struct RunContext {
  std::unique_ptr<MigInterface> db;
  std::unique_ptr<RunLock> lock;
  std::optional<std::vector<RunFile>> redoFiles;
  MigrationLines* lines = nullptr;  // null: the RUNNING and SUCCESS lines
};

// Runs one pass in `direction` within `run`.
Status migrateUpDown(const RunRequest& request, RunContext& run, Direction direction);

}  // namespace kelvoran
