#include "dialects/migration_sender.h"

#include <vector>

#include "base/console.h"

namespace kelvoran {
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

// A COMMIT that lost the connection, or was ended by the statement time limit while it waited
// (for a synchronous standby, for Galera's certification), may or may not have reached the
// disk.
FailureEffect commitFailureEffect(const DbResult& result) {
  const bool unknown = result.cause == FailureCause::ConnectionLost ||
                       result.cause == FailureCause::StatementTimeout;
  return unknown ? FailureEffect::Unknown : FailureEffect::RolledBack;
}

// The planned statements as batch statements; `parts` keeps the script of each part sent on
// its own, and must not grow while the batch is used.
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

std::optional<StatementFailure> MigrationSender::send(const MigrationStatements& planned,
                                                      const SqlScript& sql) {
  if (planned.transaction == TransactionUse::None && !planned.outsideReason.empty())
    printStatus(Tag::Info, "Running outside a transaction: " + planned.outsideReason + ".");
  if (planned.transaction == TransactionUse::Own) return inOwnTransaction(planned, sql);
  if (planned.transaction == TransactionUse::None && !dialect_.transactionalDdl &&
      batchableWithoutTransaction(planned.statements))
    return withoutTransaction(planned, sql);
  return oneAtATime(planned, sql);
}

// In the run's one transaction, or outside one where schema changes could roll back: each
// statement on its own, so raw SQL that opens a transaction is seen before what follows it.
std::optional<StatementFailure> MigrationSender::oneAtATime(const MigrationStatements& planned,
                                                            const SqlScript& sql) {
  const std::vector<PlannedStatement>& statements = planned.statements;
  const FailureEffect effect = planned.transaction == TransactionUse::None
                                   ? FailureEffect::PartlyApplied
                                   : FailureEffect::RolledBack;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (std::optional<StatementFailure> failure = sendOne(statements[i], sql)) {
      failure->effect = lostTheServer(failure->cause) && effect == FailureEffect::PartlyApplied
                            ? FailureEffect::Interrupted
                            : effect;
      failure->wholeMigrationUnknown = failure->cause == FailureCause::ClusterUnavailable &&
                                       failure->effect == FailureEffect::Interrupted;
      failure->versionRowChanged =
          failure->effect == FailureEffect::PartlyApplied && versionRowBefore(statements, i);
      failure->onCluster = onCluster_;
      return failure;
    }
    // SQL that opens a transaction and never ends it would be rolled back unseen when the
    // connection closes, its history row with it.
    const bool rawSqlSent =
        statements[i].isRawSql() && (i + 1 == statements.size() || !statements[i + 1].isRawSql());
    if (rawSqlSent && planned.transaction == TransactionUse::None && connection_.inTransaction()) {
      return transactionLeftOpen(connection_, sql);
    }
  }
  sayWhenOnlyComments(planned, sql);
  return std::nullopt;
}

// Without transactional DDL each statement commits on its own; they go as one batch.
std::optional<StatementFailure> MigrationSender::withoutTransaction(
    const MigrationStatements& planned, const SqlScript& sql) {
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
    echo(statements[i].kind == PlannedStatement::Kind::Script
             ? sql.text()
             : std::string_view(statements[i].text));
  };
  BatchResult outcome = connection_.execBatch(batch, reached);
  // SQL that opens a transaction and never ends it would be rolled back unseen when the
  // connection closes, its history row with it. The history statements after it change no
  // transaction state, so the state now is the one the SQL left.
  if (rawSqlEnd > 0 && outcome.failed >= rawSqlEnd && connection_.inTransaction())
    return transactionLeftOpen(connection_, sql);
  if (outcome.result.ok) {
    sayWhenOnlyComments(planned, sql);
    return std::nullopt;
  }
  const PlannedStatement& statement = statements[outcome.failed];
  if (statement.kind == PlannedStatement::Kind::History) sayHistoryRefused(statement);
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
  failure.onCluster = onCluster_;
  return failure;
}

// BEGIN, the planned statements and COMMIT as one batch: one round trip for the migration
// where the driver can.
std::optional<StatementFailure> MigrationSender::inOwnTransaction(
    const MigrationStatements& planned, const SqlScript& sql) {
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
    echo(statements[i - 1].kind == PlannedStatement::Kind::Script
             ? sql.text()
             : std::string_view(statements[i - 1].text));
  };
  BatchResult outcome = connection_.execBatch(batch, reached);
  if (outcome.result.ok) return std::nullopt;
  // A failed statement leaves the transaction aborted; a failed COMMIT has ended it.
  if (connection_.inTransaction()) connection_.rollback();
  const std::size_t failed = outcome.failed;
  // Lost with the statements after it sent already, the COMMIT among them: unknown.
  if (failed == 0) {
    return failureOf("BEGIN", outcome.result,
                     outcome.result.connectionLost() && outcome.sentAhead
                         ? FailureEffect::Unknown
                         : FailureEffect::RolledBack);
  }
  if (failed == commitAt) {
    return commitFailure(outcome.result);
  }
  const PlannedStatement& statement = statements[failed - 1];
  if (statement.kind == PlannedStatement::Kind::History) sayHistoryRefused(statement);
  // Lost with the COMMIT sent already: whether the server ran it is unknown.
  const FailureEffect effect = outcome.result.connectionLost() && outcome.sentAhead
                                   ? FailureEffect::Unknown
                                   : FailureEffect::RolledBack;
  const std::string text =
      statement.kind == PlannedStatement::Kind::Script ? std::string(sql.text()) : statement.text;
  StatementFailure failure = failureOf(text, outcome.result, effect);
  failure.laterSent = effect == FailureEffect::Unknown;
  failure.generated = statement.kind == PlannedStatement::Kind::Generated;
  failure.onCluster = onCluster_;
  return failure;
}

std::optional<StatementFailure> MigrationSender::sendOne(const PlannedStatement& statement,
                                                         const SqlScript& sql) {
  DbResult result;
  std::string text = statement.text;
  switch (statement.kind) {
    case PlannedStatement::Kind::Generated:
      echo(statement.text);
      result = connection_.exec(statement.text);
      break;
    case PlannedStatement::Kind::Script:
      text = std::string(sql.text());
      echo(text);
      result = connection_.execScript(sql);
      break;
    case PlannedStatement::Kind::ScriptPart:
      echo(statement.text);
      result = connection_.execScript(statement.text);
      break;
    case PlannedStatement::Kind::History:
      return sendHistory(statement);
  }
  if (result.ok) return std::nullopt;
  StatementFailure failure = failureOf(text, result, FailureEffect::PartlyApplied);
  failure.generated = statement.kind == PlannedStatement::Kind::Generated;
  return failure;
}

std::optional<StatementFailure> MigrationSender::sendHistory(const PlannedStatement& statement) {
  DbResult result = statement.params.empty() ? connection_.exec(statement.text)
                                             : connection_.query(statement.text, statement.params);
  if (result.ok) return std::nullopt;
  sayHistoryRefused(statement);
  return failureOf(statement.text, result, FailureEffect::PartlyApplied);
}

void MigrationSender::echo(std::string_view statement) const {
  printLine(std::string(dialect_.echoTag) + shown(statement));
  flushOut();  // a long statement shows while it runs
}

void MigrationSender::sayHistoryRefused(const PlannedStatement& statement) const {
  logLine(statement.text.find(checksumTable_) == std::string::npos
              ? "not able to add version to the existing migration table"
              : "not able to record the checksum in " + checksumTable_);
}

StatementFailure commitFailure(const DbResult& result) {
  return failureOf("COMMIT", result, commitFailureEffect(result));
}

}  // namespace kelvoran
