/*
 * Works out which repeatable migrations to apply and in what sequence. The recorded checksums give
 * each file a state, a topological sort over the "after" names gives the order, and a last walk
 * through that order picks the files to apply. The functions speak of a file by its index in
 * `repeatables`, so `order` and `states` must belong to that same vector.
 */
#include "runner/repeatables.h"

#include <map>
#include <set>

#include "base/console.h"
#include "base/text.h"

namespace kelvoran {

std::string_view repeatableStateWord(RepeatableState state) {
  switch (state) {
    case RepeatableState::Current:
      return "current";
    case RepeatableState::Changed:
      return "changed";
    case RepeatableState::New:
      return "new";
  }
  // Reached only by a value outside the enumerators.
  return "new";
}

RepeatableState repeatableState(const RunFile& file, const std::string& checksum,
                                const StoredChecksums& stored) {
  auto found = stored.byVersion.find(file.id());
  if (found == stored.byVersion.end()) return RepeatableState::New;
  return found->second == checksum ? RepeatableState::Current : RepeatableState::Changed;
}

Result<std::vector<std::size_t>> repeatableOrder(const std::vector<const RunFile*>& repeatables,
                                                 std::vector<std::size_t>* named) {
  // When two files share an id, emplace keeps the first, and an "after" with that name refers to
  // it.
  std::map<std::string_view, std::size_t> byName;
  for (std::size_t i = 0; i < repeatables.size(); ++i) byName.emplace(repeatables[i]->id(), i);
  // Each one's count of repeatables still to come before it, and who waits for it.
  std::vector<std::size_t> waitingFor(repeatables.size(), 0);
  std::vector<std::vector<std::size_t>> followers(repeatables.size());
  for (std::size_t i = 0; i < repeatables.size(); ++i) {
    std::set<std::size_t> before;
    for (const std::string& name : repeatables[i]->migration.After) {
      auto found = byName.find(name);
      if (found == byName.end()) {
        if (named != nullptr) named->push_back(i);
        return Error::statusLine(shown(repeatables[i]->path) + ": \"after\" names " +
                                 quoteText(name) +
                                 ", which no repeatable migration file is. Nothing was run.");
      }
      // A name listed twice in "after" must add one follower entry only: the count below is the
      // size of the set, and a second decrement would wrap it past zero.
      if (before.insert(found->second).second) followers[found->second].push_back(i);
    }
    waitingFor[i] = before.size();
  }
  // By name among those whose turn it is.
  std::set<std::pair<std::string_view, std::size_t>> ready;
  for (std::size_t i = 0; i < repeatables.size(); ++i) {
    if (waitingFor[i] == 0) ready.emplace(repeatables[i]->id(), i);
  }
  std::vector<std::size_t> order;
  order.reserve(repeatables.size());
  // With b and c free and a after c, ready starts as {b, c}; b goes first, then c, which releases
  // a: the order is b, c, a.
  while (!ready.empty()) {
    const std::size_t next = ready.begin()->second;
    ready.erase(ready.begin());
    order.push_back(next);
    for (std::size_t follower : followers[next]) {
      if (--waitingFor[follower] == 0) ready.emplace(repeatables[follower]->id(), follower);
    }
  }
  // A file whose count never reached zero was never made ready, so a short order means a cycle.
  if (order.size() == repeatables.size()) return order;
  std::string cycle;
  for (const auto& [name, i] : byName) {
    if (waitingFor[i] == 0) continue;
    cycle += (cycle.empty() ? "" : ", ") + std::string(name);
    if (named != nullptr) named->push_back(i);
  }
  return Error::statusLine("the repeatable migrations " + cycle +
                           " wait for one another through \"after\" (a cycle): none can go "
                           "first. Nothing was run.");
}

std::vector<std::size_t> repeatablesToApply(const std::vector<const RunFile*>& repeatables,
                                            const std::vector<std::size_t>& order,
                                            const std::vector<RepeatableState>& states) {
  std::set<std::string_view> applied;
  std::vector<std::size_t> chosen;
  for (std::size_t i : order) {
    bool apply = states[i] != RepeatableState::Current;
    for (const std::string& name : repeatables[i]->migration.After) {
      // One pass is enough because `order` puts a file after those it names. If b is after a, c is
      // after b and only a changed, a is chosen, then b because of a, then c because of b.
      apply = apply || applied.contains(name);
    }
    if (!apply) continue;
    applied.insert(repeatables[i]->id());
    chosen.push_back(i);
  }
  return chosen;
}

}  // namespace kelvoran
