/*
 * Joins the type maps of the single databases into one registry, which both lookups walk. The maps
 * compare names exactly, so callers must pass them in upper case.
 */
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
  // Built on the first call and kept. It copies names out of the maps, so that call must come
  // after they have been initialised.
  static const std::set<std::string, std::less<>> allNames = [] {
    std::set<std::string, std::less<>> names;
    for (const RegisteredCatalogue& catalogue : ListSuppDataTypes()) {
      for (const auto& entry : *catalogue.types) names.insert(entry.first);
    }
    return names;
  }();
  return allNames.contains(upperName);
}

bool takesPrecisionAndScale(std::string_view upperName) {
  static constexpr std::string_view kWithPrecisionScale[] = {"DECIMAL", "NUMERIC", "FLOAT",
                                                             "DOUBLE", "REAL"};
  for (const RegisteredCatalogue& catalogue : ListSuppDataTypes()) {
    auto found = catalogue.types->find(upperName);
    if (found == catalogue.types->end()) continue;
    for (std::string_view type : kWithPrecisionScale) {
      // Compares the canonical type, not the name asked for, so aliases count: MySQL's "FIXED"
      // stands for DECIMAL and gives true.
      if (found->second == type) return true;
    }
  }
  return false;
}

}  // namespace kelvoran
