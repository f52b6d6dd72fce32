// The run lock: one run at a time per history table. A session lock where the server holds one
// for every session that may come (PostgreSQL's advisory locks, GET_LOCK on a single MariaDB
// server), the database file on SQLite, and a lease row (cluster_lease.h) on a Galera cluster,
// where GET_LOCK holds on one node only, and behind a connection pooler, where a session lock
// stays on a server connection the session may not get back. A lease's heartbeat renews it on
// a connection of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "dialects/cluster_lease.h"
#include "dialects/connection.h"
#include "dialects/database_settings.h"
#include "dialects/dialect.h"
#include "dialects/server_role.h"

namespace kelvoran {

struct StatementFailure;

// Held for a whole up, down or redo run; released when destroyed, and by the database when the
// connection closes. Must not outlive the connection it was taken on.
class RunLock {
 public:
  virtual ~RunLock() = default;
};

// While a lease holds the run lock: whether its heartbeat still renews it. Asked before each
// migration.
class RunLease {
 public:
  RunLease() = default;
  RunLease(const RunLease&) = delete;
  RunLease& operator=(const RunLease&) = delete;

  // An error once the heartbeat could not renew the lease; nothing to say without a lease.
  Status stillHeld();
  // Once the heartbeat could not renew the lease, it cancelled the statement under way: a
  // failure of the migration is then that, whatever the server answered for the cancel.
  void explain(StatementFailure& failure);

 private:
  friend class HeldLease;
  LeaseHeartbeat* heartbeat_ = nullptr;  // while a lease holds the run lock
};

// Opens the heartbeat's connection: a second one to the same server.
using OpenSecondConnection = std::function<OpenedConnection()>;

// Takes the run lock of the history table `table` on `connection`, waiting up to timeoutSeconds
// for a run that holds it (one INFO line says so when the waiting starts, naming a lease's
// holder). Take it before the history is first read. Where the lock is a lease, `lease` then
// watches its heartbeat, and on a Galera node the history read next waits for every write the
// cluster committed before it. The error's message is the reason. `place`: the history
// table's (HistoryNames::place), which a lease's statements name.
Result<std::unique_ptr<RunLock>> takeRunLock(const Dialect& dialect, Connection& connection,
                                             const ServerRole& role, const std::string& table,
                                             int timeoutSeconds, RunLease& lease,
                                             const OpenSecondConnection& openSecond,
                                             LockMode mode = LockMode::Auto,
                                             const std::string& place = {});

}  // namespace kelvoran
