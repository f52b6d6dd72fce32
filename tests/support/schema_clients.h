// The databases' own clients, for tests that check a schema against what they load and dump
// (psql and pg_dump, mariadb and mysqldump, sqlite3), and a history with every kind of object.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_database.h"

namespace kelvoran::test {

// Raw SQL making every kind of object the database has, as the steps of a history.
std::vector<std::string> schemaWithEveryKind(DbKind kind);

// The statements of `script` that have a body of their own (CREATE FUNCTION, PROCEDURE,
// TRIGGER, one a line) between DELIMITER lines, as MySQL's client needs them.
std::string withClientDelimiters(const std::string& script);

// The database's own client, loading `file` into `db`.
RunResult loadWithClient(const TestDatabase& db, const std::string& file);

// The client's own dump of the schema, without what names the database, is data, or depends
// on the order objects were made in.
std::string clientDump(const TestDatabase& db);

}  // namespace kelvoran::test
