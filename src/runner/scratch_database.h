// Where verify and drift rebuild a schema from migration files: never the configured database.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "app/config.h"
#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"

namespace kelvoran {

class ScratchDatabase {
 public:
  // SQLite: an in-memory database. A server: the database named by -scratchDb (which must hold
  // no schema objects, and is emptied again at the end), else a new one named
  // "<database>_kelvoran_verify_<random>", created through `live` and dropped again.
  static Result<std::unique_ptr<ScratchDatabase>> open(const Dialect& dialect, const Config& config,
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

 private:
  enum class Kind { InMemory, Created, Given };
  ScratchDatabase(const Dialect& dialect, const Config& config, Connection& live, Kind kind,
                  std::string name)
      : dialect_(dialect), config_(config), live_(live), kind_(kind), name_(std::move(name)) {}
  Status empty();

  const Dialect& dialect_;
  const Config& config_;
  Connection& live_;
  Kind kind_;
  std::string name_;
  std::unique_ptr<Connection> connection_;
  std::set<std::string> otherDatabases_;
  bool closed_ = false;
};

// The name of a database verify creates for `database`: its letters, digits and "_" (others
// become "_"), then "_kelvoran_verify_" and `random`, shortened to what every server accepts.
std::string scratchDatabaseName(std::string_view database, std::string_view random);

}  // namespace kelvoran
