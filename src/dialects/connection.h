// One open connection to one database: the part of a backend that differs per client library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dialects/sql_script.h"

namespace kelvoran {

using Row = std::vector<std::string>;  // column values as text, NULL as ""

// The outcome of one call: ok, or the driver's error text. Rows only for queries.
struct DbResult {
  bool ok = true;
  std::string error;
  std::vector<Row> rows;
  std::string sqlState;            // of a failure, where the driver gives one ("53200")
  std::string failedStatement;     // of a failed execScript: the statement that failed, when known
  bool connectionLost = false;     // the connection broke: how the server ended the call is unknown
  std::uint64_t affectedRows = 0;  // rows a write matched, where the driver tells (MySQL)

  static DbResult failure(std::string message) {
    DbResult result;
    result.ok = false;
    result.error = message.empty() ? "unknown database error" : std::move(message);
    return result;
  }
};

// What a driver is given to connect: only what reaches the server, never the run's other
// settings. Empty fields leave the driver's own default. Built in one place, connectionSettings
// (dialects/sql_backend.cpp).
struct ConnectionSettings {
  std::string host;
  std::string port;  // as the driver is to use it: the built-in default already mapped
  std::string user;
  std::string password;
  std::string database;  // SQLite: the database file
  // TLS in libpq's words: "disable", "allow", "prefer", "require", "verify-ca", "verify-full".
  // Empty: the driver's default (libpq's PGSSLMODE, else "prefer"; MariaDB "prefer").
  std::string sslMode;
  std::string sslRootCert;         // the CA certificates the server is verified with
  int connectTimeoutSeconds = 10;  // bounds reaching the server and hearing its first answer
  bool readOnly = false;           // SQLite: an existing file, opened read-only, never created
  // Whole seconds, 0 for no limit: how long one statement may run, and wait for a table lock.
  int statementTimeout = 0;
  int tableLockTimeout = 0;
  // The run writes: of a list of hosts, connect to the one that accepts writes (PostgreSQL).
  bool writable = false;
};

// FNV-1a: a run lock key that stays the same across runs, builds and machines.
constexpr std::uint64_t stableHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

class Connection {
 public:
  virtual ~Connection() = default;

  // Exactly one statement, as one call.
  virtual DbResult exec(const std::string& sql) = 0;
  // A text that may hold several statements, sent as one call; fails at the first that fails,
  // named from the script's split (made once, shared with the caller).
  virtual DbResult execScript(const SqlScript& sql) = 0;
  // One statement with its parameters bound (never spliced into the text), rows as text.
  virtual DbResult query(const std::string& sql, const std::vector<std::string>& params = {}) = 0;

  virtual DbResult begin() { return exec("BEGIN"); }
  virtual DbResult commit() { return exec("COMMIT"); }
  virtual DbResult rollback() { return exec("ROLLBACK"); }
  // Whether a transaction is open on this connection (after a failed COMMIT it may be).
  virtual bool inTransaction() = 0;

  // The run lock of one history table, `name` being its database and table: held by one
  // session at a time until unlockRun or until the connection closes. Waits up to
  // waitSeconds for another session to release it (0: does not wait).
  // True when taken, false when another session still holds it; an error when the attempt
  // itself failed.
  virtual Result<bool> lockRun(const std::string& name, int waitSeconds) = 0;
  virtual void unlockRun(const std::string& name) = 0;
};

// Opening gives a connection, or the driver's error.
using OpenedConnection = Result<std::unique_ptr<Connection>>;

// Why a connection could not be opened: the caller waits for some, and hints at the fix of
// others.
enum class OpenFailure {
  Refused,        // the server answered no, or the settings cannot be used
  Unreachable,    // nothing answered in time, or the server does not accept connections yet
  NeedsPassword,  // the server asks for a password and none was given
  Tls,            // TLS failed, or one side required it and the other side refused it
  NoDriver,       // the driver module itself could not be loaded
};

struct OpenAttempt {
  OpenedConnection opened = Error::logged("the database driver opened nothing");
  OpenFailure failure = OpenFailure::Refused;  // why, when nothing was opened
};

}  // namespace kelvoran
