/*
 * Fills a settings record by visiting its fields, building each variable's name and asking the
 * supplied lookup for it; a null answer becomes an empty string.
 */
#include "app/environment.h"

#include "base/text.h"

namespace kelvoran {

std::string environmentVariable(std::string_view field) { return "KELVORAN_" + asciiUpper(field); }

std::string environmentValue(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value != nullptr ? value : "";
}

Config settingsFromEnvironment(const EnvironmentLookup& lookup) {
  Config fromEnvironment;
  Config::fields(fromEnvironment, [&](std::string_view field, std::string& value) {
    value = environmentValue(lookup, environmentVariable(field).c_str());
  });
  return fromEnvironment;
}

}  // namespace kelvoran
