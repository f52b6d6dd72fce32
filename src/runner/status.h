// status: every migration file in run order with its version and state, then the recorded
// versions that have no file.
#pragma once

#include <span>
#include <string_view>

#include "base/result.h"
#include "runner/run_request.h"

namespace kelvoran {

struct StatusRequest {
  bool exitCode = false;  // exit 3 when a migration is pending or unusable
  bool json = false;      // one JSON object instead of the table
};

// Prints the table "VERSION  STATE  FILE", then one ERROR line per file that up would refuse
// (unreadable, an invalid id or noTransaction); such a file fails the command. Under exitCode
// a pending or unusable migration ends it with status 3. With json the table and the ERROR
// lines are one JSON object instead, the reasons logged as well.
Status migrationStatus(const RunRequest& request, const StatusRequest& options = {});

// Every STATE the table can show, "V" standing for a version ("pending (older than applied V)").
std::span<const std::string_view> statusStates();

}  // namespace kelvoran
