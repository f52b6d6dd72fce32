// check: every migration file read and judged by the rules of check_rules.h, with the history
// when a database is configured and answers.
#pragma once

#include "base/result.h"
#include "runner/run_request.h"

namespace kelvoran {

struct CheckRequest {
  bool json = false;    // one JSON object instead of the lines
  bool strict = false;  // warnings fail the check too
  // Files older than the newest applied version are replayed both ways in a scratch database:
  // what -outOfOrder=verify proves before up.
  bool verify = false;
};

// Prints one line per finding and a summary (or the JSON object); fails with status 1 when a
// finding counts (an error, or any finding under strict).
Status checkMigrationFiles(const RunRequest& request, const CheckRequest& options);

}  // namespace kelvoran
