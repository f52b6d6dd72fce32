#include "datatypes/catalogue.h"

namespace kelvoran {
const DataTypeMap MySQLSupportedDataTypes;
const DataTypeMap PostgreSQLSupportedDataTypes;
const DataTypeMap SQLite3SupportedDataTypes;
const std::vector<RegisteredCatalogue>& ListSuppDataTypes() {
  static const std::vector<RegisteredCatalogue> registry;
  return registry;
}
bool isKnownDataType(std::string_view) { return false; }
}  // namespace kelvoran
