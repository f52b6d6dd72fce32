// up, down and redo: which migration files run, in which order, and the lines of the run.
#pragma once

#include <memory>
#include <string>

#include "app/settings.h"
#include "dialects/mig_interface.h"

namespace kelvoran {

// Runs one pass in direction "up" or "down". `db` is the run's backend: made by setDB on first
// need and kept, so redo's two passes share one connection. Returns the exit status.
int migrateUpDown(const Settings& settings, std::unique_ptr<MigInterface>& db, const std::string& updown);

}  // namespace kelvoran
