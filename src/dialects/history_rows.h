// Reading the history table: the one query, the versions of its answer, and how a failed read
// is told. Runs read it through their backend, verify and drift on their own read-only
// connection; both say the same.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "base/result.h"
#include "dialects/connection.h"
#include "migration/version.h"

namespace kelvoran {

struct HistoryRows {
  VersionSet versions;
  // The versions the table holds more than once, with their number of rows (a table made by
  // create cannot, one written by hand can).
  std::map<std::string, std::size_t> repeated;
};

// "SELECT version FROM <table>".
std::string historyQuery(const std::string& table);

// The rows of the answer to historyQuery(table). A failed answer is logged (the table is
// missing, and how to make it where the driver says so) and its error returned.
Result<HistoryRows> historyRows(const DbResult& answer, const std::string& table);

}  // namespace kelvoran
