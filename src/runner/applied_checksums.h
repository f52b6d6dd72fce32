// Whether an applied migration file still says what was applied, and re-stamping one after a
// deliberate edit.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "dialects/mig_interface.h"
#include "migration/migration.h"
#include "runner/run_request.h"

namespace kelvoran {

// True when a checksum is stored for the migration's version and the document's differs.
// A squash is changed when the database holds neither its checksum nor, for each version it
// replaced, the checksum of a file it replaced.
// A version recorded before checksums were kept has none and is never changed. `checksum` is
// the document's as its reader computed it; "" computes it here.
Result<bool> changedSinceApplied(const Migration& migration, const std::string& checksum,
                                 const StoredChecksums& stored);

// "mark checksum V...": stores the checksum of each named file as it is now for its recorded
// version; a version that is not recorded is an error and nothing is stored.
Status restampChecksums(const RunRequest& request, MigInterface& db,
                        const std::vector<std::string>& versionWords);

}  // namespace kelvoran
