// The one implementation of MigInterface: history statements, the execution of one migration and
// the statement builder, written against a Dialect and a Connection. A database contributes only
// its dialect table and how to open its connection.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "dialects/mig_interface.h"

namespace kelvoran {

// Letters, digits and "_", with at most one "." between a schema and a table name.
bool isValidTableName(std::string_view name);

class SqlBackend : public MigInterface {
 public:
  ~SqlBackend() override;

  void CreateMigrationTable() final;
  std::string GetLastMigrationNo() final;
  void Init(const Config& c) final;
  std::optional<StatementFailure> ProcessNow(const Migration& lm, const UpDown& mig,
                                             const std::string& updown) final;
  const std::set<std::string>& RecordedVersions() final;
  RunLockResult LockRun(int timeoutSeconds) final;
  bool TransactionalDDL() const final { return dialect_.transactionalDdl; }
  std::string OutsideTransactionReason(const Migration& lm, const UpDown& mig) const final;
  std::unique_ptr<RunTransaction> BeginRunTransaction() final;

  const Dialect& dialect() const { return dialect_; }
  // The open connection; only valid after Init.
  Connection& connection() { return *connection_; }
  const std::string& migrationTableName() const { return migrationTableName_; }

 protected:
  explicit SqlBackend(const Dialect& dialect) : dialect_(dialect) {}
  virtual OpenedConnection open(const Config& c) = 0;

 private:
  class OpenTransaction;
  class HeldRunLock;
  class SingleRunTransaction;

  // Each returns the failure of the statement it sent, nullopt when the database accepted it.
  std::optional<StatementFailure> execQuery(const std::string& statement);
  std::optional<StatementFailure> directSQL(const std::string& sql, bool statementByStatement);
  std::optional<StatementFailure> updateMigrationTable(const std::string& version,
                                                       const std::string& updown);
  void keepRecorded(const std::string& version, const std::string& updown);

  const Dialect& dialect_;
  Config config_;
  std::string migrationTableName_;
  std::unique_ptr<Connection> connection_;
  std::optional<std::set<std::string>> recorded_;  // read on first need
  bool inRunTransaction_ = false;
};

}  // namespace kelvoran
