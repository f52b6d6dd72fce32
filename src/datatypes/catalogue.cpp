#include "datatypes/catalogue.h"

#include <set>

namespace kelvoran {

const std::vector<RegisteredCatalogue>& ListSuppDataTypes() {
  static const std::vector<RegisteredCatalogue> registry = {
      {"MySQL", &MySQLSupportedDataTypes},
      {"PostgreSQL", &PostgreSQLSupportedDataTypes},
      {"SQLite3", &SQLite3SupportedDataTypes},
  };
  return registry;
}

bool isKnownDataType(std::string_view upperName) {
  static const std::set<std::string, std::less<>> allNames = [] {
    std::set<std::string, std::less<>> names;
    for (const RegisteredCatalogue& catalogue : ListSuppDataTypes()) {
      for (const auto& entry : *catalogue.types) names.insert(entry.first);
    }
    return names;
  }();
  return allNames.contains(upperName);
}

}  // namespace kelvoran
