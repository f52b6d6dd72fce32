// The proof baseline and squash give before they write anything: a migration replayed in a
// scratch database makes exactly the schema it stands for, and its down half leaves nothing.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/database_settings.h"
#include "dialects/dialect.h"
#include "dialects/schema_snapshot.h"
#include "migration/migration.h"
#include "runner/run_options.h"
#include "runner/schema_diff.h"

namespace kelvoran {

struct ProofOutcome {
  // `expected` (as "live") against what the migration's up half makes; none when equal.
  std::vector<SchemaDifference> upDifferences;
  // What its down half leaves behind in the scratch database after up.
  std::vector<SchemaDifference> downDifferences;
  bool holds() const { return upDifferences.empty() && downDifferences.empty(); }
};

// In a scratch database made through `live`: applies `migration`'s up half, compares the schema
// with `expected` (objects matching the -ignore globs left out), applies its down half and
// checks that nothing is left. A statement that fails is an error naming it.
Result<ProofOutcome> proveInScratch(const DatabaseSettings& database, const RunOptions& options,
                                    Connection& live, const Migration& migration,
                                    const SchemaSnapshot& expected);

}  // namespace kelvoran
