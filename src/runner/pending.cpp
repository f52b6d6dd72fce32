#include "runner/pending.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace kelvoran {

std::vector<PendingState> pendingStates(const std::vector<const std::string*>& versions,
                                        const VersionSet& recorded) {
  std::vector<PendingState> states;
  states.reserve(versions.size());
  std::string newest = recorded.empty() ? std::string() : *recorded.rbegin();
  bool newestIsApplied = true;
  // Versions come in version order (as up takes them): the recorded ones are then met in
  // one walk, and a version given twice follows itself. Any other order looks each one up.
  const bool ordered = std::is_sorted(
      versions.begin(), versions.end(),
      [](const std::string* a, const std::string* b) { return versionLess(*a, *b); });
  std::set<std::string_view> seen;
  auto walk = recorded.begin();
  const std::string* previous = nullptr;
  for (const std::string* version : versions) {
    bool duplicate = false;
    bool applied = false;
    if (ordered) {
      duplicate = previous != nullptr && *previous == *version;
      while (walk != recorded.end() && versionLess(*walk, *version)) ++walk;
      applied = walk != recorded.end() && *walk == *version;
      previous = version;
    } else {
      duplicate = !seen.insert(*version).second;
      applied = recorded.contains(*version);
    }
    if (applied) {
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
