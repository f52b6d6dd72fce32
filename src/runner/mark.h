// mark: records versions in the history table, or removes them, without running a migration.
// The tool for settling a run whose outcome is unknown and for adopting an existing database.
#pragma once

#include <map>
#include <string>

#include "base/result.h"
#include "dialects/mig_interface.h"
#include "runner/run_request.h"

namespace kelvoran {

// mark applied V...      records the versions of these migration files
// mark pending V...      removes these versions from the history
// mark applied -upTo V   records every migration file whose version is V or older
// Every version is checked before the first change; under the run lock, one line per version.
Status markVersions(const RunRequest& request);

// Records (Up) or removes (Down) the versions that are not so yet, with the checksums of those
// recorded, all in one transaction where the database has them; one line per version. Call
// with the run lock held.
Status recordVersions(const DatabaseSettings& database, MigInterface& db,
                      const VersionSet& versions, Direction direction,
                      const std::map<std::string, std::string>& checksums);

// Why a run refuses to go on past a migration an earlier run began outside a transaction and
// never finished: which, by whom and since when, and the mark commands that settle it.
std::string unfinishedRefusal(const UnfinishedMigration& left);
// The same for status: a run may still be at it.
std::string unfinishedNote(const UnfinishedMigration& left);

}  // namespace kelvoran
