// The rows of status, and their JSON form for scripts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvoran {

struct StatusRow {
  std::string version;  // "-" for a file that cannot be used
  std::string state;    // "applied", "pending ...", "applied (no file)", "unreadable", ...
  std::string file;     // "-" for a recorded version without a file
  std::string reason;   // why the file cannot be used; empty otherwise
};

struct StateCounts {
  std::size_t pending = 0;   // every "pending" state
  std::size_t applied = 0;   // "applied", with or without its file
  std::size_t unusable = 0;  // unreadable or invalid id
};

StateCounts countStates(const std::vector<StatusRow>& rows);

// {"migrations": [{"version", "state", "file"[, "error"]}...], "pending", "applied",
// "unusable"}: "-" cells become null, text that is not UTF-8 is replaced, and the object ends
// with a line end.
// With repeatables, their rows follow as "repeatables": [{"name", "state", "file"}...] and
// "repeatablesDue" counts those not "current"; without any, neither key is there.
std::string statusJson(const std::vector<StatusRow>& rows,
                       const std::vector<StatusRow>& repeatables = {});

// The row as a "status" event: the object statusJson lists it as.
void emitStatusRow(const StatusRow& row, bool repeatable = false);

}  // namespace kelvoran
