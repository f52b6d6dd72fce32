/*
 * Checks a column type against one database's catalogue and, when it will not work, builds the
 * sentence that says so and what to use instead. The name before any parenthesis is looked up: a
 * miss is answered with the nearest names, a hit is checked for a length the server insists on.
 */
#include "datatypes/column_type_check.h"

#include <algorithm>

#include "base/nearest_names.h"
#include "base/text.h"

namespace kelvoran {
namespace {

std::string joinedNames(const std::vector<std::string_view>& names) {
  return joinText(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace

std::vector<std::string_view> nearestDataTypes(const DataTypeMap& catalogue, std::string_view type,
                                               std::size_t count) {
  // The views point into the catalogue's keys, so the map must outlive them.
  std::vector<std::string_view> names;
  names.reserve(catalogue.size());
  for (const auto& entry : catalogue) names.push_back(entry.first);
  return closestNames(type.substr(0, type.find('(')), names, count);
}

std::string columnTypeProblem(const ColumnTypeRules& rules, std::string_view fieldName,
                              std::string_view dataType) {
  if (dataType.empty()) return {};
  // Without a parenthesis find gives npos and typed is the whole text; "decimal(10,2)" gives
  // "decimal" and hasArguments is true.
  const std::string_view typed = dataType.substr(0, dataType.find('('));
  const bool hasArguments = typed.size() < dataType.size();
  const auto found = rules.catalogue->find(asciiUpper(typed));
  if (found == rules.catalogue->end() || found->second.empty()) {
    return "column " + quoteText(fieldName) + ": type " + quoteText(dataType) + " is not a " +
           std::string(rules.database) + " type; nearest " + std::string(rules.database) +
           " types: " + joinedNames(nearestDataTypes(*rules.catalogue, typed));
  }
  const std::string& canonical = found->second;
  // The canonical name is compared, so an alias of a listed type needs a length as well.
  const bool needsLength =
      std::ranges::find(rules.typesNeedingLength, std::string_view(canonical)) !=
      rules.typesNeedingLength.end();
  if (needsLength && !hasArguments) {
    return "column " + quoteText(fieldName) + ": " + std::string(rules.database) + " refuses " +
           canonical + " without a length; write " + std::string(fieldName) + ":" +
           std::string(dataType) + "(255)";
  }
  return {};
}

}  // namespace kelvoran
