#include "dialects/run_lock.h"

#include "base/console.h"
#include "dialects/history_table.h"
#include "dialects/mig_interface.h"

namespace kelvoran {

// The heartbeat stops before the lease is given up, so no renewal follows the release.
class HeldLease final : public RunLock {
 public:
  HeldLease(RunLease& watch, std::unique_ptr<ClusterLease> lease,
            std::unique_ptr<LeaseHeartbeat> heartbeat)
      : watch_(watch), lease_(std::move(lease)), heartbeat_(std::move(heartbeat)) {
    watch_.heartbeat_ = heartbeat_.get();
  }
  ~HeldLease() override {
    watch_.heartbeat_ = nullptr;
    heartbeat_.reset();
    lease_->release();
  }

 private:
  RunLease& watch_;
  std::unique_ptr<ClusterLease> lease_;
  std::unique_ptr<LeaseHeartbeat> heartbeat_;
};

namespace {

class HeldSessionLock final : public RunLock {
 public:
  HeldSessionLock(Connection& connection, std::string name)
      : connection_(connection), name_(std::move(name)) {}
  ~HeldSessionLock() override { connection_.unlockRun(name_); }

 private:
  Connection& connection_;
  std::string name_;
};

}  // namespace

Status RunLease::stillHeld() {
  if (heartbeat_ == nullptr) return {};
  std::string failure = heartbeat_->failed();
  if (failure.empty()) return {};
  return Error::logged(failure +
                       "; stopping before the next migration (the lease's heartbeat "
                       "could not renew it)");
}

void RunLease::explain(StatementFailure& failure) {
  if (heartbeat_ == nullptr) return;
  const std::string lost = heartbeat_->failed();
  if (lost.empty()) return;
  failure.error = lost + "; the lease's heartbeat could not renew it and cancelled the " +
                  "statement under way (" + failure.error + ")";
  failure.cause = FailureCause::Other;
  failure.leaseLost = true;
  // Without a transaction the cancel may have come as the statement finished.
  if (failure.effect == FailureEffect::PartlyApplied) {
    failure.effect = FailureEffect::Interrupted;
    failure.versionRowChanged = false;
  }
}

Result<std::unique_ptr<RunLock>> takeRunLock(const Dialect& dialect, Connection& connection,
                                             const ServerRole& role, const std::string& table,
                                             int timeoutSeconds, RunLease& watch,
                                             const OpenSecondConnection& openSecond, LockMode mode,
                                             const std::string& place) {
  // SQLite locks its one file; the servers' locks are keyed by the table the server resolves,
  // so every spelling of one table takes one lock. GET_LOCK holds on one node only, and behind
  // a pooler a session lock stays on a server connection the session may not get back, so a
  // Galera cluster and a pooled connection are locked by a lease row in a table beside the
  // history table instead, where every spelling of the history table meets too.
  // -lockMode chooses; a file has only its own lock.
  const bool sessionLockFails = role.galera || connection.pooled();
  const bool useLease = dialect.hasServer &&
                        (mode == LockMode::Lease || (mode == LockMode::Auto && sessionLockFails));
  if (mode == LockMode::Advisory && sessionLockFails) {
    printStatus(Tag::Info, std::string("-lockMode=advisory: ") +
                               (role.galera ? "on a Galera cluster the lock holds on this node only"
                                            : "behind a connection pooler the session lock may "
                                              "not hold") +
                               "; -lockMode=auto takes the lease there.");
  }
  std::unique_ptr<ClusterLease> lease;
  std::string name;
  if (useLease) {
    lease = std::make_unique<ClusterLease>(connection, dialect, table, std::string(), place);
  } else {
    Result<std::string> resolved = resolvedHistoryTable(dialect, connection, table);
    if (!resolved) {
      return Error::logged("could not take the migration lock on " + table + ": " +
                           resolved.error().message);
    }
    name = std::move(*resolved);
  }
  const auto tryLock = [&](int waitSeconds) {
    return lease ? lease->take(waitSeconds, kLeaseSeconds) : connection.lockRun(name, waitSeconds);
  };
  // Where a lease holds the lock: who has it, until when, and how to free it by hand.
  const auto leaseHolder = [&]() -> std::string {
    if (!lease) return {};
    const std::string holder = lease->holder();
    return holder.empty() ? std::string() : "; " + holder;
  };
  const std::string seconds = std::to_string(timeoutSeconds) + " s";
  Result<bool> attempt = tryLock(0);
  if (attempt && !*attempt && timeoutSeconds > 0) {
    printStatus(Tag::Info, "Waiting up to " + seconds +
                               " for another run to release the migration lock on " + table +
                               leaseHolder() + "...");
    flushOut();
    attempt = tryLock(timeoutSeconds);
  }
  if (!attempt) {
    return Error::logged("could not take the migration lock on " + table + ": " +
                         attempt.error().message);
  }
  if (!*attempt) {
    std::string message = "another run holds the migration lock on " + table + "; gave up after " +
                          seconds + " (-lockTimeout sets how long to wait)";
    if (std::string holder = leaseHolder(); !holder.empty()) {
      message += holder + "; when no run is active it can be freed at once: UPDATE " +
                 lease->table() + " SET owner = '' WHERE id = 1";
    }
    return Error::logged(message);
  }
  if (!lease)
    return std::unique_ptr<RunLock>(std::make_unique<HeldSessionLock>(connection, std::move(name)));
  // The heartbeat renews the lease on a connection of its own while this one runs migrations.
  OpenedConnection beating = openSecond();
  if (!beating) {
    lease->release();
    return Error::logged(
        "could not open the connection that renews the migration lock's "
        "lease: " +
        beating.error().message);
  }
  auto heartbeat = std::make_unique<LeaseHeartbeat>(std::move(*beating), dialect, table,
                                                    lease->owner(), place, &connection);
  auto held = std::make_unique<HeldLease>(watch, std::move(lease), std::move(heartbeat));
  // Causal reads: the history read next waits until this node has applied every write the
  // cluster committed before it, such as the last run's history rows through another node.
  if (role.galera) {
    if (DbResult causal = connection.exec("SET SESSION wsrep_sync_wait = 1"); !causal.ok) {
      return Error::logged("could not turn on causal reads (wsrep_sync_wait): " + causal.error);
    }
  }
  return std::unique_ptr<RunLock>(std::move(held));
}

}  // namespace kelvoran
