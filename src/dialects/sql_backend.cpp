#include "dialects/sql_backend.h"

#include <cctype>

#include "base/console.h"
#include "dialects/sql_script.h"
#include "dialects/statement_builder.h"
#include "migration/version.h"

namespace kelvoran {
namespace {

bool isNamePart(std::string_view part) {
  if (part.empty()) return false;
  for (char ch : part) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0 && ch != '_') return false;
  }
  return true;
}

}  // namespace

bool isValidTableName(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return isNamePart(name);
  return isNamePart(name.substr(0, dot)) && isNamePart(name.substr(dot + 1));
}

SqlBackend::~SqlBackend() = default;

void SqlBackend::Init(const Config& c) {
  // The history table name is the one identifier taken from the settings into SQL.
  if (!isValidTableName(c.MigrationTableName)) {
    logFatal("invalid migration table name \"" + c.MigrationTableName +
             "\": use letters, digits and \"_\", with at most one \".\" after a schema name");
  }
  connection_.reset();
  recorded_.reset();
  config_ = c;
  migrationTableName_ = c.MigrationTableName;
  OpenedConnection opened = open(c);
  if (!opened.connection) logFatal(opened.error);
  connection_ = std::move(opened.connection);
}

void SqlBackend::CreateMigrationTable() {
  DbResult result =
      connection_->exec("CREATE TABLE " + migrationTableName_ + " (version VARCHAR(15))");
  if (!result.ok) logFatal(result.error);
  recorded_.emplace();
  logLine("Table Created Successfully.");
}

const std::set<std::string>& SqlBackend::RecordedVersions() {
  if (!recorded_) {
    DbResult result = connection_->query("SELECT version FROM " + migrationTableName_);
    if (!result.ok) {
      logLine(migrationTableName_ + " table doesn't exists");
      logFatal(result.error);
    }
    std::set<std::string> versions;
    for (const Row& row : result.rows) {
      if (!row.empty() && !row[0].empty()) versions.insert(row[0]);
    }
    recorded_ = std::move(versions);
  }
  return *recorded_;
}

std::string SqlBackend::GetLastMigrationNo() {
  const auto& versions = RecordedVersions();
  return versions.empty() ? std::string() : *versions.rbegin();
}

// Rolls back unless committed. A failed rollback says nothing: the failure that caused it is
// what gets reported, and a broken connection has rolled back already.
class SqlBackend::OpenTransaction {
 public:
  explicit OpenTransaction(Connection& connection) : connection_(connection) {}
  OpenTransaction(const OpenTransaction&) = delete;
  OpenTransaction& operator=(const OpenTransaction&) = delete;
  ~OpenTransaction() {
    if (open_ && connection_.inTransaction()) connection_.rollback();
  }

  DbResult begin() {
    DbResult result = connection_.begin();
    open_ = result.ok;
    return result;
  }
  // A failed COMMIT may leave the transaction open (SQLite), so the destructor still looks.
  DbResult commit() {
    DbResult result = connection_.commit();
    open_ = !result.ok;
    return result;
  }

 private:
  Connection& connection_;
  bool open_ = false;
};

class SqlBackend::HeldRunLock final : public RunLock {
 public:
  HeldRunLock(Connection& connection, std::string name)
      : connection_(connection), name_(std::move(name)) {}
  ~HeldRunLock() override { connection_.unlockRun(name_); }

 private:
  Connection& connection_;
  std::string name_;
};

class SqlBackend::SingleRunTransaction final : public RunTransaction {
 public:
  explicit SingleRunTransaction(SqlBackend& backend)
      : backend_(backend), transaction_(*backend.connection_) {}
  ~SingleRunTransaction() override {
    backend_.inRunTransaction_ = false;
    // Rolled back: the versions kept in memory since BEGIN are not in the database.
    if (!committed_) backend_.recorded_.reset();
  }

  DbResult begin() {
    DbResult result = transaction_.begin();
    backend_.inRunTransaction_ = result.ok;
    return result;
  }

  std::optional<StatementFailure> Commit() override;

 private:
  SqlBackend& backend_;
  OpenTransaction transaction_;
  bool committed_ = false;
};

namespace {

StatementFailure failureOf(const std::string& statement, const DbResult& result,
                           FailureEffect effect) {
  StatementFailure failure;
  failure.statement = result.failedStatement.empty() ? statement : result.failedStatement;
  failure.error = result.error;
  failure.sqlState = result.sqlState;
  failure.effect = effect;
  return failure;
}

// A COMMIT that lost the connection may or may not have reached the disk.
FailureEffect commitFailureEffect(const DbResult& result) {
  return result.connectionLost ? FailureEffect::Unknown : FailureEffect::RolledBack;
}

}  // namespace

std::optional<StatementFailure> SqlBackend::SingleRunTransaction::Commit() {
  DbResult result = transaction_.commit();
  backend_.inRunTransaction_ = false;
  if (!result.ok) return failureOf("COMMIT", result, commitFailureEffect(result));
  committed_ = true;
  return std::nullopt;
}

std::unique_ptr<RunTransaction> SqlBackend::BeginRunTransaction() {
  auto transaction = std::make_unique<SingleRunTransaction>(*this);
  DbResult begun = transaction->begin();
  if (!begun.ok) logFatal(begun.error);
  return transaction;
}

RunLockResult SqlBackend::LockRun(int timeoutSeconds) {
  const std::string name = config_.DbName + "." + migrationTableName_;
  const std::string seconds = std::to_string(timeoutSeconds) + " s";
  LockAttempt attempt = connection_->lockRun(name, 0);
  if (attempt.error.empty() && !attempt.obtained && timeoutSeconds > 0) {
    printStatus(Tag::Info, "Waiting up to " + seconds +
                               " for another run to release the migration lock on " +
                               migrationTableName_ + "...");
    flushOut();
    attempt = connection_->lockRun(name, timeoutSeconds);
  }
  if (!attempt.error.empty()) {
    return {nullptr,
            "could not take the migration lock on " + migrationTableName_ + ": " + attempt.error};
  }
  if (!attempt.obtained) {
    return {nullptr, "another run holds the migration lock on " + migrationTableName_ +
                         "; gave up after " + seconds + " (-lockTimeout sets how long to wait)"};
  }
  return {std::make_unique<HeldRunLock>(*connection_, name), {}};
}

std::string SqlBackend::OutsideTransactionReason(const Migration& lm, const UpDown& mig) const {
  if (!dialect_.transactionalDdl) return {};
  if (lm.NoTransaction == "true") return "the migration file sets \"noTransaction\": \"true\"";
  if (mig.Sql.empty()) return {};
  TransactionConflict conflict = findTransactionConflict(mig.Sql, dialect_.syntax);
  if (!conflict) return {};
  if (conflict.controlsTransaction) {
    return "its SQL manages its own transaction (" + conflict.statement + ")";
  }
  return std::string(dialect_.name) + " refuses " + conflict.statement + " inside a transaction";
}

std::optional<StatementFailure> SqlBackend::ProcessNow(const Migration& lm, const UpDown& mig,
                                                       const std::string& updown) {
  if (!isValidVersion(lm.ID)) logFatal("invalid migration version \"" + lm.ID + "\"");
  printLine("Executing ID :  " + lm.ID);
  // Every statement is built before the first is sent, so an unsupported type sends nothing.
  const std::vector<std::string> statements = ReturnQueries(dialect_, mig, config_);

  bool outside = false;
  if (!inRunTransaction_) {
    if (std::string reason = OutsideTransactionReason(lm, mig); !reason.empty()) {
      printStatus(Tag::Info, "Running outside a transaction: " + reason + ".");
      outside = true;
    }
  }
  const bool ownTransaction = dialect_.transactionalDdl && !inRunTransaction_ && !outside;
  const FailureEffect effect = ownTransaction || inRunTransaction_ ? FailureEffect::RolledBack
                                                                   : FailureEffect::PartlyApplied;
  OpenTransaction transaction(*connection_);
  if (ownTransaction) {
    DbResult begun = transaction.begin();
    if (!begun.ok) return failureOf("BEGIN", begun, FailureEffect::RolledBack);
  }

  std::optional<StatementFailure> failure;
  for (const std::string& statement : statements) {
    if ((failure = execQuery(statement))) break;
  }
  // PostgreSQL runs a text of several statements as one implicit transaction, which the
  // statements that need to be outside one refuse: there they go one at a time.
  if (!failure && !mig.Sql.empty()) {
    failure = directSQL(mig.Sql, outside && dialect_.syntax == SqlSyntax::Postgres);
  }
  if (!failure) failure = updateMigrationTable(lm.ID, updown);
  if (failure) {
    failure->effect = effect;
    return failure;
  }
  if (ownTransaction) {
    DbResult committed = transaction.commit();
    if (!committed.ok) return failureOf("COMMIT", committed, commitFailureEffect(committed));
  }
  keepRecorded(lm.ID, updown);
  return std::nullopt;
}

std::optional<StatementFailure> SqlBackend::execQuery(const std::string& statement) {
  printLine(std::string(dialect_.echoTag) + statement);
  flushOut();  // a long statement shows while it runs
  DbResult result = connection_->exec(statement);
  if (!result.ok) return failureOf(statement, result, FailureEffect::PartlyApplied);
  return std::nullopt;
}

std::optional<StatementFailure> SqlBackend::directSQL(const std::string& sql,
                                                      bool statementByStatement) {
  if (statementByStatement) {
    for (const SqlStatement& part : splitStatements(sql, dialect_.syntax)) {
      const std::string statement = sql.substr(part.begin, part.end - part.begin);
      printLine(std::string(dialect_.echoTag) + statement);
      flushOut();
      DbResult result = connection_->execScript(statement);
      if (!result.ok) return failureOf(statement, result, FailureEffect::PartlyApplied);
    }
    return std::nullopt;
  }
  printLine(std::string(dialect_.echoTag) + sql);
  flushOut();
  DbResult result = connection_->execScript(sql);
  if (!result.ok) return failureOf(sql, result, FailureEffect::PartlyApplied);
  return std::nullopt;
}

std::optional<StatementFailure> SqlBackend::updateMigrationTable(const std::string& version,
                                                                 const std::string& updown) {
  const std::string statement = updown == "up"
                                    ? "INSERT INTO " + migrationTableName_ + "(version) VALUES (" +
                                          std::string(dialect_.parameter) + ")"
                                    : "DELETE FROM " + migrationTableName_ +
                                          " WHERE version=" + std::string(dialect_.parameter);
  DbResult result = connection_->query(statement, {version});
  if (!result.ok) {
    logLine("not able to add version to the existing migration table");
    return failureOf(statement, result, FailureEffect::PartlyApplied);
  }
  return std::nullopt;
}

void SqlBackend::keepRecorded(const std::string& version, const std::string& updown) {
  if (!recorded_) return;
  if (updown == "up") {
    recorded_->insert(version);
  } else {
    recorded_->erase(version);
  }
}

}  // namespace kelvoran
