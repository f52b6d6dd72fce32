/*
 * Asks the connected server whether it takes writes and, on a Galera node, whether the node is fit
 * for schema changes, and turns the answer into a refusal text. probeServer picks the queries by
 * the dialect's role and fills a ServerRole; writeRefusal then works from that result alone,
 * without querying again. A failed query is returned as an error, while a database without a probe
 * gets the default role, which is not refused.
 */
#include "dialects/server_role.h"

#include <map>

namespace kelvoran {
namespace {

// nameValues lower-cases only the names, so values arrive as the server spells them.
bool isOn(const std::string& value) { return value == "1" || value == "ON" || value == "on"; }

Result<ServerRole> probePostgres(Connection& connection) {
  // Replay lag: WAL received but not yet replayed, and the age of the last replayed commit.
  DbResult result = connection.query(
      "SELECT pg_is_in_recovery(), current_setting('transaction_read_only'), "
      "CASE WHEN pg_is_in_recovery() THEN pg_is_wal_replay_paused() END, "
      "CASE WHEN pg_is_in_recovery() THEN pg_wal_lsn_diff(pg_last_wal_receive_lsn(), "
      "pg_last_wal_replay_lsn()) END, "
      "CASE WHEN pg_is_in_recovery() THEN round(extract(epoch FROM now() - "
      "pg_last_xact_replay_timestamp())) END");
  if (!result.ok) return Error::logged(result.error);
  ServerRole role;
  // An answer of another shape leaves the default role, which counts as taking writes.
  if (result.rows.empty() || result.rows[0].size() < 5) return role;
  const Row& row = result.rows[0];
  // The last three columns are NULL outside recovery, so they are read only in this branch. The
  // values t, on, f, 2048 and 7 give "replay is running, 2048 bytes of received WAL not yet
  // replayed, last replayed transaction committed 7 s ago".
  if (row[0] == "t") {
    role.readOnly = "a read-only standby (PostgreSQL in recovery, a hot standby)";
    std::string lag = row[2] == "t" ? "replay is paused" : "replay is running";
    lag += ", " + (row[3].empty() ? std::string("0") : row[3]) +
           " bytes of received WAL not yet replayed";
    if (!row[4].empty()) lag += ", last replayed transaction committed " + row[4] + " s ago";
    role.replayLag = std::move(lag);
  } else if (row[1] == "on") {
    role.readOnly = "read-only (transaction_read_only is on: a standby or a read-only default)";
  }
  return role;
}

// SHOW output as name -> value; names as the server spells them, lower-cased.
std::map<std::string, std::string> nameValues(const DbResult& result) {
  std::map<std::string, std::string> values;
  for (const Row& row : result.rows) {
    if (row.size() < 2) continue;
    std::string name = row[0];
    // Lower-casing lets the lookups use one spelling: the server's wsrep_OSU_method is found as
    // wsrep_osu_method.
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    values[name] = row[1];
  }
  return values;
}

Result<ServerRole> probeMySQL(Connection& connection) {
  // SHOW, not SELECT @@name: MySQL has no wsrep_on and MariaDB no super_read_only.
  DbResult variables = connection.query(
      "SHOW SESSION VARIABLES WHERE Variable_name IN "
      "('read_only', 'super_read_only', 'wsrep_on', 'wsrep_osu_method')");
  if (!variables.ok) return Error::logged(variables.error);
  std::map<std::string, std::string> values = nameValues(variables);
  ServerRole role;
  // A variable the server does not have reads as an empty string and so as off. super_read_only
  // comes first because MySQL turns read_only on with it, and the message should name the stricter
  // setting.
  if (isOn(values["super_read_only"])) {
    role.readOnly = "a read-only replica (super_read_only is ON)";
  } else if (isOn(values["read_only"])) {
    role.readOnly = "a read-only replica (read_only is ON)";
  }
  role.galera = isOn(values["wsrep_on"]);
  // Outside Galera the second query is not sent, and nodeReady keeps its default of true.
  if (!role.galera) return role;
  role.osuMethod = values["wsrep_osu_method"];
  DbResult status = connection.query(
      "SHOW STATUS WHERE Variable_name IN ('wsrep_ready', 'wsrep_local_state_comment')");
  if (!status.ok) return Error::logged(status.error);
  std::map<std::string, std::string> state = nameValues(status);
  // If the status is missing from the answer, the node counts as not ready.
  role.nodeReady = isOn(state["wsrep_ready"]);
  role.nodeState = state["wsrep_local_state_comment"];
  return role;
}

}  // namespace

Result<ServerRole> probeServer(const Dialect& dialect, Connection& connection) {
  switch (dialect.role) {
    case RoleProbe::Postgres:
      return probePostgres(connection);
    case RoleProbe::MySQL:
      return probeMySQL(connection);
    case RoleProbe::None:
      break;
  }
  return ServerRole{};
}

// The first obstacle found decides the text: read-only, then node state, then the schema change
// method. The Galera checks are skipped for other servers.
std::string writeRefusal(const Dialect& dialect, const ServerRole& role) {
  if (!role.readOnly.empty()) {
    return "the server is " + role.readOnly + " and takes no writes: point -h (and -port) at " +
           "the primary" +
           std::string(dialect.role == RoleProbe::Postgres
                           ? ", or list several hosts (-h=replica,primary -port=5433,5432) to "
                             "reach the one that takes writes"
                           : "") +
           ". Nothing was changed.";
  }
  if (!role.galera) return {};
  // Both conditions must hold: a node that reports ready but is in a state such as
  // "Donor/Desynced" is refused too.
  if (!role.nodeReady || role.nodeState != "Synced") {
    return "the Galera node is not ready (wsrep_ready " +
           std::string(role.nodeReady ? "ON" : "OFF") + ", state " +
           (role.nodeState.empty() ? std::string("unknown") : role.nodeState) +
           "): wait until it is Synced, or point -h at a node that is. Nothing was changed.";
  }
  // Only TOI applies a schema change across the whole cluster; any other value, an empty one
  // included, is refused.
  if (role.osuMethod != "TOI") {
    return "the session's wsrep_OSU_method is " + role.osuMethod +
           ": schema changes would run on this node only and the cluster would diverge. Run "
           "with wsrep_OSU_method=TOI (SET GLOBAL wsrep_OSU_method='TOI', or unset it in the "
           "server's configuration). Nothing was changed.";
  }
  return {};
}

}  // namespace kelvoran
