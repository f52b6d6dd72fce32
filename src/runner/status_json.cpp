/*
 * Turns status rows into one JSON object or into single events, both built by the same two row
 * functions so their fields agree. Counts go by how the state text begins, so rewording a state
 * can change them.
 */
#include "runner/status_json.h"

#include <nlohmann/json.hpp>

#include "runner/run_events.h"

namespace kelvoran {
namespace {

nlohmann::ordered_json cell(const std::string& text) {
  return text == "-" ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

StateCounts countStates(const std::vector<StatusRow>& rows) {
  StateCounts counts;
  for (const StatusRow& row : rows) {
    // Only the start counts: "pending (older than applied 7)" is pending, while "duplicate
    // version" matches neither prefix and is unusable.
    if (row.state.starts_with("pending")) {
      ++counts.pending;
    } else if (row.state.starts_with("applied")) {
      ++counts.applied;
    } else {
      ++counts.unusable;
    }
  }
  return counts;
}

namespace {

nlohmann::ordered_json rowObject(const StatusRow& row) {
  nlohmann::ordered_json entry{
      {"version", cell(row.version)}, {"state", row.state}, {"file", cell(row.file)}};
  if (!row.reason.empty()) entry["error"] = row.reason;
  return entry;
}

nlohmann::ordered_json repeatableObject(const StatusRow& row) {
  return {{"name", row.version}, {"state", row.state}, {"file", row.file}};
}

}  // namespace

void emitStatusRow(const StatusRow& row, bool repeatable) {
  // Returns before any JSON is built when no events are wanted.
  if (!eventsWanted()) return;
  if (!repeatable) return emitEvent("status", rowObject(row));
  nlohmann::ordered_json event = repeatableObject(row);
  // Both kinds of row share the event name "status"; this key tells them apart.
  event["repeatable"] = true;
  emitEvent("status", std::move(event));
}

std::string statusJson(const std::vector<StatusRow>& rows,
                       const std::vector<StatusRow>& repeatables) {
  // Made an array up front, since a default value would print null, not [], when there are no
  // rows.
  nlohmann::ordered_json migrations = nlohmann::ordered_json::array();
  for (const StatusRow& row : rows) migrations.push_back(rowObject(row));
  const StateCounts counts = countStates(rows);
  nlohmann::ordered_json object{{"migrations", std::move(migrations)},
                                {"pending", counts.pending},
                                {"applied", counts.applied},
                                {"unusable", counts.unusable}};
  if (!repeatables.empty()) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    std::size_t due = 0;
    for (const StatusRow& row : repeatables) {
      listed.push_back(repeatableObject(row));
      // Any word but "current" counts as due, so this must match the word the rows carry.
      if (row.state != "current") ++due;
    }
    object["repeatables"] = std::move(listed);
    object["repeatablesDue"] = due;
  }
  // The default handler would throw on a path or reason that is not UTF-8.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kelvoran
