// The run lock where a session lock cannot hold: on a Galera cluster, where GET_LOCK holds on
// one node only, and behind a connection pooler, where the session is served by whichever
// server connection is free. A lease row in a lock table beside the history table, taken by
// one committed compare-and-set UPDATE: of two runs one commits and the other finds the row
// taken (Galera: loses certification, busy). A lease is short and renewed by a heartbeat on a
// connection of its own, so the lease of a run that died frees itself within the lease time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "dialects/lock_table.h"

namespace kelvoran {

// How long a lease lasts from its last renewal, and how often the heartbeat renews it.
inline constexpr int kLeaseSeconds = 30;
inline constexpr int kHeartbeatSeconds = 5;

class ClusterLease {
 public:
  // `owner` empty: a new one, unique to this run (host, process and random bits). `place`: the
  // history table's, which the lock table's statements name (HistoryNames::place).
  ClusterLease(Connection& connection, const Dialect& dialect, std::string historyTable,
               std::string owner = {}, const std::string& place = {});

  // One attempt and then more until waitSeconds have passed (0: one attempt). Creates the
  // lock table and its row when missing. True when taken for `seconds`.
  Result<bool> take(int waitSeconds, int seconds);
  // Still ours, and ours for `seconds` more from now; an error when another run took it.
  Status renew(int seconds);
  // Gives it up, when it is still ours.
  void release();
  // Who holds the lease and until when, for messages: "its lease is held by db1:4711, last
  // renewed 2027-01-02 21:40:01 UTC, expiring 2027-01-02 21:40:31 UTC (in 27 s)"; empty when
  // it cannot be read or is free.
  std::string holder();

  const std::string& owner() const { return owner_; }
  const std::string& table() const { return table_; }

 private:
  // A lock table made before leases recorded their renewal gets the column.
  bool addRenewedColumn();

  Connection& connection_;
  const Dialect& dialect_;
  std::string table_;     // as messages name it
  std::string sqlTable_;  // as statements name it
  std::string owner_;     // unique to this run
  bool columnAdded_ = false;
};

// Renews a lease every kHeartbeatSeconds on a connection of its own while the run works on
// its connection (`watched`). A renewal that fails (the lease taken by another run, the
// connection lost) stops the heartbeat and cancels the statement `watched` is running, so that
// no statement of a run without the lock goes on; the run asks failed() before each migration
// and after a failed one.
class LeaseHeartbeat {
 public:
  LeaseHeartbeat(std::unique_ptr<Connection> connection, const Dialect& dialect,
                 const std::string& historyTable, const std::string& owner,
                 const std::string& place = {}, Connection* watched = nullptr,
                 std::chrono::milliseconds every = std::chrono::seconds(kHeartbeatSeconds));
  ~LeaseHeartbeat();  // stops the thread
  LeaseHeartbeat(const LeaseHeartbeat&) = delete;
  LeaseHeartbeat& operator=(const LeaseHeartbeat&) = delete;

  // Why the lease is no longer safely ours; empty while it is.
  std::string failed();

 private:
  void beat();

  std::unique_ptr<Connection> connection_;
  ClusterLease lease_;
  Connection* const watched_;
  const std::chrono::milliseconds every_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string failure_;
  std::thread thread_;
};

}  // namespace kelvoran
