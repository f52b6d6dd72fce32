// status: every migration file in run order with its version and state, then the recorded
// versions that have no file.
#pragma once

#include "app/settings.h"

namespace kelvoran {

struct StatusRequest {
  bool exitCode = false;  // exit 3 when a migration is pending or unusable
  bool json = false;      // one JSON object instead of the table
};

// Prints the table "VERSION  STATE  FILE", then one ERROR line per file that is unreadable or
// has an invalid id. Returns 1 after such a line or when the database precondition fails
// (3 for a pending or unusable migration under exitCode); database errors are fatal. With
// json the table and the ERROR lines are one JSON object instead, the reasons logged as well.
int migrationStatus(const Settings& settings, const StatusRequest& request = {});

}  // namespace kelvoran
