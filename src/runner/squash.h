// squash: the migrations up to a version become one, proven equal before anything is written.
#pragma once

#include <string>

#include "base/result.h"
#include "runner/run_request.h"

namespace kelvoran {

struct SquashRequest {
  std::string upTo;  // the newest version replaced; the squash takes its version
};

// Replays the migration files up to `upTo` in a scratch database and writes one migration of
// that version whose up half makes the schema they make (as dump renders it) and whose down
// half drops it, listing the files it replaces. A replay of it in a second scratch database
// must give the same schema, and its down half leave nothing: on any difference nothing is
// written or moved and the differences are printed. Then the replaced files are moved into
// the folder squashedFolder() names; no database's history is touched.
Status squashMigrations(const RunRequest& request, const SquashRequest& squash);

}  // namespace kelvoran
