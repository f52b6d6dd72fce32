// One open connection to one database: the part of a backend that differs per client library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "dialects/sql_script.h"

namespace kelvoran {

using Row = std::vector<std::string>;  // column values as text, NULL as ""

// Why a call failed, as the driver reads its database's own codes and words: the layers above
// decide by this alone, never by a code or the wording of a message. The values keep their
// numbers and new ones are added at the end, since a result crosses into a driver module as
// it is.
enum class FailureCause : std::uint8_t {
  None = 0,              // the call succeeded
  Other = 1,             // the driver knows nothing more than its message
  StatementTimeout = 2,  // ended by the limit on how long a statement may run
  LockTimeout = 3,       // waited longer than allowed for a lock another session holds
  LockBusy = 4,          // lost to another session's write (a deadlock, a certification conflict)
  MissingTable = 5,      // a table the statement names does not exist
  AlreadyExists = 6,     // what the statement creates exists already
  ConnectionLost = 7,    // the connection broke: how the server ended the call is unknown
  ReadOnly = 8,          // the server, the transaction or the file takes no writes
  LockTableFull = 9,     // the transaction holds more locks than the server has room for
  // The node is cut off from its cluster (Galera: not in the primary component): it takes no
  // statements, and what it answered just before may not have reached the cluster.
  ClusterUnavailable = 10,
};

// The outcome of one call: ok, or the driver's error text and its cause. Rows only for queries.
struct DbResult {
  bool ok = true;
  std::string error;
  std::vector<Row> rows;
  std::string failedStatement;     // of a failed execScript: the statement that failed, when known
  std::uint64_t affectedRows = 0;  // rows a write matched, where the driver tells (MySQL)
  FailureCause cause = FailureCause::None;

  static DbResult failure(std::string message, FailureCause cause = FailureCause::Other) {
    DbResult result;
    result.ok = false;
    result.error = message.empty() ? "unknown database error" : std::move(message);
    result.cause = cause;
    return result;
  }
  bool connectionLost() const { return cause == FailureCause::ConnectionLost; }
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
  int lockWaitSeconds = 0;  // the longest wait for the run lock (-lockTimeout)
  // The run writes: of a list of hosts, connect to the one that accepts writes (PostgreSQL).
  bool writable = false;
};

// How the kernel is to probe a connection that stays silent, and how long data it sent may stay
// unacknowledged, before the connection counts as broken. Derived from -statementTimeout (a
// statement that may not run longer than that needs no hour to notice a cut cable), and about
// a minute without it.
struct TcpProbes {
  int idleSeconds;
  int intervalSeconds;
  int count;
  int userTimeoutSeconds;
};

inline TcpProbes tcpProbes(const ConnectionSettings& settings) {
  constexpr int kIdle = 30, kInterval = 10, kCount = 3;
  const int limit = settings.statementTimeout;
  const int idle = limit > 0 && limit < kIdle ? limit : kIdle;
  const int interval = limit > 0 && limit < kInterval ? limit : kInterval;
  return {idle, interval, kCount, idle + kCount * interval};
}

// FNV-1a: a run lock key that stays the same across runs, builds and machines.
constexpr std::uint64_t stableHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// One statement of a batch, sent as the call of its kind would send it.
struct BatchStatement {
  enum class Kind { Begin, Commit, Exec, Script, Query } kind = Kind::Exec;
  std::string sql;                    // Exec and Query
  std::vector<std::string> params;    // Query
  const SqlScript* script = nullptr;  // Script

  static BatchStatement of(Kind kind, std::string sql = {}, std::vector<std::string> params = {},
                           const SqlScript* script = nullptr) {
    BatchStatement statement;
    statement.kind = kind;
    statement.sql = std::move(sql);
    statement.params = std::move(params);
    statement.script = script;
    return statement;
  }
};

struct BatchResult {
  DbResult result;         // ok, or the failure of the statement at `failed`
  std::size_t failed = 0;  // the number of statements when all succeeded
  // Statements after the failing one had been sent too: with a lost connection, whether the
  // server ran them (a COMMIT among them) is unknown.
  bool sentAhead = false;
};

// A query a run sends many times over one connection, with other parameters each time.
struct RepeatedQuery {
  std::string sql;
  std::vector<std::string> params;
};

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

  // Runs the statements in order and stops at the first that fails. `reached(i)` is called
  // for every statement up to the failing one, in order, before its outcome is reported: just
  // before it is sent, or, where a driver sends the batch at once, as its answer is read.
  // The default sends one at a time through the calls above.
  virtual BatchResult execBatch(const std::vector<BatchStatement>& statements,
                                const std::function<void(std::size_t)>& reached);

  // The queries in order, one result each; stops after the first that fails, whose result is
  // the last. Where the driver can, each text is planned once for the connection's life and
  // the group is sent in one round trip. The default runs them one at a time through query().
  // For texts whose result columns keep their types (a kept plan must not change them).
  virtual std::vector<DbResult> queryRepeated(const std::vector<RepeatedQuery>& queries);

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

  // A connection pooler (pgbouncer) stands between kelvoran and the server: the session may be
  // served by another server connection from one transaction to the next, so nothing that
  // lives in a session (an advisory lock, a SET, a prepared statement) may be relied on.
  virtual bool pooled() const { return false; }
  // Sets again what the connection set for its session as it opened (the statement and lock
  // time limits), after a RESET ALL took it away.
  virtual DbResult reapplySessionSettings() { return {}; }
  // Asks the server to end the statement this connection is running now, if any: called from
  // another thread (the lease's heartbeat), which gives a connection of its own as `from` for
  // a database that takes the request as a statement (MySQL KILL QUERY). Returns at once; the
  // statement then fails on this connection as cancelled.
  virtual void cancelStatement(Connection& from) { (void)from; }
};

// The one-at-a-time batch, which a driver that sends batches at once falls back to.
inline BatchResult execBatchOneByOne(Connection& connection,
                                     const std::vector<BatchStatement>& statements,
                                     const std::function<void(std::size_t)>& reached) {
  using Kind = BatchStatement::Kind;
  BatchResult outcome;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const BatchStatement& statement = statements[i];
    if (reached) reached(i);
    switch (statement.kind) {
      case Kind::Begin:
        outcome.result = connection.begin();
        break;
      case Kind::Commit:
        outcome.result = connection.commit();
        break;
      case Kind::Exec:
        outcome.result = connection.exec(statement.sql);
        break;
      case Kind::Script:
        outcome.result = connection.execScript(*statement.script);
        break;
      case Kind::Query:
        outcome.result = connection.query(statement.sql, statement.params);
        break;
    }
    outcome.failed = i;
    if (!outcome.result.ok) return outcome;
  }
  outcome.failed = statements.size();
  return outcome;
}

inline BatchResult Connection::execBatch(const std::vector<BatchStatement>& statements,
                                         const std::function<void(std::size_t)>& reached) {
  return execBatchOneByOne(*this, statements, reached);
}

inline std::vector<DbResult> Connection::queryRepeated(const std::vector<RepeatedQuery>& queries) {
  std::vector<DbResult> results;
  results.reserve(queries.size());
  for (const RepeatedQuery& q : queries) {
    results.push_back(query(q.sql, q.params));
    if (!results.back().ok) break;
  }
  return results;
}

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
