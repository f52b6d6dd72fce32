// The migration file most tests write: one JSON document whose halves are raw SQL.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace kelvoran::test {

// `text` as the body of a JSON string: quotes, backslashes and line ends escaped.
std::string jsonText(const std::string& text);

// Writes dir/<version>.json.klvrn, whose up and down halves run `up` and `down` as written;
// `keys` are more members put before the halves (`"vars": "true", `).
void writeSqlMigration(const TempDir& dir, const std::string& version, const std::string& up,
                       const std::string& down, const std::string& keys = "");

}  // namespace kelvoran::test
