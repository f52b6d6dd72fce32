// The run lock on a Galera cluster, where GET_LOCK holds on one node only: a lease row in a
// lock table beside the history table, taken by one committed compare-and-set UPDATE. Galera
// certifies the write on every node, so of two runs through two nodes one commits and the other
// gets a deadlock error (busy). A lease carries an expiry, so the lock of a killed run frees
// itself; the holder renews it before each migration for as long as that migration may take.
#pragma once

#include <string>

#include "base/result.h"
#include "dialects/connection.h"

namespace kelvoran {

// The lock table of a history table: "schema_migrations" -> "schema_migrations_lock".
std::string leaseTableName(const std::string& historyTable);

class ClusterLease {
 public:
  ClusterLease(Connection& connection, std::string historyTable);

  // One attempt and then more until waitSeconds have passed (0: one attempt). Creates the
  // lock table and its row when missing. True when taken for `seconds`.
  Result<bool> take(int waitSeconds, int seconds);
  // Still ours, and ours for `seconds` more from now; an error when another run took it.
  Status renew(int seconds);
  // Gives it up, when it is still ours.
  void release();

  const std::string& owner() const { return owner_; }

 private:
  DbResult createTable();

  Connection& connection_;
  std::string table_;
  std::string owner_;  // unique to this run
};

}  // namespace kelvoran
