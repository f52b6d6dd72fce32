// Which column type names each database accepts, and the type each stands for.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

// Upper-case accepted name -> upper-case canonical type.
using DataTypeMap = std::map<std::string, std::string, std::less<>>;

extern const DataTypeMap MySQLSupportedDataTypes;       // 32 entries
extern const DataTypeMap PostgreSQLSupportedDataTypes;  // 40 entries
extern const DataTypeMap SQLite3SupportedDataTypes;     // 23 entries

struct RegisteredCatalogue {
  std::string displayName;  // "MySQL", "PostgreSQL", "SQLite3"
  const DataTypeMap* types;
};

// The registry, in registration order: MySQL, PostgreSQL, SQLite3.
const std::vector<RegisteredCatalogue>& ListSuppDataTypes();

// Whether any registered catalogue knows this upper-case name.
bool isKnownDataType(std::string_view upperName);

// Whether a catalogue knows this upper-case name as a type written with precision and scale,
// "(p,s)": DECIMAL, NUMERIC, FLOAT, DOUBLE, REAL and their aliases.
bool takesPrecisionAndScale(std::string_view upperName);

}  // namespace kelvoran
