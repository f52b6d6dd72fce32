// The contract every database backend fulfils. What backends share (history statements, the
// order in which one migration runs, the statement builder) is written once against a Dialect;
// a backend adds only its connection.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/result.h"
#include "dialects/connect.h"
#include "dialects/database_settings.h"
#include "dialects/dialect.h"
#include "dialects/direction.h"
#include "dialects/history_cache.h"
#include "dialects/lock_table.h"
#include "dialects/run_lock.h"
#include "dialects/server_role.h"
#include "migration/migration.h"
#include "migration/version.h"

namespace kelvoran {

// What became of a migration whose statement the database refused.
enum class FailureEffect {
  RolledBack,     // it ran in a transaction: nothing of it remains, the history is unchanged
  PartlyApplied,  // it ran without one: what the statements before the failing one did stays
  Unknown,        // the connection broke while committing: it may or may not be applied
  Interrupted,    // the connection broke during a statement run without a transaction: that
                  // statement too may have been applied
  // Its own SQL opened a transaction and did not end it: rolled back, so what the SQL did
  // after its BEGIN is gone and the history is unchanged.
  LeftTransactionOpen,
};

struct StatementFailure {
  std::string statement;  // as sent; of raw SQL, the statement that failed when the database tells
  std::string error;      // the database's own text
  FailureCause cause = FailureCause::Other;  // why the database refused it
  FailureEffect effect = FailureEffect::PartlyApplied;
  bool onCluster = false;  // sent to a Galera node: what it applied, the whole cluster applied
  bool generated = false;  // built from the document's operations, not its raw SQL
  // Interrupted with the statements after it sent already: whether they ran is unknown. Unknown
  // in its own transaction: lost at a statement before the COMMIT, which was sent already.
  bool laterSent = false;
  // Partly applied at its checksum row: the version row before it is written (or removed).
  bool versionRowChanged = false;
  // The connection or the cluster was lost during the migration's statements: nothing the
  // server answered for them, its history rows included, can be relied on.
  bool wholeMigrationUnknown = false;
  // The run cancelled the statement itself: its lease's heartbeat lost the run lock.
  bool leaseLost = false;
};

// The one transaction of a single-transaction run. While it is open ProcessNow opens none of
// its own; destroyed without a successful Commit, it rolls back everything done in it.
class RunTransaction {
 public:
  virtual ~RunTransaction() = default;
  virtual std::optional<StatementFailure> Commit() = 0;
};

// What ProcessNow gives back: nothing when the migration ran, the statement the database
// refused, or an error that ends the run before anything was sent.
using ProcessResult = Result<std::optional<StatementFailure>>;

class MigInterface {
 public:
  virtual ~MigInterface() = default;

  // Creates the history table.
  virtual Status CreateMigrationTable() = 0;
  // The greatest recorded version, "" when none is recorded.
  virtual Result<std::string> GetLastMigrationNo() = 0;
  // Runs the half `mig` of `lm` in `direction`: prints "Executing ID :  V", echoes and sends
  // each statement, sends the raw SQL, then records or removes lm.ID. Where the database allows
  // it all of this is one transaction, unless OutsideTransactionReason says otherwise. Stops at
  // the first statement the database refuses and returns it. The runner decides which
  // migrations run; an invalid lm.ID is an error and sends nothing.
  virtual ProcessResult ProcessNow(const Migration& lm, const UpDown& mig, Direction direction) = 0;
  // The recorded versions in version order, read from the database once and then kept in step with
  // every ProcessNow of this run. Valid until the next ProcessNow or RunTransaction.
  virtual Result<const VersionSet*> RecordedVersions() = 0;

  // The checksum stored for each recorded version that has one, read once like the recorded
  // versions; empty when the database predates the side table of checksums. Valid until the
  // next ProcessNow or RunTransaction.
  virtual Result<const StoredChecksums*> Checksums() = 0;
  // Stores `checksum` for `version` in place of the one it has: after a deliberate edit of an
  // applied migration file. Makes the side table when it is absent.
  virtual Status RecordChecksum(const std::string& version, const std::string& checksum) = 0;

  // Takes the run lock of this history table, waiting up to timeoutSeconds for a run that
  // holds it. Take it before the history is first read. The error's message is the reason.
  virtual Result<std::unique_ptr<RunLock>> LockRun(int timeoutSeconds) = 0;
  // Sends the reads of RecordedVersions and Checksums now and keeps their answers, printing
  // nothing (a failure is reported by RecordedVersions): a run reads the history while it
  // still reads its files. Call with the run lock held.
  virtual void PrefetchHistory() {}
  // The number of statements the last ProcessNow sent or was to send (history rows included),
  // as plan counts them; 0 before any.
  virtual std::size_t StatementsOfLastMigration() const { return 0; }
  // Whether schema changes roll back (PostgreSQL, SQLite), so a migration can be atomic.
  virtual bool TransactionalDDL() const = 0;
  // Why this half runs without a transaction, "" when it runs in one: the document's
  // noTransaction field, or a statement of its raw SQL the database refuses inside one.
  // Always "" without transactional DDL, where no migration runs in one.
  virtual std::string OutsideTransactionReason(const Migration& lm, const UpDown& mig) const = 0;
  // Opens the single transaction of a run; an error when the database refuses BEGIN.
  virtual Result<std::unique_ptr<RunTransaction>> BeginRunTransaction() = 0;

  // Records (Up) or removes (Down) a version without running anything: mark. Up stores
  // `checksum` with it (none when empty); Down removes its checksum too.
  virtual ProcessResult RecordOnly(const std::string& version, Direction direction,
                                   const std::string& checksum) = 0;
  // Versions the history table holds more than once, with their number of rows; known once
  // RecordedVersions has read the table. A table made by create cannot hold any.
  virtual const std::map<std::string, std::size_t>& RecordedMoreThanOnce() const = 0;
  // What the server the run reached is, as asked right after connecting.
  virtual const ServerRole& Role() const = 0;
  // A migration run outside a transaction whose run ended before it recorded the end, as the
  // mark that run left in the lock table tells; nullopt when there is none, or when the history
  // shows that it finished. Read once.
  virtual Result<std::optional<UnfinishedMigration>> Unfinished() {
    return std::optional<UnfinishedMigration>();
  }
  // Takes away the mark of an unfinished `version`: mark applied or mark pending settles it.
  virtual Status Settle(const std::string& /*version*/) { return {}; }
  // The run's one connection, for a command that reads other tables of the database (another
  // tool's history); nullptr for a backend that sends nothing.
  virtual Connection* Session() { return nullptr; }
};

// Opens the backend of the settings' database (its row in the database table) with the one
// connection of the run, and asks the server what it is. With Access::ReadWrite, a server that
// takes no writes (a standby, a read-only replica, a Galera node that is not ready or not in TOI)
// is refused with an ERROR line before anything is sent. Call once per run.
Result<std::unique_ptr<MigInterface>> setDB(const DatabaseSettings& database,
                                            Access access = Access::ReadWrite);

// "create": makes the history table, and the side table of checksums, in the configured
// database.
Status createMigration(const DatabaseSettings& database);

}  // namespace kelvoran
