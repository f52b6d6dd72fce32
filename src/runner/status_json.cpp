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

}  // namespace

void emitStatusRow(const StatusRow& row) {
  if (eventsWanted()) emitEvent("status", rowObject(row));
}

std::string statusJson(const std::vector<StatusRow>& rows) {
  nlohmann::ordered_json migrations = nlohmann::ordered_json::array();
  for (const StatusRow& row : rows) migrations.push_back(rowObject(row));
  const StateCounts counts = countStates(rows);
  nlohmann::ordered_json object{{"migrations", std::move(migrations)},
                                {"pending", counts.pending},
                                {"applied", counts.applied},
                                {"unusable", counts.unusable}};
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kelvoran
