#include "migration/migration_settings.h"

namespace kelvoran {

std::string_view formatWord(DocumentFormat format) {
  return format == DocumentFormat::Json ? "json" : "xml";
}

std::string MigrationFileSettings::suffix() const {
  // Appended piece by piece: "." + std::string(...) trips a false -Wrestrict in GCC 12 at -O2.
  std::string text = ".";
  text += formatWord(format);
  text += '.';
  text += extension;
  return text;
}

std::string MigrationFileSettings::fileName(std::string_view id) const {
  return directory + prefix + std::string(id) + suffix();
}

}  // namespace kelvoran
