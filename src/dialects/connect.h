// Opening the run's one connection: what a driver is given, waiting for a server that is still
// starting, and an error that says where it tried, why it failed and what may fix it.
#pragma once

#include <string>

#include "dialects/connection.h"
#include "dialects/database_settings.h"
#include "dialects/dialect.h"

namespace kelvoran {

// What a driver is given for these settings and this access: read-only for Access::ReadOnly;
// of a list of hosts, the one that takes writes for Access::ReadWrite.
ConnectionSettings connectionFor(const DatabaseSettings& database,
                                 Access access = Access::ReadWrite);

// Opens the connection through the row's driver module. With `limits.wait` seconds, a server that
// does not answer yet is tried again each second until it accepts or the time is up; one INFO line
// says so when the waiting starts. A failure is one [ERROR] line (never with the password).
OpenedConnection connectDatabase(const DatabaseSettings& database, Access access);

// "cannot connect to PostgreSQL at db1:5432: <reason>", with a hint where one helps.
std::string connectionError(const Dialect& dialect, const ConnectionSettings& settings,
                            const OpenAttempt& attempt);

// "db1:5432", "[::1]:5432"; for a database without a server, the file.
std::string serverAddress(const Dialect& dialect, const ConnectionSettings& settings);

}  // namespace kelvoran
