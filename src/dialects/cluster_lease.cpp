#include "dialects/cluster_lease.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace kelvoran {
namespace {

using Clock = std::chrono::steady_clock;

// Another run's write to the row won on certification, or a run on the same node holds the
// row lock: the lease is taken, try again.
bool isBusy(const DbResult& result) {
  return result.cause == FailureCause::LockBusy || result.cause == FailureCause::LockTimeout;
}

bool isMissingTable(const DbResult& result) { return result.cause == FailureCause::MissingTable; }

// Host, process and 64 random bits: two runs never share it, and it says where a lease
// left behind came from.
std::string newOwner() {
  char host[64] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device random;
  char id[160];
  std::snprintf(id, sizeof id, "%.60s:%ld:%08x%08x", host, static_cast<long>(getpid()), random(),
                random());
  return id;
}

}  // namespace

std::string leaseTableName(const std::string& historyTable) { return historyTable + "_lock"; }

ClusterLease::ClusterLease(Connection& connection, std::string historyTable)
    : connection_(connection), table_(leaseTableName(historyTable)), owner_(newOwner()) {}

// The primary key makes the one row the unit Galera certifies (and strict clusters want one).
DbResult ClusterLease::createTable() {
  DbResult created = connection_.exec("CREATE TABLE IF NOT EXISTS " + table_ +
                                      " (id INT NOT NULL PRIMARY KEY, owner VARCHAR(160) NOT NULL, "
                                      "expires_at DATETIME(6) NOT NULL)");
  if (!created.ok) return created;
  return connection_.exec("INSERT IGNORE INTO " + table_ +
                          " (id, owner, expires_at) VALUES (1, '', UTC_TIMESTAMP(6))");
}

Result<bool> ClusterLease::take(int waitSeconds, int seconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  std::minstd_rand jitter(std::random_device{}());
  bool rowChecked = false;
  for (;;) {
    // The server's clock decides expiry, so the clocks of the machines running kelvoran do not
    // matter; the nodes' clocks are assumed to agree to well within a second.
    DbResult taken =
        connection_.query("UPDATE " + table_ +
                              " SET owner = ?, expires_at = UTC_TIMESTAMP(6) + INTERVAL ? "
                              "SECOND WHERE id = 1 AND (owner = '' OR expires_at < "
                              "UTC_TIMESTAMP(6))",
                          {owner_, std::to_string(seconds)});
    if (taken.ok && taken.affectedRows == 1) return true;
    if (!taken.ok && isMissingTable(taken)) {
      if (DbResult created = createTable(); !created.ok && !isBusy(created)) {
        return Error::logged(created.error);
      }
      rowChecked = true;
      continue;
    }
    if (!taken.ok && !isBusy(taken)) return Error::logged(taken.error);
    if (taken.ok && !rowChecked) {
      // No row matched: held, or the row is gone (deleted by hand).
      rowChecked = true;
      DbResult row = connection_.exec("INSERT IGNORE INTO " + table_ +
                                      " (id, owner, expires_at) VALUES (1, '', UTC_TIMESTAMP(6))");
      if (!row.ok && !isBusy(row)) return Error::logged(row.error);
      if (row.ok && row.affectedRows == 1) continue;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // 50 to 150 ms apart, so runs through several nodes do not retry in step.
    auto pause = std::chrono::milliseconds(50 + static_cast<int>(jitter() % 100));
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
  }
}

Status ClusterLease::renew(int seconds) {
  for (int attempt = 0;; ++attempt) {
    DbResult renewed =
        connection_.query("UPDATE " + table_ +
                              " SET expires_at = UTC_TIMESTAMP(6) + INTERVAL ? SECOND "
                              "WHERE id = 1 AND owner = ?",
                          {std::to_string(seconds), owner_});
    if (renewed.ok && renewed.affectedRows == 1) return {};
    if (renewed.ok) {
      return Error::logged("the migration lock's lease in " + table_ +
                           " expired and another run took it; stopping before the next "
                           "migration (a migration must finish within its lease)");
    }
    if (!isBusy(renewed) || attempt == 5) {
      return Error::logged("could not renew the migration lock's lease in " + table_ + ": " +
                           renewed.error);
    }
  }
}

void ClusterLease::release() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    DbResult released =
        connection_.query("UPDATE " + table_ +
                              " SET owner = '', expires_at = UTC_TIMESTAMP(6) WHERE id = 1 "
                              "AND owner = ?",
                          {owner_});
    if (released.ok || !isBusy(released)) return;
  }
}

}  // namespace kelvoran
