/*
 * Opens connections for the SQLite backend through the driver named "sqlite3".
 */
#include "dialects/sqlite3.h"

#include "dialects/driver_loader.h"

namespace kelvoran {

OpenedConnection SQLite3Struct::open(const Config& c) { return openWithDriver("sqlite3", c); }

}  // namespace kelvoran
