// Where verify and drift rebuild a schema from migration files: never the configured database.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/database_settings.h"
#include "dialects/dialect.h"

namespace kelvoran {

class ScratchDatabase {
 public:
  // SQLite: an in-memory database. A server: the database `scratchDb` names (-scratchDb, which
  // must hold no schema objects, and is emptied again at the end), else a new one named
  // "<database>_kelvoran_verify_<random>", created through `live` and dropped again.
  static Result<std::unique_ptr<ScratchDatabase>> open(const DatabaseSettings& database,
                                                       const std::string& scratchDb,
                                                       Connection& live);
  // Removes it when close() was not reached (an error or an interruption unwinding the run).
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  Connection& connection() { return *connection_; }
  const std::string& name() const { return name_; }  // as the user is told it
  // The server's databases other than this one, which a replayed statement must not reach
  // into (MySQL, where one session reaches them all by name; empty elsewhere).
  const std::set<std::string>& otherDatabases() const { return otherDatabases_; }
  // Drops the database the run created, or empties the one it was given.
  Status close();
  // Makes the schemas the live database has and no migration makes (`schemasMigrationsMake`),
  // before the history is replayed.
  Status prepare(const std::set<std::string>& schemasMigrationsMake);
  // Empties it of every object, as prepare() left it: for a replay from the start.
  Status reset();

 private:
  enum class Kind { InMemory, Created, Given };
  ScratchDatabase(const DatabaseSettings& database, Connection& live, Kind kind, std::string name)
      : dialect_(database.row()),
        historyTable_(database.history.table),
        live_(live),
        kind_(kind),
        name_(std::move(name)) {}
  Status empty();

  const Dialect& dialect_;
  const std::string historyTable_;
  Connection& live_;
  Kind kind_;
  std::string name_;
  std::unique_ptr<Connection> connection_;
  std::set<std::string> otherDatabases_;
  std::set<std::string> liveSchemas_;  // PostgreSQL
  std::set<std::string> made_;         // schemas a migration makes
  std::string creationOptions_;        // the live database's character set and collation
  bool closed_ = false;
};

// The name of a database verify creates for `database`: its letters, digits and "_" (others
// become "_"), then "_kelvoran_verify_" and `maker` (the Unix time, process id and host of the
// run that made it), shortened to what every server accepts.
std::string scratchDatabaseName(std::string_view database, std::string_view maker);

// Why `name` cannot be given as the scratch database ("the configured database x"), "" when it
// can: the live database, and the server's own (template0, template1, the maintenance one).
std::string refusedScratchName(const Dialect& dialect, const std::string& configured,
                               const std::string& name);

// Drops the scratch databases for the configured database (`configured`) that runs killed before
// they could remove them left behind (their maker gone), with an INFO line each.
void dropLeftovers(const Dialect& dialect, const std::string& configured, Connection& live);

}  // namespace kelvoran
