/*
 * Runs migration halves on a scratch connection and returns a half's first failure to the caller.
 * begin() opens a transaction where the dialect can roll back DDL, and open_ then decides what the
 * other calls do: without it commit() has nothing to do, and mark() and rollbackTo() answer false.
 * apply() builds the statements, checks them and then sends them, leaving the transaction for a
 * half that cannot run inside one and opening a new one after it.
 */
#include "runner/scratch_session.h"

#include "dialects/migration_statements.h"
#include "dialects/outside_statements.h"
#include "dialects/sql_script.h"
#include "dialects/statement_builder.h"

namespace kelvoran {

std::string describe(const ScratchFailure& failure) {
  if (failure.outside) return failure.statement + " acts outside the database";
  return failure.statement.empty() ? failure.error : failure.statement + ": " + failure.error;
}

ScratchSession::ScratchSession(const Dialect& dialect, const IndexAffixes& affixes,
                               Connection& connection, std::set<std::string> otherDatabases)
    : dialect_(dialect),
      affixes_(affixes),
      connection_(connection),
      otherDatabases_(std::move(otherDatabases)) {}

ScratchSession::~ScratchSession() {
  // open_ is this class's own record; the connection is asked as well, so that no ROLLBACK is sent
  // for a transaction that has already ended.
  if (open_ && connection_.inTransaction()) connection_.rollback();
}

Status ScratchSession::begin() {
  if (!dialect_.transactionalDdl) return {};
  DbResult begun = connection_.begin();
  if (!begun.ok) return Error::logged("scratch database: BEGIN: " + begun.error);
  open_ = true;
  marks_.clear();
  return {};
}

Status ScratchSession::commit() {
  if (!open_) return {};
  open_ = false;
  marks_.clear();
  DbResult committed = connection_.commit();
  if (!committed.ok) return Error::logged("scratch database: COMMIT: " + committed.error);
  return {};
}

bool ScratchSession::mustRunOutside(const Migration& migration, const SqlScript& sql) const {
  if (migration.NoTransaction == "true") return true;
  return !sql.empty() && findTransactionConflict(sql, dialect_.syntax);
}

std::optional<ScratchFailure> ScratchSession::refusal(const std::vector<std::string>& statements,
                                                      const SqlScript& sql) const {
  for (const std::string& statement : statements) {
    std::string outside = findOutsideStatement(statement, dialect_.syntax, otherDatabases_);
    if (!outside.empty()) return ScratchFailure{std::move(outside), "", true};
  }
  std::string outside = findOutsideStatement(sql.text(), dialect_.syntax, otherDatabases_);
  if (!outside.empty()) return ScratchFailure{std::move(outside), "", true};
  return std::nullopt;
}

std::optional<ScratchFailure> ScratchSession::apply(const Migration& migration,
                                                    const UpDown& half) {
  Result<std::vector<std::string>> built = ReturnQueries(dialect_, half, affixes_);
  if (!built) return ScratchFailure{"", built.error().message};
  const std::vector<std::string>& statements = *built;
  const SqlScript sql(half.Sql);
  if (auto refused = refusal(statements, sql)) return refused;
  // False as well when no transaction is open: the half then runs outside one anyway, with nothing
  // to commit or reopen.
  const bool outside = open_ && mustRunOutside(migration, sql);
  if (outside) {
    DbResult committed = connection_.commit();
    open_ = false;
    marks_.clear();
    if (!committed.ok) return ScratchFailure{"COMMIT", committed.error};
  }

  std::optional<ScratchFailure> failure;
  for (const std::string& statement : statements) {
    DbResult result = connection_.exec(statement);
    if (!result.ok) {
      failure = ScratchFailure{statement, result.error};
      break;
    }
  }
  // SQL of blanks and comments alone is not sent, as the run does not send it: MariaDB refuses
  // a text without a statement ("Query was empty").
  if (!failure && !holdsNoStatement(sql, dialect_.syntax)) {
    // Sent whole, such a script would itself be one transaction, which a statement that must run
    // outside one does not accept, so each statement goes alone.
    if (outside && dialect_.scriptIsOneTransaction) {
      for (const SqlStatement& part : sql.statements(dialect_.syntax)) {
        const std::string statement(sql.statementText(part));
        DbResult result = connection_.execScript(statement);
        if (!result.ok) {
          failure = ScratchFailure{statement, result.error};
          break;
        }
      }
    } else if (DbResult result = connection_.execScript(sql); !result.ok) {
      failure = ScratchFailure{
          result.failedStatement.empty() ? std::string(sql.text()) : result.failedStatement,
          result.error};
    }
  }

  // Reopened after a failure too, so that the next half finds a transaction; the half's own
  // failure is kept over one of BEGIN. The marks stay dropped, so rollbackTo() answers false for
  // those made before.
  if (outside) {
    DbResult begun = connection_.begin();
    open_ = begun.ok;
    if (!failure && !begun.ok) failure = ScratchFailure{"BEGIN", begun.error};
  }
  return failure;
}

// The name goes into the SQL as it is, so it must be a plain identifier.
bool ScratchSession::mark(const std::string& name) {
  if (!open_ || !connection_.exec("SAVEPOINT " + name).ok) return false;
  marks_.insert(name);
  return true;
}

bool ScratchSession::rollbackTo(const std::string& name) {
  // A savepoint outlives the rollback to it, so the mark stays listed and can be used again.
  if (!open_ || !marks_.contains(name)) return false;
  return connection_.exec("ROLLBACK TO SAVEPOINT " + name).ok;
}

}  // namespace kelvoran
