#include "runner/pending.h"

#include <set>
#include <string_view>

namespace kelvoran {

std::vector<PendingState> pendingStates(const std::vector<const std::string*>& versions,
                                        const VersionSet& recorded) {
  std::vector<PendingState> states;
  states.reserve(versions.size());
  std::string newest = recorded.empty() ? std::string() : *recorded.rbegin();
  bool newestIsApplied = true;
  std::set<std::string_view> seen;
  for (const std::string* version : versions) {
    const bool duplicate = !seen.insert(*version).second;
    if (recorded.contains(*version)) {
      states.push_back({FileState::Applied, {}});
    } else if (duplicate) {
      states.push_back({FileState::Duplicate, {}});
    } else if (newest.empty() || versionLess(newest, *version)) {
      states.push_back({FileState::Pending, {}});
      newest = *version;
      newestIsApplied = false;
    } else {
      states.push_back({FileState::Older, newest, newestIsApplied});
    }
  }
  return states;
}

}  // namespace kelvoran
