// plan: what up, down or redo would send now, printed instead of sent. The run's own code
// chooses the migrations and builds their statements; only the backend differs.
#pragma once

#include "base/result.h"
#include "runner/run_request.h"

namespace kelvoran {

struct PlanRequest {
  bool offline = false;  // no connection: the history of a database `create` just made
  bool sql = false;      // one SQL script on standard output instead of the listing
};

// `request.words` are the words after "plan": the command planned ("up", "d", "redo", ...)
// first, then its own words; `request.command` is that command word.
Status planMigrations(const RunRequest& request, const PlanRequest& options);

}  // namespace kelvoran
