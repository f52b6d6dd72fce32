// baseline: a live database without history becomes its first migration.
#pragma once

#include <string>

#include "base/result.h"
#include "runner/run_request.h"

namespace kelvoran {

struct BaselineRequest {
  std::string version;  // "" for now, as add names files
};

// Reads the live schema (objects matching -ignore left out), writes one migration whose up half
// makes it and whose down half drops it, once a scratch replay has proved both; then records it
// as applied. Refused when the history already holds a version; on any difference nothing is
// written and the differences are printed.
Status baselineDatabase(const RunRequest& request, const BaselineRequest& baseline);

}  // namespace kelvoran
