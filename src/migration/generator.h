// add: builds one new migration document from the command words.
#pragma once

#include <ctime>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "base/result.h"
#include "datatypes/column_type_check.h"
#include "migration/migration.h"
#include "migration/migration_settings.h"

namespace kelvoran {

// What one operation reads as in SQL, for StoreDirectSQL, which keeps the statement instead of
// the record. The entry point passes the statement builder: the generator sits below it.
// Its error (an unsupported type) stops the run.
using StatementWriter =
    std::function<Result<std::string>(const UpDown& operation, const IndexAffixes& affixes)>;

struct GeneratedMigration {
  std::string fileName;
  Migration document;
  std::time_t moment = 0;             // of the ID
  std::vector<std::string> warnings;  // what the file will do that its author may not expect
};

// words: all positional words, "add"/"a" at [0]. `input` feeds the sql sub-action. A wrong word
// is an error for a logged ERROR line; an unknown sub-action is the usage error "No or wrong
// Actions provided." (status 2). `database`, when a database is named, judges the column types
// for the warnings.
Result<GeneratedMigration> generateMigration(const std::vector<std::string>& words,
                                             const MigrationFileSettings& files,
                                             const AuthoringSettings& authoring,
                                             std::istream& input, const StatementWriter& writeSql,
                                             const ColumnTypeRules* database = nullptr);

// The same at a given moment: `now` gives the ID unless a file of that name exists already,
// in which case the next free second is taken.
Result<GeneratedMigration> generateMigration(const std::vector<std::string>& words,
                                             const MigrationFileSettings& files,
                                             const AuthoringSettings& authoring,
                                             std::istream& input, const StatementWriter& writeSql,
                                             std::time_t now,
                                             const ColumnTypeRules* database = nullptr);

// Writes the generated file without ever replacing one: while another run takes the name
// first, the next second is taken (ID and file name change with it).
Status writeNewMigration(GeneratedMigration& generated, const MigrationFileSettings& files);

// The version add gives a file made at `moment`: its local time, year to second (14 digits).
std::string formatId(std::time_t moment);

}  // namespace kelvoran
