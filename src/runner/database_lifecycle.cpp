/*
 * Creates or removes the configured database itself, not anything in it. Both entry points take
 * the same path: an empty name is refused, then the dialect decides between a plain file and a
 * server. On a server they open a session through the maintenance settings, ask the catalog
 * whether the name is there, and send their statement only if there is something to do. Finding
 * nothing to do is reported as information and counts as success.
 */
#include "runner/database_lifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/console.h"
#include "base/files.h"
#include "dialects/connect.h"
#include "runner/scratch_database.h"

namespace kelvoran {
namespace {

bool isPostgresRow(const Dialect& dialect) { return dialect.syntax == SqlSyntax::Postgres; }

// The server's own database, where a session can be opened while the configured one is absent.
DatabaseSettings maintenanceOf(const DatabaseSettings& database) {
  // A copy, so the caller's settings keep the configured name; everything but the database name
  // carries over to the maintenance session.
  DatabaseSettings maintenance = database;
  maintenance.connection.database = isPostgresRow(database.row()) ? "postgres" : "";
  return maintenance;
}

// Tells three outcomes apart: present, absent and lookup failed. A failed query must not read as
// absent, or dropDatabase would say the database does not exist and end well. The name is passed
// as a parameter, so a quote in it needs no escaping here.
Result<bool> exists(Connection& server, const DatabaseSettings& database) {
  const Dialect& dialect = database.row();
  const std::string sql =
      isPostgresRow(dialect)
          ? "SELECT 1 FROM pg_database WHERE datname = " + parameterMarker(dialect, 1)
          : "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                parameterMarker(dialect, 1);
  DbResult found = server.query(sql, {database.connection.database});
  if (!found.ok) return Error::statusLine("cannot look the database up: " + found.error);
  return !found.rows.empty();
}

Result<std::unique_ptr<Connection>> openServer(const DatabaseSettings& database) {
  OpenedConnection opened = connectDatabase(maintenanceOf(database), Access::ReadWrite);
  if (!opened) return std::move(opened).error();
  return std::move(*opened);
}

}  // namespace

Status createDatabase(const DatabaseSettings& database) {
  const Dialect& dialect = database.row();
  const std::string& name = database.connection.database;
  if (name.empty()) return Error::statusLine("no database is named: give it with -d NAME");
  if (!dialect.hasServer) {
    if (pathExists(name)) {
      printStatus(Tag::Info, "The database " + shown(name) + " exists already.");
      return {};
    }
    // O_EXCL: a file that appears meanwhile is not truncated. SQLite takes an empty file as an
    // empty database.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      return Error::statusLine("cannot create the database file " + shown(name) + ": " +
                               std::strerror(errno));
    }
    ::close(fd);
    printStatus(Tag::Success, "Database " + shown(name) + " created.");
    return {};
  }
  Result<std::unique_ptr<Connection>> server = openServer(database);
  if (!server) return std::move(server).error();
  Result<bool> there = exists(**server, database);
  if (!there) return std::move(there).error();
  if (*there) {
    printStatus(Tag::Info, "The database " + shown(name) + " exists already.");
    return {};
  }
  // A database name cannot be a parameter in this statement, so it goes in as a quoted identifier.
  // If another session creates the same database after the lookup, the server refuses and the run
  // ends with that error.
  DbResult created = (*server)->exec("CREATE DATABASE " + quotedIdentifier(dialect, name));
  if (!created.ok)
    return Error::statusLine("cannot create the database " + shown(name) + ": " + created.error);
  printStatus(Tag::Success, "Database " + shown(name) + " created.");
  return {};
}

Status dropDatabase(const DatabaseSettings& database, bool confirmed) {
  const Dialect& dialect = database.row();
  const std::string& name = database.connection.database;
  if (name.empty()) return Error::statusLine("no database is named: give it with -d NAME");
  // Checked before a file or connection is touched, so the message's promise that nothing was
  // changed holds on both paths.
  if (!confirmed) {
    return Error::statusLine("drop database removes " + shown(name) +
                             " and everything in it: give -yes to confirm. Nothing was changed.");
  }
  if (!dialect.hasServer) {
    if (!pathExists(name)) {
      printStatus(Tag::Info, "The database " + shown(name) + " does not exist.");
      return {};
    }
    if (::unlink(name.c_str()) != 0) {
      return Error::statusLine("cannot delete the database file " + shown(name) + ": " +
                               std::strerror(errno));
    }
    // What SQLite keeps beside the file goes with it.
    for (const char* side : {"-wal", "-shm", "-journal"}) ::unlink((name + side).c_str());
    printStatus(Tag::Success, "Database " + shown(name) + " dropped.");
    return {};
  }
  Result<std::unique_ptr<Connection>> server = openServer(database);
  if (!server) return std::move(server).error();
  Result<bool> there = exists(**server, database);
  if (!there) return std::move(there).error();
  if (!*there) {
    printStatus(Tag::Info, "The database " + shown(name) + " does not exist.");
    return {};
  }
  // PostgreSQL refuses to drop the database the session is connected to, so this has to run from
  // the maintenance session. It also refuses while others are connected, and that comes back as
  // the error below.
  DbResult dropped = (*server)->exec("DROP DATABASE " + quotedIdentifier(dialect, name));
  if (!dropped.ok)
    return Error::statusLine("cannot drop the database " + shown(name) + ": " + dropped.error);
  printStatus(Tag::Success, "Database " + shown(name) + " dropped.");
  return {};
}

}  // namespace kelvoran
