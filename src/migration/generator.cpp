#include "migration/generator.h"

namespace kelvoran {
GeneratedMigration generateMigration(const std::vector<std::string>&, const Config&, std::istream&) {
  return {{}, {}, "not implemented"};
}
}  // namespace kelvoran
