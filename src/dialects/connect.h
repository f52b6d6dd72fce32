// Opening the run's one connection: what a driver is given, waiting for a server that is still
// starting, and an error that says where it tried, why it failed and what may fix it.
#pragma once

#include <string>

#include "app/config.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"

namespace kelvoran {

// status, plan, check and the history replay only read: an SQLite file is then opened
// read-only and never created.
enum class Access { ReadWrite, ReadOnly };

// What a driver is given for these settings: the row's port rule applied, the timeout in
// seconds. The one place a ConnectionSettings is built.
ConnectionSettings connectionSettings(const Dialect& dialect, const Config& config,
                                      Access access = Access::ReadWrite);

// Opens the connection through the row's driver module. With `Wait` seconds, a server that does
// not answer yet is tried again each second until it accepts or the time is up; one INFO line
// says so when the waiting starts. A failure is one [ERROR] line (never with the password).
OpenedConnection connectDatabase(const Dialect& dialect, const Config& config, Access access);

// "cannot connect to PostgreSQL at db1:5432: <reason>", with a hint where one helps.
std::string connectionError(const Dialect& dialect, const ConnectionSettings& settings,
                            const OpenAttempt& attempt);

// "db1:5432", "[::1]:5432"; for a database without a server, the file.
std::string serverAddress(const Dialect& dialect, const ConnectionSettings& settings);

}  // namespace kelvoran
