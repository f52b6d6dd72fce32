// Repeatable migrations: the definitions (views, functions, procedures, triggers) that up
// applies again whenever their file changes. Their order, and what the recorded checksums say
// of each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dialects/history_cache.h"
#include "runner/migration_files.h"

namespace kelvoran {

enum class RepeatableState {
  Current,  // its checksum is the one recorded under its name
  Changed,  // another checksum is recorded
  New,      // none is
};

// "current", "changed" or "new", as status shows it.
std::string_view repeatableStateWord(RepeatableState state);

// The state of one repeatable whose checksum is `checksum`.
RepeatableState repeatableState(const RunFile& file, const std::string& checksum,
                                const StoredChecksums& stored);

// The repeatables in the order up applies them: each after those its "after" names, else by
// name. A name "after" gives that no repeatable has, or a cycle, is an error naming them; the
// indexes of the repeatables it names go to `named` when given.
Result<std::vector<std::size_t>> repeatableOrder(const std::vector<const RunFile*>& repeatables,
                                                 std::vector<std::size_t>* named = nullptr);

// Of the repeatables in `order` (indexes into `repeatables`), those up applies: each whose
// state is not Current, and each that comes after one of those (replacing what it depends on
// may have dropped or invalidated it: DROP ... CASCADE), in that order.
std::vector<std::size_t> repeatablesToApply(const std::vector<const RunFile*>& repeatables,
                                            const std::vector<std::size_t>& order,
                                            const std::vector<RepeatableState>& states);

}  // namespace kelvoran
