/*
 * Hands the settings unchanged to the driver loaded as "mysql".
 */
#include "dialects/mysql.h"

#include "dialects/driver_loader.h"

namespace kelvoran {

OpenedConnection MySQLStruct::open(const Config& c) { return openWithDriver("mysql", c); }

}  // namespace kelvoran
