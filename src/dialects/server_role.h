// What the server a run reached is: a primary that takes writes, a read-only standby or
// replica, or a Galera node, and whether that node can take part in a run. Asked once per run,
// right after connecting, before the run lock.
#pragma once

#include <string>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"

namespace kelvoran {

struct ServerRole {
  // Why the server refuses writes, "" when it takes them: "a PostgreSQL hot standby".
  std::string readOnly;
  bool galera = false;    // a Galera node (@@wsrep_on)
  std::string osuMethod;  // Galera: the session's wsrep_OSU_method ("TOI")
  bool nodeReady = true;  // Galera: wsrep_ready
  std::string nodeState;  // Galera: wsrep_local_state_comment ("Synced")
  // PostgreSQL standby: how far replay lags, in words ("replay is paused, ...").
  std::string replayLag;
};

// One query on PostgreSQL, two on a MySQL/MariaDB server, none on SQLite.
Result<ServerRole> probeServer(const Dialect& dialect, Connection& connection);

// Why a run that writes must not go on through this server, "" when it may: the ERROR line's
// text, saying what is wrong and what to do.
std::string writeRefusal(const Dialect& dialect, const ServerRole& role);

}  // namespace kelvoran
