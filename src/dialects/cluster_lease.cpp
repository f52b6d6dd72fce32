/*
 * Holds the run lock as one row whose owner and expiry are changed by conditional UPDATEs: taking
 * needs a free or expired row, renewing and releasing need our own owner id in it. Expiry is set
 * and compared by the database's clock, so the machines of two runs need not agree on the time.
 * After a successful take, a LeaseHeartbeat given the same owner id renews the row from its own
 * thread and connection; with another id its first renewal would match nothing and fail. The run
 * and that thread share stopping_ and failure_, both under mutex_.
 */
#include "dialects/cluster_lease.h"

#include "dialects/lock_table.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace kelvoran {
namespace {

using Clock = std::chrono::steady_clock;

// Another run's write to the row won on certification, or another session holds the row
// lock: the lease is taken, try again.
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

bool isPostgres(const Dialect& dialect) { return dialect.lock == LockKind::AdvisoryLock; }

std::string now(const Dialect& dialect) { return lockTableNow(dialect); }

// Now plus the seconds of bound parameter n.
std::string later(const Dialect& dialect, int n) {
  const std::string marker = parameterMarker(dialect, n);
  return isPostgres(dialect) ? "clock_timestamp() + " + marker + "::int * INTERVAL '1 second'"
                             : "UTC_TIMESTAMP(6) + INTERVAL " + marker + " SECOND";
}

// "host:pid" of an owner id "host:pid:random".
std::string ownerShown(const std::string& owner) {
  // Cut at the last colon, so "db1:4711:" followed by 16 hex digits gives "db1:4711".
  const std::size_t last = owner.rfind(':');
  return last == std::string::npos ? owner : owner.substr(0, last);
}

}  // namespace

ClusterLease::ClusterLease(Connection& connection, const Dialect& dialect, std::string historyTable,
                           std::string owner, const std::string& place)
    : connection_(connection),
      dialect_(dialect),
      table_(leaseTableName(historyTable)),
      sqlTable_(place + table_),
      owner_(owner.empty() ? newOwner() : std::move(owner)) {}

bool ClusterLease::addRenewedColumn() {
  if (columnAdded_) return false;
  // Set before the ALTER runs, so one object tries it once; if the column is still unknown
  // afterwards, take returns the error instead of looping.
  columnAdded_ = true;
  return connection_
      .exec("ALTER TABLE " + sqlTable_ + " ADD COLUMN renewed_at " + lockTableTimeType(dialect_) +
            " NULL")
      .ok;
}

Result<bool> ClusterLease::take(int waitSeconds, int seconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  std::minstd_rand jitter(std::random_device{}());
  bool rowChecked = false;
  for (;;) {
    // Test and claim are one statement, so two runs cannot both see the row free and take it; one
    // affected row means it is ours.
    DbResult taken = connection_.query(
        "UPDATE " + sqlTable_ + " SET owner = " + parameterMarker(dialect_, 1) +
            ", expires_at = " + later(dialect_, 2) + ", renewed_at = " + now(dialect_) +
            " WHERE id = 1 AND (owner = '' OR expires_at < " + now(dialect_) + ")",
        {owner_, std::to_string(seconds)});
    if (taken.ok && taken.affectedRows == 1) return true;
    if (!taken.ok && isMissingTable(taken)) {
      // A busy creation is no error, since another run may be making the same table; the UPDATE is
      // tried again.
      if (DbResult created = createLockTable(connection_, dialect_, sqlTable_);
          !created.ok && !isBusy(created)) {
        return Error::logged(created.error);
      }
      rowChecked = true;
      continue;
    }
    if (!taken.ok && !isBusy(taken)) {
      // Both servers name the column they do not know.
      if (taken.error.find("renewed_at") != std::string::npos && addRenewedColumn()) continue;
      return Error::logged(taken.error);
    }
    if (taken.ok && !rowChecked) {
      // No row matched: held, or the row is gone (deleted by hand).
      rowChecked = true;
      DbResult row = insertLockRow(connection_, dialect_, sqlTable_);
      if (!row.ok && !isBusy(row)) return Error::logged(row.error);
      // An inserted row was missing until now, so the claim is repeated at once; with waitSeconds
      // 0 the free lease would otherwise be reported as held.
      if (row.ok && row.affectedRows == 1) continue;
    }
    const Clock::time_point at = Clock::now();
    if (at >= deadline) return false;
    // 50 to 150 ms apart, so runs through several nodes do not retry in step.
    auto pause = std::chrono::milliseconds(50 + static_cast<int>(jitter() % 100));
    // Cut to the time left, so a last attempt falls at the deadline: with 30 ms to go it sleeps 30
    // ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - at));
  }
}

// Matches on the owner and not the expiry, so a lease that ran out but that nobody took is
// extended all the same. Busy results are retried without a pause, six attempts in all (0 to 5).
Status ClusterLease::renew(int seconds) {
  for (int attempt = 0;; ++attempt) {
    DbResult renewed =
        connection_.query("UPDATE " + sqlTable_ + " SET expires_at = " + later(dialect_, 1) +
                              ", renewed_at = " + now(dialect_) +
                              " WHERE id = 1 AND owner = " + parameterMarker(dialect_, 2),
                          {std::to_string(seconds), owner_});
    if (renewed.ok && renewed.affectedRows == 1) return {};
    if (renewed.ok) {
      return Error::logged("the migration lock's lease in " + table_ +
                           " expired and another run took it");
    }
    if (!isBusy(renewed) || attempt == 5) {
      return Error::logged("could not renew the migration lock's lease in " + table_ + ": " +
                           renewed.error);
    }
  }
}

// The owner condition keeps a run that lost its lease from freeing the next one's. Only busy
// results are retried, and if all five attempts fail the lease is left to run out.
void ClusterLease::release() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    DbResult released =
        connection_.query("UPDATE " + sqlTable_ + " SET owner = '', expires_at = " + now(dialect_) +
                              " WHERE id = 1 AND owner = " + parameterMarker(dialect_, 1),
                          {owner_});
    if (released.ok || !isBusy(released)) return;
  }
}

std::string ClusterLease::holder() {
  const bool postgres = isPostgres(dialect_);
  const auto shown = [&](const char* column) { return lockTableTimeShown(dialect_, column); };
  const std::string left = postgres
                               ? "CAST(EXTRACT(EPOCH FROM expires_at - clock_timestamp()) AS INT)"
                               : "TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(6), expires_at)";
  DbResult row =
      connection_.query("SELECT owner, " + shown("renewed_at") + ", " + shown("expires_at") + ", " +
                        left + " FROM " + sqlTable_ + " WHERE id = 1");
  if (!row.ok || row.rows.empty() || row.rows[0].size() < 4 || row.rows[0][0].empty()) return {};
  const Row& r = row.rows[0];
  std::string text = "its lease is held by " + ownerShown(r[0]) + ", ";
  if (!r[1].empty()) text += "last renewed " + r[1] + " UTC, ";
  text += "expiring " + r[2] + " UTC (in " + r[3] + " s)";
  return text;
}

// connection_ is initialised before lease_, which keeps a reference to it, and thread_ last, since
// beat() may run before the constructor returns.
LeaseHeartbeat::LeaseHeartbeat(std::unique_ptr<Connection> connection, const Dialect& dialect,
                               const std::string& historyTable, const std::string& owner,
                               const std::string& place, Connection* watched,
                               std::chrono::milliseconds every)
    : connection_(std::move(connection)),
      lease_(*connection_, dialect, historyTable, owner, place),
      watched_(watched),
      every_(every),
      thread_([this] { beat(); }) {}

// The flag changes under the mutex so that beat() cannot miss the wake-up between testing it and
// sleeping. The join waits for a renewal under way, before the members it uses are destroyed.
LeaseHeartbeat::~LeaseHeartbeat() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::string LeaseHeartbeat::failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void LeaseHeartbeat::beat() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wake_.wait_for(lock, every_, [this] { return stopping_; })) return;
    // Unlocked during the round trip, or failed() and the destructor would have to wait for the
    // server.
    lock.unlock();
    Status renewed = lease_.renew(kLeaseSeconds);
    lock.lock();
    if (!renewed) {
      failure_ = renewed.error().message;
      // failure_ is already set, so a run whose statement is cancelled finds the reason when it
      // asks failed().
      if (watched_ != nullptr) watched_->cancelStatement(*connection_);
      return;
    }
  }
}

}  // namespace kelvoran
