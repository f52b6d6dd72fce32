#include "runner/migrate_up_down.h"

namespace kelvoran {
int migrateUpDown(const Settings&, std::unique_ptr<MigInterface>&, const std::string&) { return 1; }
}  // namespace kelvoran
