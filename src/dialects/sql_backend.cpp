#include "dialects/sql_backend.h"

#include <algorithm>

#include "base/console.h"
#include "base/seconds.h"
#include "base/text.h"
#include "dialects/connect.h"
#include "dialects/history_rows.h"
#include "dialects/history_table.h"
#include "dialects/migration_statements.h"
#include "dialects/sql_script.h"
#include "dialects/statement_builder.h"
#include "migration/version.h"

namespace kelvoran {
namespace {

bool isNamePart(std::string_view part) {
  if (part.empty()) return false;
  for (char ch : part) {
    if (!isAsciiAlnum(ch) && ch != '_') return false;
  }
  return true;
}

}  // namespace

bool isValidTableName(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return isNamePart(name);
  return isNamePart(name.substr(0, dot)) && isNamePart(name.substr(dot + 1));
}

// PostgreSQL cuts a longer name short without a word, so "..._checksums" and the history table
// could meet in one name; MySQL refuses it, after the history table was made. Both are
// avoided by refusing the name before anything is sent.
std::string nameLimitProblem(const Dialect& dialect, const HistoryNames& history) {
  if (dialect.identifierLimit == 0) return {};
  const std::string& table = history.table;
  const std::size_t dot = table.find('.');
  const std::string schema = dot == std::string::npos ? std::string() : table.substr(0, dot);
  const std::string checksums = history.checksumTable();
  const std::string tablePart = dot == std::string::npos ? checksums : checksums.substr(dot + 1);
  const std::string limit = std::to_string(dialect.identifierLimit);
  if (schema.size() > dialect.identifierLimit) {
    return "migration table name \"" + table + "\" is too long: its schema name exceeds " +
           std::string(dialect.name) + "'s limit of " + limit + " bytes for a name";
  }
  if (tablePart.size() <= dialect.identifierLimit) return {};
  const std::size_t room = dialect.identifierLimit - (checksums.size() - table.size());
  return "migration table name \"" + table + "\" is too long: its checksum table \"" + checksums +
         "\" would exceed " + std::string(dialect.name) + "'s limit of " + limit +
         " bytes for a name (use at most " + std::to_string(room) +
         " bytes for the table name, -migTableName)";
}

Result<std::unique_ptr<MigInterface>> SqlBackend::open(const DatabaseSettings& database,
                                                       Access access) {
  const Dialect& dialect = database.row();
  OpenedConnection opened = connectDatabase(database, access);
  if (!opened) return std::move(opened).error();
  Result<ServerRole> role = probeServer(dialect, **opened);
  if (!role) return std::move(role).error();
  if (access == Access::ReadWrite) {
    if (std::string refusal = writeRefusal(dialect, *role); !refusal.empty()) {
      return Error::statusLine(refusal);
    }
  }
  return std::unique_ptr<MigInterface>(
      onConnection(database, std::move(*opened), std::move(*role)));
}

std::unique_ptr<SqlBackend> SqlBackend::onConnection(const DatabaseSettings& database,
                                                     std::unique_ptr<Connection> connection,
                                                     ServerRole role) {
  std::unique_ptr<SqlBackend> backend(new SqlBackend(database, std::move(connection)));
  backend->role_ = std::move(role);
  return backend;
}

SqlBackend::~SqlBackend() = default;

Status SqlBackend::CreateMigrationTable() {
  // The key keeps a version from being recorded twice; strict Galera clusters
  // (wsrep_mode=REQUIRED_PRIMARY_KEY) refuse tables without one.
  DbResult result = connection_->exec("CREATE TABLE " + migrationTableName() +
                                      " (version VARCHAR(15) NOT NULL PRIMARY KEY)");
  if (!result.ok) return Error::logged(result.error);
  recorded_.emplace();
  // A side table left by an earlier history of the same name is kept: its rows are replaced
  // as versions are recorded again.
  result = connection_->exec(createChecksumTableStatement(database_.history, true));
  if (!result.ok) return Error::logged(result.error);
  checksums_.emplace();
  logLine("Table Created Successfully.");
  return {};
}

namespace {

// A prefetched answer, or the query's now.
DbResult takeOrQuery(std::optional<DbResult>& prefetched, Connection& connection,
                     const std::string& query) {
  if (!prefetched) return connection.query(query);
  DbResult result = std::move(*prefetched);
  prefetched.reset();
  return result;
}

}  // namespace

void SqlBackend::PrefetchHistory() {
  if (!recorded_) {
    DbResult result = connection_->query(historyQuery(migrationTableName()));
    // A failure is reported by RecordedVersions, in the run's order of lines.
    if (result.ok) {
      keepVersions(std::move(*historyRows(result, migrationTableName())));
    } else {
      prefetchedVersions_ = std::move(result);
    }
  }
  // Prints nothing, whatever it finds.
  (void)Checksums();
}

void SqlBackend::keepVersions(HistoryRows rows) {
  recorded_ = std::move(rows.versions);
  duplicates_ = std::move(rows.repeated);
}

Result<const StoredChecksums*> SqlBackend::Checksums() {
  if (!checksums_) {
    // A failure means the table is absent (a history made before checksums were kept): no
    // portable error tells it from others, and those fail the history query as well.
    DbResult result =
        connection_->query("SELECT version, checksum FROM " + database_.history.checksumTable());
    StoredChecksums stored;
    stored.tableExists = result.ok;
    for (const Row& row : result.rows) {
      if (row.size() >= 2 && !row[0].empty()) stored.byVersion[row[0]] = row[1];
    }
    checksums_ = std::move(stored);
  }
  return &*checksums_;
}

Status SqlBackend::RecordChecksum(const std::string& version, const std::string& checksum) {
  Result<const StoredChecksums*> known = Checksums();
  if (!known) return std::move(known).error();
  if (!checksums_->tableExists) {
    DbResult created = connection_->exec(createChecksumTableStatement(database_.history, true));
    if (!created.ok) return Error::logged(created.error);
    checksums_->tableExists = true;
  }
  const PlannedStatement statement =
      recordChecksumStatement(dialect_, database_.history, version, checksum);
  DbResult result = connection_->query(statement.text, statement.params);
  if (!result.ok) {
    logLine("not able to record the checksum in " + database_.history.checksumTable());
    return Error::logged(result.error);
  }
  checksums_->byVersion[version] = checksum;
  return {};
}

Result<const VersionSet*> SqlBackend::RecordedVersions() {
  if (!recorded_) {
    Result<HistoryRows> rows = historyRows(
        takeOrQuery(prefetchedVersions_, *connection_, historyQuery(migrationTableName())),
        migrationTableName());
    if (!rows) return std::move(rows).error();
    keepVersions(std::move(*rows));
  }
  return &*recorded_;
}

Result<std::string> SqlBackend::GetLastMigrationNo() {
  Result<const VersionSet*> versions = RecordedVersions();
  if (!versions) return std::move(versions).error();
  return (*versions)->empty() ? std::string() : *(*versions)->rbegin();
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

// The heartbeat stops before the lease is given up, so no renewal follows the release.
class SqlBackend::HeldLease final : public RunLock {
 public:
  HeldLease(SqlBackend& backend, std::unique_ptr<ClusterLease> lease,
            std::unique_ptr<LeaseHeartbeat> heartbeat)
      : backend_(backend), lease_(std::move(lease)), heartbeat_(std::move(heartbeat)) {
    backend_.heartbeat_ = heartbeat_.get();
  }
  ~HeldLease() override {
    backend_.heartbeat_ = nullptr;
    heartbeat_.reset();
    lease_->release();
  }

 private:
  SqlBackend& backend_;
  std::unique_ptr<ClusterLease> lease_;
  std::unique_ptr<LeaseHeartbeat> heartbeat_;
};

class SqlBackend::SingleRunTransaction final : public RunTransaction {
 public:
  explicit SingleRunTransaction(SqlBackend& backend)
      : backend_(backend), transaction_(*backend.connection_) {}
  ~SingleRunTransaction() override {
    backend_.inRunTransaction_ = false;
    // Rolled back: the versions kept in memory since BEGIN are not in the database.
    if (!committed_) {
      backend_.recorded_.reset();
      backend_.checksums_.reset();
      backend_.prefetchedVersions_.reset();
    }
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

// The connection broke, or the node left its cluster: how the server ended the call is unknown.
bool lostTheServer(FailureCause cause) {
  return cause == FailureCause::ConnectionLost || cause == FailureCause::ClusterUnavailable;
}

StatementFailure failureOf(const std::string& statement, const DbResult& result,
                           FailureEffect effect) {
  StatementFailure failure;
  failure.statement = result.failedStatement.empty() ? statement : result.failedStatement;
  failure.error = result.error;
  failure.cause = result.cause;
  failure.effect = effect;
  return failure;
}

// A COMMIT that lost the connection, or was ended by -statementTimeout while it waited (for a
// synchronous standby, for Galera's certification), may or may not have reached the disk.
FailureEffect commitFailureEffect(const DbResult& result) {
  const bool unknown = result.cause == FailureCause::ConnectionLost ||
                       result.cause == FailureCause::StatementTimeout;
  return unknown ? FailureEffect::Unknown : FailureEffect::RolledBack;
}

}  // namespace

std::optional<StatementFailure> SqlBackend::SingleRunTransaction::Commit() {
  DbResult result = transaction_.commit();
  backend_.inRunTransaction_ = false;
  if (!result.ok) return failureOf("COMMIT", result, commitFailureEffect(result));
  committed_ = true;
  return std::nullopt;
}

Result<std::unique_ptr<RunTransaction>> SqlBackend::BeginRunTransaction() {
  // Read before BEGIN: a failed read inside the transaction would abort it on PostgreSQL.
  if (Result<const StoredChecksums*> known = Checksums(); !known) return std::move(known).error();
  auto transaction = std::make_unique<SingleRunTransaction>(*this);
  DbResult begun = transaction->begin();
  if (!begun.ok) return Error::logged(begun.error);
  return std::unique_ptr<RunTransaction>(std::move(transaction));
}

Result<std::unique_ptr<RunLock>> SqlBackend::LockRun(int timeoutSeconds) {
  const std::string& table = migrationTableName();
  // SQLite locks its one file; the servers' locks are keyed by the table the server resolves,
  // so every spelling of one table takes one lock. GET_LOCK holds on one node only, and behind
  // a pooler a session lock stays on a server connection the session may not get back, so a
  // Galera cluster and a pooled connection are locked by a lease row in a table beside the
  // history table instead, where every spelling of the history table meets too.
  // -lockMode chooses; a file has only its own lock.
  const bool sessionLockFails = role_.galera || connection_->pooled();
  const LockMode mode = database_.lockMode;
  const bool useLease = dialect_.hasServer &&
                        (mode == LockMode::Lease || (mode == LockMode::Auto && sessionLockFails));
  if (mode == LockMode::Advisory && sessionLockFails) {
    printStatus(Tag::Info,
                std::string("-lockMode=advisory: ") +
                    (role_.galera ? "on a Galera cluster the lock holds on this node only"
                                  : "behind a connection pooler the session lock may "
                                    "not hold") +
                    "; -lockMode=auto takes the lease there.");
  }
  std::unique_ptr<ClusterLease> lease;
  std::string name;
  if (useLease) {
    lease = std::make_unique<ClusterLease>(*connection_, dialect_, table);
  } else {
    Result<std::string> resolved = resolvedHistoryTable(dialect_, *connection_, table);
    if (!resolved) {
      return Error::logged("could not take the migration lock on " + table + ": " +
                           resolved.error().message);
    }
    name = std::move(*resolved);
  }
  const auto tryLock = [&](int waitSeconds) {
    return lease ? lease->take(waitSeconds, kLeaseSeconds)
                 : connection_->lockRun(name, waitSeconds);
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
    return std::unique_ptr<RunLock>(std::make_unique<HeldRunLock>(*connection_, std::move(name)));
  // The heartbeat renews the lease on a connection of its own while this one runs migrations.
  OpenedConnection beating =
      openSecond_ ? openSecond_() : connectDatabase(database_, Access::ReadWrite);
  if (!beating) {
    lease->release();
    return Error::logged(
        "could not open the connection that renews the migration lock's "
        "lease: " +
        beating.error().message);
  }
  auto heartbeat =
      std::make_unique<LeaseHeartbeat>(std::move(*beating), dialect_, table, lease->owner());
  auto held = std::make_unique<HeldLease>(*this, std::move(lease), std::move(heartbeat));
  // Causal reads: the history read next waits until this node has applied every write the
  // cluster committed before it, such as the last run's history rows through another node.
  if (role_.galera) {
    if (DbResult causal = connection_->exec("SET SESSION wsrep_sync_wait = 1"); !causal.ok) {
      return Error::logged("could not turn on causal reads (wsrep_sync_wait): " + causal.error);
    }
  }
  return std::unique_ptr<RunLock>(std::move(held));
}

Status SqlBackend::leaseStillHeld() {
  if (heartbeat_ == nullptr) return {};
  std::string failure = heartbeat_->failed();
  if (failure.empty()) return {};
  return Error::logged(failure +
                       "; stopping before the next migration (the lease's heartbeat "
                       "could not renew it)");
}

std::string SqlBackend::OutsideTransactionReason(const Migration& lm, const UpDown& mig) const {
  return outsideTransactionReason(dialect_, lm, mig.Sql);
}

namespace {

// The planned statements as batch statements, from batch index `first` on; `parts` keeps the
// script of each part sent on its own, and must not grow while the batch is used.
void appendBatch(std::vector<BatchStatement>& batch,
                 const std::vector<PlannedStatement>& statements, const SqlScript& sql,
                 std::vector<std::optional<SqlScript>>& parts) {
  using Kind = BatchStatement::Kind;
  const std::size_t first = batch.size();
  for (const PlannedStatement& statement : statements) {
    switch (statement.kind) {
      case PlannedStatement::Kind::Generated:
        batch.push_back(BatchStatement::of(Kind::Exec, statement.text));
        break;
      case PlannedStatement::Kind::Script:
        batch.push_back(BatchStatement::of(Kind::Script, {}, {}, &sql));
        break;
      case PlannedStatement::Kind::ScriptPart:
        batch.push_back(BatchStatement::of(Kind::Script, statement.text));
        break;
      case PlannedStatement::Kind::History:
        batch.push_back(statement.params.empty()
                            ? BatchStatement::of(Kind::Exec, statement.text)
                            : BatchStatement::of(Kind::Query, statement.text, statement.params));
        break;
    }
  }
  parts.assign(statements.size(), std::nullopt);
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (statements[i].kind == PlannedStatement::Kind::ScriptPart) {
      parts[i].emplace(statements[i].text);
      batch[first + i].script = &*parts[i];
    }
  }
}

// Without a transaction, a failing history statement after another one (the checksum row after
// the version row) leaves the first one written.
bool versionRowBefore(const std::vector<PlannedStatement>& statements, std::size_t failed) {
  if (failed >= statements.size() || statements[failed].kind != PlannedStatement::Kind::History)
    return false;
  for (std::size_t i = 0; i < failed; ++i) {
    if (statements[i].kind == PlannedStatement::Kind::History) return true;
  }
  return false;
}

// Raw SQL may leave a transaction open, which is then rolled back and reported. What is sent
// after it in one batch runs inside that transaction, so only the bound history rows may
// follow it there: a schema change would commit the transaction first.
bool batchableWithoutTransaction(const std::vector<PlannedStatement>& statements) {
  bool afterRawSql = false;
  for (const PlannedStatement& statement : statements) {
    if (statement.isRawSql()) {
      afterRawSql = true;
    } else if (afterRawSql &&
               (statement.kind != PlannedStatement::Kind::History || statement.params.empty())) {
      return false;
    }
  }
  return true;
}

// SQL that opens a transaction and never ends it would be rolled back unseen when the
// connection closes, its history row with it: it is rolled back now and reported.
StatementFailure transactionLeftOpen(Connection& connection, const SqlScript& sql) {
  connection.rollback();
  StatementFailure open;
  open.statement = std::string(sql.text());
  open.error = "its SQL leaves a transaction open (a BEGIN without its COMMIT)";
  open.effect = FailureEffect::LeftTransactionOpen;
  return open;
}

void sayWhenOnlyComments(const MigrationStatements& planned, const SqlScript& sql) {
  if (planned.sqlOnlyComments && sql.text().find_first_not_of(" \t\r\n") != std::string_view::npos)
    printStatus(Tag::Info, "Its SQL holds only comments: nothing of it is sent.");
}

}  // namespace

ProcessResult SqlBackend::ProcessNow(const Migration& lm, const UpDown& mig, Direction direction) {
  if (!isValidVersion(lm.ID)) return Error::logged("invalid migration version \"" + lm.ID + "\"");
  // Known before BEGIN: a failed read inside the transaction would abort it on PostgreSQL.
  if (!checksums_ && !inRunTransaction_) {
    if (Result<const StoredChecksums*> known = Checksums(); !known) return std::move(known).error();
  }
  printLine("Executing ID :  " + lm.ID);
  // Split at most once: for the transaction rules, the one-at-a-time sending and the driver.
  const SqlScript sql(mig.Sql);
  // Every statement is built before the first is sent, so an unsupported type sends nothing.
  Result<MigrationStatements> planned = migrationStatements(
      dialect_, database_.history, database_.indexAffixes, lm, mig, direction, sql,
      {.inRunTransaction = inRunTransaction_,
       .checksumTableExists = !checksums_ || checksums_->tableExists});
  if (!planned) return std::move(planned).error();
  const std::vector<PlannedStatement>& statements = planned->statements;
  if (Status held = leaseStillHeld(); !held) return held.error();

  if (planned->transaction == TransactionUse::None && !planned->outsideReason.empty())
    printStatus(Tag::Info, "Running outside a transaction: " + planned->outsideReason + ".");
  const bool ownTransaction = planned->transaction == TransactionUse::Own;
  if (ownTransaction) return inOwnTransaction(lm.ID, direction, *planned, sql);
  if (planned->transaction == TransactionUse::None && !dialect_.transactionalDdl &&
      batchableWithoutTransaction(statements))
    return withoutTransaction(lm.ID, direction, *planned, sql);
  const FailureEffect effect = planned->transaction == TransactionUse::None
                                   ? FailureEffect::PartlyApplied
                                   : FailureEffect::RolledBack;
  OpenTransaction transaction(*connection_);
  if (ownTransaction) {
    DbResult begun = transaction.begin();
    if (!begun.ok) return {failureOf("BEGIN", begun, FailureEffect::RolledBack)};
  }

  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (std::optional<StatementFailure> failure = send(statements[i], sql)) {
      failure->effect = lostTheServer(failure->cause) && effect == FailureEffect::PartlyApplied
                            ? FailureEffect::Interrupted
                            : effect;
      failure->wholeMigrationUnknown = failure->cause == FailureCause::ClusterUnavailable &&
                                       failure->effect == FailureEffect::Interrupted;
      failure->versionRowChanged =
          failure->effect == FailureEffect::PartlyApplied && versionRowBefore(statements, i);
      failure->onCluster = role_.galera;
      return failure;
    }
    // SQL that opens a transaction and never ends it would be rolled back unseen when the
    // connection closes, its history row with it.
    const bool rawSqlSent =
        statements[i].isRawSql() && (i + 1 == statements.size() || !statements[i + 1].isRawSql());
    if (rawSqlSent && planned->transaction == TransactionUse::None &&
        connection_->inTransaction()) {
      return {transactionLeftOpen(*connection_, sql)};
    }
  }
  sayWhenOnlyComments(*planned, sql);
  if (ownTransaction) {
    DbResult committed = transaction.commit();
    if (!committed.ok) return {failureOf("COMMIT", committed, commitFailureEffect(committed))};
  }
  keepRecorded(lm.ID, direction, planned->checksum);
  return std::optional<StatementFailure>();
}

// Without transactional DDL each statement commits on its own; they go as one batch, which a
// driver that can sends as one round trip. What is printed, and what a failure reports, is the
// same as one statement at a time.
ProcessResult SqlBackend::withoutTransaction(const std::string& version, Direction direction,
                                             const MigrationStatements& planned,
                                             const SqlScript& sql) {
  const std::vector<PlannedStatement>& statements = planned.statements;
  std::vector<BatchStatement> batch;
  batch.reserve(statements.size());
  std::vector<std::optional<SqlScript>> parts;
  appendBatch(batch, statements, sql, parts);
  std::size_t rawSqlEnd = 0;  // after the last raw SQL statement; 0 without one
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (statements[i].isRawSql()) rawSqlEnd = i + 1;
  }

  auto reached = [&](std::size_t i) {
    if (statements[i].kind == PlannedStatement::Kind::History) return;
    const std::string text = statements[i].kind == PlannedStatement::Kind::Script
                                 ? std::string(sql.text())
                                 : statements[i].text;
    printLine(std::string(dialect_.echoTag) + shown(text));
    flushOut();  // a long statement shows while it runs
  };
  BatchResult outcome = connection_->execBatch(batch, reached);
  // SQL that opens a transaction and never ends it would be rolled back unseen when the
  // connection closes, its history row with it. The history statements after it change no
  // transaction state, so the state now is the one the SQL left.
  if (rawSqlEnd > 0 && outcome.failed >= rawSqlEnd && connection_->inTransaction())
    return {transactionLeftOpen(*connection_, sql)};
  if (outcome.result.ok) {
    sayWhenOnlyComments(planned, sql);
    keepRecorded(version, direction, planned.checksum);
    return std::optional<StatementFailure>();
  }
  const PlannedStatement& statement = statements[outcome.failed];
  if (statement.kind == PlannedStatement::Kind::History) {
    logLine(statement.text.find(database_.history.checksumTable()) == std::string::npos
                ? "not able to add version to the existing migration table"
                : "not able to record the checksum in " + database_.history.checksumTable());
  }
  const std::string text =
      statement.kind == PlannedStatement::Kind::Script ? std::string(sql.text()) : statement.text;
  StatementFailure failure = failureOf(text, outcome.result, FailureEffect::PartlyApplied);
  failure.versionRowChanged = versionRowBefore(statements, outcome.failed);
  // Lost with later statements sent already: whether the server ran them, the history row
  // among them, is unknown. A node cut from its cluster may have answered OK for statements
  // that never reached the cluster (a history row no node kept): nothing of the migration's
  // answers can be relied on.
  if (lostTheServer(outcome.result.cause)) {
    failure.effect = FailureEffect::Interrupted;
    failure.laterSent = outcome.sentAhead;
    failure.wholeMigrationUnknown = outcome.result.cause == FailureCause::ClusterUnavailable;
    failure.versionRowChanged = false;
  }
  failure.generated = statement.kind == PlannedStatement::Kind::Generated;
  failure.onCluster = role_.galera;
  return {std::move(failure)};
}

// BEGIN, the planned statements and COMMIT as one batch: a driver that can sends them without
// waiting for each answer, one round trip for the migration. What is printed, and what a
// failure reports, is the same as one statement at a time.
ProcessResult SqlBackend::inOwnTransaction(const std::string& version, Direction direction,
                                           const MigrationStatements& planned,
                                           const SqlScript& sql) {
  using Kind = BatchStatement::Kind;
  const std::vector<PlannedStatement>& statements = planned.statements;
  std::vector<BatchStatement> batch;
  batch.reserve(statements.size() + 2);
  batch.push_back(BatchStatement::of(Kind::Begin));
  std::vector<std::optional<SqlScript>> parts;
  appendBatch(batch, statements, sql, parts);
  const std::size_t commitAt = batch.size();
  batch.push_back(BatchStatement::of(Kind::Commit));

  auto reached = [&](std::size_t i) {
    if (i == commitAt) {
      sayWhenOnlyComments(planned, sql);
      return;
    }
    if (i == 0 || statements[i - 1].kind == PlannedStatement::Kind::History) return;
    const std::string text = statements[i - 1].kind == PlannedStatement::Kind::Script
                                 ? std::string(sql.text())
                                 : statements[i - 1].text;
    printLine(std::string(dialect_.echoTag) + shown(text));
    flushOut();  // a long statement shows while it runs
  };
  BatchResult outcome = connection_->execBatch(batch, reached);
  if (outcome.result.ok) {
    keepRecorded(version, direction, planned.checksum);
    return std::optional<StatementFailure>();
  }
  // A failed statement leaves the transaction aborted; a failed COMMIT has ended it.
  if (connection_->inTransaction()) connection_->rollback();
  const std::size_t failed = outcome.failed;
  // Lost with the statements after it sent already, the COMMIT among them: unknown.
  if (failed == 0) {
    return {failureOf("BEGIN", outcome.result,
                      outcome.result.connectionLost() && outcome.sentAhead
                          ? FailureEffect::Unknown
                          : FailureEffect::RolledBack)};
  }
  if (failed == commitAt) {
    return {failureOf("COMMIT", outcome.result, commitFailureEffect(outcome.result))};
  }
  const PlannedStatement& statement = statements[failed - 1];
  if (statement.kind == PlannedStatement::Kind::History) {
    logLine(statement.text.find(database_.history.checksumTable()) == std::string::npos
                ? "not able to add version to the existing migration table"
                : "not able to record the checksum in " + database_.history.checksumTable());
  }
  // Lost with the COMMIT sent already: whether the server ran it is unknown.
  const FailureEffect effect = outcome.result.connectionLost() && outcome.sentAhead
                                   ? FailureEffect::Unknown
                                   : FailureEffect::RolledBack;
  const std::string text =
      statement.kind == PlannedStatement::Kind::Script ? std::string(sql.text()) : statement.text;
  StatementFailure failure = failureOf(text, outcome.result, effect);
  failure.generated = statement.kind == PlannedStatement::Kind::Generated;
  failure.onCluster = role_.galera;
  return {std::move(failure)};
}

std::optional<StatementFailure> SqlBackend::send(const PlannedStatement& statement,
                                                 const SqlScript& sql) {
  switch (statement.kind) {
    case PlannedStatement::Kind::Generated:
      return execQuery(statement.text);
    case PlannedStatement::Kind::Script:
      return directSQL(sql);
    case PlannedStatement::Kind::ScriptPart: {
      printLine(std::string(dialect_.echoTag) + shown(statement.text));
      flushOut();
      DbResult result = connection_->execScript(statement.text);
      if (!result.ok) return failureOf(statement.text, result, FailureEffect::PartlyApplied);
      return std::nullopt;
    }
    case PlannedStatement::Kind::History:
      return updateMigrationTable(statement);
  }
  return std::nullopt;
}

std::optional<StatementFailure> SqlBackend::execQuery(const std::string& statement) {
  printLine(std::string(dialect_.echoTag) + shown(statement));
  flushOut();  // a long statement shows while it runs
  DbResult result = connection_->exec(statement);
  if (!result.ok) {
    StatementFailure failure = failureOf(statement, result, FailureEffect::PartlyApplied);
    failure.generated = true;
    return failure;
  }
  return std::nullopt;
}

std::optional<StatementFailure> SqlBackend::directSQL(const SqlScript& sql) {
  const std::string text(sql.text());
  printLine(std::string(dialect_.echoTag) + shown(text));
  flushOut();
  DbResult result = connection_->execScript(sql);
  if (!result.ok) return failureOf(text, result, FailureEffect::PartlyApplied);
  return std::nullopt;
}

std::optional<StatementFailure> SqlBackend::updateMigrationTable(
    const PlannedStatement& statement) {
  DbResult result = statement.params.empty() ? connection_->exec(statement.text)
                                             : connection_->query(statement.text, statement.params);
  if (!result.ok) {
    logLine(statement.text.find(database_.history.checksumTable()) == std::string::npos
                ? "not able to add version to the existing migration table"
                : "not able to record the checksum in " + database_.history.checksumTable());
    return failureOf(statement.text, result, FailureEffect::PartlyApplied);
  }
  return std::nullopt;
}

ProcessResult SqlBackend::RecordOnly(const std::string& version, Direction direction,
                                     const std::string& checksum) {
  // A recorded row that is no version (another tool's, a hand edit) may still be taken out:
  // the statement binds it, and nothing else can remove it.
  const bool recordedText =
      direction == Direction::Down && recorded_ && recorded_->contains(version);
  if (!isValidVersion(version) && !recordedText)
    return Error::logged("invalid migration version \"" + version + "\"");
  if (Status held = leaseStillHeld(); !held) return held.error();
  if (!checksums_ && !inRunTransaction_) {
    if (Result<const StoredChecksums*> known = Checksums(); !known) return std::move(known).error();
  }
  const bool tableExists = !checksums_ || checksums_->tableExists;
  for (const PlannedStatement& statement :
       historyStatements(dialect_, database_.history, version, direction, checksum, tableExists)) {
    if (std::optional<StatementFailure> failure = updateMigrationTable(statement)) {
      failure->effect =
          inRunTransaction_ ? FailureEffect::RolledBack : FailureEffect::PartlyApplied;
      failure->onCluster = role_.galera;
      return {std::move(failure)};
    }
  }
  keepRecorded(version, direction, checksum);
  return std::optional<StatementFailure>();
}

void SqlBackend::keepRecorded(const std::string& version, Direction direction,
                              const std::string& checksum) {
  if (direction == Direction::Up) {
    if (recorded_) recorded_->insert(version);
    if (checksums_ && !checksum.empty()) {
      checksums_->tableExists = true;
      checksums_->byVersion[version] = checksum;
    }
  } else {
    if (recorded_) recorded_->erase(version);
    if (checksums_) checksums_->byVersion.erase(version);
  }
}

}  // namespace kelvoran
