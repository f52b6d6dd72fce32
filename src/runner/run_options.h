// What the runner is told by the settings besides the files and the database, already parsed
// and checked.
#pragma once

#include <string>

#include "migration/variables.h"

namespace kelvoran {

// What a plain up does with a never-applied file older than the newest applied version.
enum class OutOfOrderPolicy {
  Skip,    // left pending, said on a warning; status -exitCode still exits 3
  Refuse,  // the run stops before anything is sent
  Apply,   // applied among the pending ones, in version order
  Verify,  // applied when replaying both orders in a scratch database gives one schema
};

struct RunOptions {
  bool singleTransaction = false;  // up: all pending migrations in one transaction
  bool allowEmptyDown = false;     // down, redo: also revert a migration whose down half is empty
  bool verifyAll = false;          // verify: every migration file, not only the pending ones
  bool ignoreColumnOrder = false;  // verify, drift: column positions do not count
  std::string scratchDb;           // verify, drift: the empty database to work in; "": created
  std::string driftIgnore;         // drift: comma-separated globs of object names left out
  std::string schemaFile;  // up, down, redo, mark: the schema and its history written here; ""
  OutOfOrderPolicy outOfOrder = OutOfOrderPolicy::Skip;
  VariableValues variables;  // ${name} in the SQL of a migration with "vars": "true"
};

}  // namespace kelvoran
