// create database / drop database: the configured database itself, made or removed through the
// server's maintenance database (PostgreSQL's "postgres", MySQL's no database at all), or, for
// SQLite, the file.
#pragma once

#include "base/result.h"
#include "dialects/database_settings.h"

namespace kelvoran {

// Creates the configured database; one that exists already is an INFO line and no error.
Status createDatabase(const DatabaseSettings& database);

// Drops the configured database (deletes the SQLite file), only when `confirmed` (-yes, or a
// yes typed at the terminal): without it nothing is changed and the run ends with status 1.
// One that does not exist is an INFO line and no error.
Status dropDatabase(const DatabaseSettings& database, bool confirmed);

}  // namespace kelvoran
