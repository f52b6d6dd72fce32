// What a migration will do that its author may not expect: halves that do nothing, tables
// without columns, column types the database refuses. Warnings only: the file is still valid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "datatypes/column_type_check.h"
#include "migration/migration.h"

namespace kelvoran {

// The warnings for one half ("up" or "down"); `database` is the database the migration is meant
// for, nullptr when none is named (the types are then not judged).
std::vector<std::string> halfWarnings(const UpDown& half, std::string_view halfName,
                                      const ColumnTypeRules* database);

// Both halves, up first.
std::vector<std::string> documentWarnings(const Migration& document,
                                          const ColumnTypeRules* database);

// Every field name a migration document can hold.
const std::vector<std::string>& migrationFieldNames();

// What is said of a key that is none of `fieldNames` (a path as the decoders list it:
// "up.statement"), wherever it is reported: what happens to it, and what to write instead.
struct UnknownKey {
  std::string finding;  // the key "up.statement" is none of the fields and is ignored
  std::string remedy;   // did you mean "sql"? (or the fields there are, when none is near)
};
UnknownKey unknownKey(const std::string& path, const std::vector<std::string>& fieldNames);
// The key a path ends in: "colums" of "up.createTable[0].colums".
std::string_view lastKey(std::string_view path);

// One INFO line per key of a file that is none of the fields: the file still loads, but what
// the key was meant to do does not happen.
void reportUnknownKeys(const std::string& fileName, const std::vector<std::string>& unknownKeys,
                       const std::vector<std::string>& fieldNames);

}  // namespace kelvoran
