// Loads a database's driver module when a run first needs its connection.
#pragma once

#include <string_view>

#include "dialects/connection.h"

namespace kelvoran {

// Opens a connection through the module `driverModule` ("postgres" ->
// "kelvoran-driver-postgres.so"), found in the directories of driverDirectories. A module
// that is nowhere, cannot be loaded or lacks the factory is an error naming the places or the
// file and the loader's own text.
OpenAttempt openWithDriver(std::string_view driverModule, const ConnectionSettings& settings);

}  // namespace kelvoran
