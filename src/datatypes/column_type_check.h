// Whether a column type will work on a given database, judged before anything is sent: used by
// add for its warnings and by anything else that reviews a migration.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/catalogue.h"

namespace kelvoran {

// What one database makes of column types.
struct ColumnTypeRules {
  std::string_view database;     // in messages: "MySQL/MariaDB"
  const DataTypeMap* catalogue;  // the names it accepts
  // Canonical types the server refuses without a length: MySQL's "VARCHAR", "VARBINARY".
  std::span<const std::string_view> typesNeedingLength;
};

// The names of the catalogue nearest to `type` (its arguments ignored), closest first.
std::vector<std::string_view> nearestDataTypes(const DataTypeMap& catalogue, std::string_view type,
                                               std::size_t count = 3);

// Why the column's type (as a document holds it: "varchar", "decimal(10,2)") will not work on the
// database, with the form or the nearest types to use instead; "" when it will, or when the
// column has no type.
std::string columnTypeProblem(const ColumnTypeRules& rules, std::string_view fieldName,
                              std::string_view dataType);

}  // namespace kelvoran
