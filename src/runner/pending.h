// Which migration files a plain up applies: the one rule that up, redo and status share.
#pragma once

#include <string>
#include <vector>

#include "migration/version.h"

namespace kelvoran {

enum class FileState {
  Applied,    // its version is recorded
  Pending,    // newer than the newest recorded version and every pending file before it
  Duplicate,  // not recorded, and an earlier file has the same version
  Older,      // not recorded, but older than `newest`: a plain up leaves it alone
};

struct PendingState {
  FileState state;
  std::string newest;            // of Older: the version it is older than
  bool newestIsApplied = false;  // of Older: whether that version is recorded or pending
};

// The state of each version, given in run order (version order), against the recorded
// versions. Older files that were never applied are left alone: they may depend on a schema
// that newer ones changed.
std::vector<PendingState> pendingStates(const std::vector<const std::string*>& versions,
                                        const VersionSet& recorded);

}  // namespace kelvoran
