// The lines a run prints when the database refuses a statement of a migration.
#pragma once

#include <cstddef>
#include <string>

#include "dialects/database_settings.h"
#include "dialects/mig_interface.h"

namespace kelvoran {

// On standard error: what became of `subject` (a migration file, or the run's transaction),
// then the failing statement and the database's own words, and advice where there is some.
// `runSize` is the number of migrations of a single-transaction run, 0 otherwise.
void reportFailure(const DatabaseSettings& database, const std::string& subject,
                   const StatementFailure& failure, std::size_t runSize);

}  // namespace kelvoran
