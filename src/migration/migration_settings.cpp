/*
 * Builds migration file names by plain joining, so directory must already end in its slash: "./",
 * no prefix and "7" give "./7.json.klvrn".
 */
#include "migration/migration_settings.h"

namespace kelvoran {

std::string_view formatWord(DocumentFormat format) {
  return format == DocumentFormat::Json ? "json" : "xml";
}

std::string MigrationFileSettings::suffix() const {
  return "." + std::string(formatWord(format)) + "." + extension;
}

std::string MigrationFileSettings::fileName(std::string_view id) const {
  return directory + prefix + std::string(id) + suffix();
}

}  // namespace kelvoran
