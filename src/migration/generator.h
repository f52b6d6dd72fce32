// add: builds one new migration document from the command words.
#pragma once

#include <ctime>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "app/config.h"
#include "base/result.h"
#include "migration/migration.h"

namespace kelvoran {

// What one operation reads as in SQL, for StoreDirectSQL, which keeps the statement instead of
// the record. The entry point passes the statement builder: the generator sits below it.
using StatementWriter = std::function<std::string(const UpDown& operation, const Config& config)>;

struct GeneratedMigration {
  std::string fileName;
  Migration document;
};

// words: all positional words, "add"/"a" at [0]. `input` feeds the sql sub-action. A wrong word
// is an error for a logged ERROR line; an unknown sub-action is the usage error "No or wrong
// Actions provided." (status 2).
Result<GeneratedMigration> generateMigration(const std::vector<std::string>& words,
                                             const Config& config, std::istream& input,
                                             const StatementWriter& writeSql);

// The same at a given moment: `now` gives the ID unless a file of that name exists already,
// in which case the next free second is taken.
Result<GeneratedMigration> generateMigration(const std::vector<std::string>& words,
                                             const Config& config, std::istream& input,
                                             const StatementWriter& writeSql, std::time_t now);

}  // namespace kelvoran
