// status: every migration file in run order with its version and state, then the recorded
// versions that have no file.
#pragma once

#include "base/result.h"
#include "runner/run_request.h"

namespace kelvoran {

// Prints the table "VERSION  STATE  FILE", then one ERROR line per file that up would refuse
// (unreadable, an invalid id or noTransaction); such a file fails the command.
Status migrationStatus(const RunRequest& request);

}  // namespace kelvoran
