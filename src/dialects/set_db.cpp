#include "app/console.h"
#include "dialects/mig_interface.h"

namespace kelvoran {
std::unique_ptr<MigInterface> setDB(const Config&) { logFatal("no backend yet"); }
void createMigration(const Config& config) { setDB(config)->CreateMigrationTable(); }
}  // namespace kelvoran
