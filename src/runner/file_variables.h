// The variables of a migration file's raw SQL on the way to a database: the run's own, or a
// scratch database's that replays the history the way up would run it.
#pragma once

#include <string>

#include "base/result.h"
#include "migration/variables.h"
#include "runner/migration_files.h"

namespace kelvoran {

// The raw SQL of `half` (of `file`, whose document asks for variables) with `values` put in.
// A variable without a value is the ERROR naming it and the file; the values of the
// secret-named ones it uses are masked in all that is printed from then on.
Result<std::string> sqlWithVariables(const RunFile& file, const UpDown& half,
                                     const VariableValues& values);

// Which halves a replay runs: the up half alone (the history), or both (a migration verified).
enum class ReplayedHalves { Up, Both };

// Before a replay: puts `values` into the `halves` of `file` when its document asks for them
// ("vars": "true"), which it then no longer does, so a copy is never substituted twice (a half
// left out stays as written, and is not to be replayed). Its checksum is no longer the file's:
// take that first. Errors as sqlWithVariables, before anything is sent.
Status putVariablesIn(RunFile& file, ReplayedHalves halves, const VariableValues& values);

}  // namespace kelvoran
