// status: every migration file in run order with its version and state, then the recorded
// versions that have no file.
#pragma once

#include "app/settings.h"

namespace kelvoran {

// Prints the table "VERSION  STATE  FILE", then one ERROR line per file that is unreadable or
// has an invalid id. Returns 1 after such a line or when the database precondition fails;
// database errors are fatal.
int migrationStatus(const Settings& settings);

}  // namespace kelvoran
