// The one implementation of MigInterface: history statements, the execution of one migration and
// the statement builder, written against a Dialect and a Connection. A database contributes only
// its dialect table and how to open its connection.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dialects/cluster_lease.h"
#include "dialects/connect.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "dialects/history_rows.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"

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
  // and how a test puts a backend on a connection of its own.
  static std::unique_ptr<SqlBackend> onConnection(const DatabaseSettings& database,
                                                  std::unique_ptr<Connection> connection,
                                                  ServerRole role = {});
  ~SqlBackend() override;
  // How a second connection to the same server is opened (the lease's heartbeat needs one):
  // by default as the first was; a test gives one of its own.
  void openSecondWith(std::function<OpenedConnection()> open) { openSecond_ = std::move(open); }

  Status CreateMigrationTable() override;
  Result<std::string> GetLastMigrationNo() override;
  ProcessResult ProcessNow(const Migration& lm, const UpDown& mig, Direction direction) override;
  Result<const VersionSet*> RecordedVersions() override;
  Result<const StoredChecksums*> Checksums() override;
  Status RecordChecksum(const std::string& version, const std::string& checksum) override;
  Result<std::unique_ptr<RunLock>> LockRun(int timeoutSeconds) override;
  void PrefetchHistory() override;
  bool TransactionalDDL() const override { return dialect_.transactionalDdl; }
  std::string OutsideTransactionReason(const Migration& lm, const UpDown& mig) const override;
  Result<std::unique_ptr<RunTransaction>> BeginRunTransaction() override;
  ProcessResult RecordOnly(const std::string& version, Direction direction,
                           const std::string& checksum) override;
  const std::map<std::string, std::size_t>& RecordedMoreThanOnce() const override {
    return duplicates_;
  }
  const ServerRole& Role() const override { return role_; }
  Connection* Session() override { return connection_.get(); }

  const Dialect& dialect() const { return dialect_; }
  Connection& connection() { return *connection_; }
  const std::string& migrationTableName() const { return database_.history.table; }

 private:
  class OpenTransaction;
  class HeldRunLock;
  class SingleRunTransaction;
  class HeldLease;

  SqlBackend(const DatabaseSettings& database, std::unique_ptr<Connection> connection)
      : dialect_(database.row()), database_(database), connection_(std::move(connection)) {}

  // Each returns the failure of the statement it sent, nullopt when the database accepted it.
  std::optional<StatementFailure> send(const PlannedStatement& statement, const SqlScript& sql);
  std::optional<StatementFailure> execQuery(const std::string& statement);
  ProcessResult withoutTransaction(const std::string& version, Direction direction,
                                   const MigrationStatements& planned, const SqlScript& sql);
  ProcessResult inOwnTransaction(const std::string& version, Direction direction,
                                 const MigrationStatements& planned, const SqlScript& sql);
  std::optional<StatementFailure> directSQL(const SqlScript& sql);
  std::optional<StatementFailure> updateMigrationTable(const PlannedStatement& statement);
  // The recorded versions (and versions recorded twice) read from the history table.
  void keepVersions(HistoryRows rows);
  void keepRecorded(const std::string& version, Direction direction, const std::string& checksum);
  // An error once the lease's heartbeat could not renew it.
  Status leaseStillHeld();

  const Dialect& dialect_;
  const DatabaseSettings database_;
  std::unique_ptr<Connection> connection_;
  std::optional<VersionSet> recorded_;        // read on first need
  std::optional<StoredChecksums> checksums_;  // read on first need
  // A history query of PrefetchHistory that failed: RecordedVersions reports it in its place.
  std::optional<DbResult> prefetchedVersions_;
  std::map<std::string, std::size_t> duplicates_;
  bool inRunTransaction_ = false;
  ServerRole role_;
  LeaseHeartbeat* heartbeat_ = nullptr;  // while a lease holds the run lock
  std::function<OpenedConnection()> openSecond_;
};

}  // namespace kelvoran
