// What another migration tool recorded as applied, read from its history table in the
// configured database and checked against the files imported from it.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "migration/source_migrations.h"
#include "migration/version.h"

namespace kelvoran {

struct SourceHistoryQuery {
  SourceFormat format;
  std::string table;    // checked to be a plain (optionally qualified) name
  std::string project;  // sqitch: the plan's %project
};

// The kelvoran versions (versions[i] of migrations[i]) the tool shows applied. Refused, with
// the reason, when its history is dirty, holds a failed row, or names a version no file has.
Result<VersionSet> appliedSourceVersions(Connection& connection, const Dialect& dialect,
                                         const SourceHistoryQuery& query,
                                         const std::vector<SourceMigration>& migrations,
                                         const std::vector<std::string>& versions);

// The tool's name for what it applied, as rows of its history table give it, turned into the
// applied kelvoran versions; pure, for the tests. Each row is as the query of its format
// selects it (see source_history.cpp).
Result<VersionSet> appliedFromRows(SourceFormat format, const std::vector<Row>& rows,
                                   const std::vector<SourceMigration>& migrations,
                                   const std::vector<std::string>& versions,
                                   const std::string& table);

}  // namespace kelvoran
