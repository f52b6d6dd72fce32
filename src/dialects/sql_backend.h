// The one implementation of MigInterface, written against a Dialect and a Connection: it reads
// the history once (history_cache.h), holds the run lock (run_lock.h), builds each migration's
// statements (migration_statements.h) and sends them (migration_sender.h). A database
// contributes only its dialect row and how to open its connection.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dialects/connect.h"
#include "dialects/connection.h"
#include "dialects/database_settings.h"
#include "dialects/dialect.h"
#include "dialects/history_cache.h"
#include "dialects/lock_table.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_sender.h"
#include "dialects/run_lock.h"
#include "dialects/session_place.h"

namespace kelvoran {

// Letters, digits and "_", with at most one "." between a schema and a table name.
bool isValidTableName(std::string_view name);

// Why the history table's name, or its checksum table's, is longer than the database takes a
// name; "" when both fit.
std::string nameLimitProblem(const Dialect& dialect, const HistoryNames& history);

class SqlBackend final : public MigInterface {
 public:
  // Opens the connection through the row's driver module and asks the server what it is.
  static Result<std::unique_ptr<MigInterface>> open(const DatabaseSettings& database,
                                                    Access access = Access::ReadWrite);
  // The backend over a connection opened already, to a server that is `role`: how open ends,
  // and how a test puts a backend on a connection of its own. `home`: where the session
  // stood as the run began (readSessionPlace); the history table is named with its place.
  static std::unique_ptr<SqlBackend> onConnection(const DatabaseSettings& database,
                                                  std::unique_ptr<Connection> connection,
                                                  ServerRole role = {}, SessionPlace home = {});
  ~SqlBackend() override;
  // How a second connection to the same server is opened (the lease's heartbeat needs one):
  // by default as the first was; a test gives one of its own.
  void openSecondWith(OpenSecondConnection open) { openSecond_ = std::move(open); }

  Status CreateMigrationTable() override;
  Result<std::string> GetLastMigrationNo() override;
  ProcessResult ProcessNow(const Migration& lm, const UpDown& mig, Direction direction) override;
  Result<const VersionSet*> RecordedVersions() override { return history_.versions(); }
  Result<const StoredChecksums*> Checksums() override { return history_.checksums(); }
  Status RecordChecksum(const std::string& version, const std::string& checksum) override;
  Result<std::unique_ptr<RunLock>> LockRun(int timeoutSeconds) override;
  void PrefetchHistory() override { history_.prefetch(); }
  std::size_t StatementsOfLastMigration() const override { return lastStatements_; }
  bool TransactionalDDL() const override { return dialect_.transactionalDdl; }
  std::string OutsideTransactionReason(const Migration& lm, const UpDown& mig) const override;
  Result<std::unique_ptr<RunTransaction>> BeginRunTransaction() override;
  ProcessResult RecordOnly(const std::string& version, Direction direction,
                           const std::string& checksum) override;
  const std::map<std::string, std::size_t>& RecordedMoreThanOnce() const override {
    return history_.recordedMoreThanOnce();
  }
  const ServerRole& Role() const override { return role_; }
  Connection* Session() override { return connection_.get(); }
  Result<std::optional<UnfinishedMigration>> Unfinished() override;
  Status Settle(const std::string& version) override;

  const Dialect& dialect() const { return dialect_; }
  Connection& connection() { return *connection_; }
  const std::string& migrationTableName() const { return database_.history.table; }

 private:
  SqlBackend(const DatabaseSettings& database, std::unique_ptr<Connection> connection,
             ServerRole role, SessionPlace home);

  // Known before a migration's BEGIN: a failed read inside a transaction would abort it on
  // PostgreSQL.
  Status checksumsKnown();

  const Dialect& dialect_;
  const DatabaseSettings database_;
  std::unique_ptr<Connection> connection_;
  const ServerRole role_;
  const SessionPlace home_;
  HistoryCache history_;
  RunLease lease_;
  OpenSecondConnection openSecond_;
  MigrationSender sender_;
  UnfinishedMark unfinished_;
  bool inRunTransaction_ = false;
  std::size_t lastStatements_ = 0;  // of the last ProcessNow
};

}  // namespace kelvoran
