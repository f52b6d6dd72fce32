// verify: proves that every down half undoes its up half, in a scratch database.
#pragma once

#include "base/result.h"
#include "runner/run_request.h"

namespace kelvoran {

// verify [VERSION...]: the pending migrations (every file with -all, or the named ones), each
// applied, reverted and applied again on a copy of the schema its history describes, the schema
// compared after each step. Exit status 1 when a difference or a failure was found.
Status verifyMigrations(const RunRequest& request);

}  // namespace kelvoran
