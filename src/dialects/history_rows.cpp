/*
 * Builds the statement that reads the history table and turns its answer into a set of versions
 * with a count for repeated ones, or into log lines and an error.
 */
#include "dialects/history_rows.h"

#include "base/console.h"

namespace kelvoran {

std::string historyQuery(const std::string& table) { return "SELECT version FROM " + table; }

Result<HistoryRows> historyRows(const DbResult& answer, const std::string& table) {
  // Told apart first, since the branch below would blame a missing table.
  if (!answer.ok && answer.cause == FailureCause::ClusterUnavailable) {
    logLine(
        "the server is a Galera node cut off from its cluster (not in the primary "
        "component): it answers no queries, so the history cannot be read there; point -h at "
        "a node of the primary component");
    return Error::logged(answer.error);
  }
  if (!answer.ok) {
    logLine(table + " table doesn't exists");
    if (answer.cause == FailureCause::MissingTable) {
      logLine("run \"kelvoran create\" first: it creates the history table " + table);
    }
    return Error::logged(answer.error);
  }
  HistoryRows rows;
  for (const Row& row : answer.rows) {
    if (row.empty() || row[0].empty()) continue;
    // Rows mostly come in version order: a hint at the end makes each insert constant time.
    const std::size_t before = rows.versions.size();
    rows.versions.emplace_hint(rows.versions.end(), row[0]);
    // The set did not grow, so the version was already in it: its second row makes the count 2, a
    // third makes it 3, and a version with one row gets no entry.
    if (rows.versions.size() == before) {
      std::size_t& count = rows.repeated[row[0]];
      count = count == 0 ? 2 : count + 1;
    }
  }
  return rows;
}

}  // namespace kelvoran
