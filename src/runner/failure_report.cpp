/*
 * Turns one refused statement into the lines a person needs to decide what to do next. The
 * failure's effect selects a sentence about what is left in the database and its history, and the
 * subject, the failing statement and the database's error are printed around it. A hint may
 * follow; each hint depends on a different cause, so one failure gets at most one. A transaction
 * left open by the migration's own SQL is the exception: it prints a single line and returns
 * early. Nothing here touches the database, so the text is only as right as the fields of the
 * failure passed in.
 */
#include "runner/failure_report.h"

#include "base/console.h"
#include "base/text.h"

namespace kelvoran {
namespace {

// A generated index is named from its columns, and PostgreSQL and SQLite keep index names per
// schema: idx_email of one table refuses idx_email of another.
std::string indexNameHint(const Dialect& dialect, const StatementFailure& failure) {
  // The advice is about the options that shape generated names, so SQL written by hand gets none.
  // Where an index is dropped on its table, its name belongs to that table and cannot clash with
  // one elsewhere.
  if (!failure.generated || dialect.dropIndexOnTable) return {};
  const std::string& statement = failure.statement;
  // A match on text in upper case: "CREATE UNIQUE INDEX idx_email ON users" starts with "CREATE "
  // and contains " INDEX ", so it passes, while "DROP INDEX idx_email" stops at the first test.
  if (!statement.starts_with("CREATE ") || statement.find(" INDEX ") == std::string::npos)
    return {};
  if (failure.cause != FailureCause::AlreadyExists) return {};
  return "An index of that name exists already: " + std::string(dialect.name) +
         " keeps index names per schema, not per table. Choose another name with -indexPrefix "
         "or -indexSuffix, or create the index with raw SQL (add sql).";
}

}  // namespace

std::string_view effectWord(FailureEffect effect) {
  switch (effect) {
    case FailureEffect::RolledBack:
      return "rolled back";
    case FailureEffect::PartlyApplied:
      return "partly applied";
    case FailureEffect::Unknown:
      return "unknown";
    case FailureEffect::Interrupted:
      return "interrupted";
    case FailureEffect::LeftTransactionOpen:
      return "transaction left open";
  }
  // Reached only by a value that is none of the enumerators above. With no default label, a
  // compiler can warn when an enumerator is added without its word.
  return "unknown";
}

namespace {

// The limits of -statementTimeout and -tableLockTimeout, named where a statement hit one.
void timeoutHint(const ConnectionSettings& limits, const StatementFailure& failure) {
  // A limit of 0 gets no hint: the option was not set to a limit, so it cannot be what stopped the
  // statement.
  if (failure.cause == FailureCause::StatementTimeout && limits.statementTimeout > 0) {
    logLine("the statement ran longer than -statementTimeout=" +
            std::to_string(limits.statementTimeout) + " s allows");
  } else if (failure.cause == FailureCause::LockTimeout && limits.tableLockTimeout > 0) {
    logLine("the statement waited longer than -tableLockTimeout=" +
            std::to_string(limits.tableLockTimeout) + " s for a table lock another session holds");
  }
}

}  // namespace

void reportFailure(const DatabaseSettings& database, const std::string& subject,
                   const StatementFailure& failure, std::size_t runSize) {
  // Holds the rest of a sentence that begins with the subject; the full stop is added when it is
  // printed, so the branches leave both out.
  std::string effect;
  switch (failure.effect) {
    case FailureEffect::RolledBack:
      // A runSize above 0 means the migrations shared one transaction, so the rollback also took
      // those that had succeeded before the failure.
      effect = runSize > 0 ? "failed; the whole run was rolled back: none of its " +
                                 counted(runSize, "migration") + " is applied or recorded"
                           : "failed and was rolled back: nothing of it is applied and the "
                             "history is unchanged";
      break;
    case FailureEffect::PartlyApplied: {
      // Where DDL is transactional, a partial result means the migration ran without a
      // transaction; elsewhere the database commits schema changes by itself. versionRowChanged
      // marks a failure between the two history writes.
      const Dialect& dialect = database.row();
      effect = "failed; " +
               (dialect.transactionalDdl
                    ? std::string("it ran outside a transaction")
                    : std::string(dialect.name) + " commits each schema change at once") +
               ", so it may be partly applied: what the statements before the failing one did "
               "stays" +
               (failure.versionRowChanged
                    ? ", its version row in the history among them, but not its checksum row"
                    : ", and the history is unchanged");
      break;
    }
    case FailureEffect::Unknown:
      // Lost before its COMMIT was answered: the transaction holds it all, history rows too.
      if (failure.laterSent) {
        effect =
            "lost the connection during its transaction, its COMMIT sent already: the "
            "database applied and recorded all of it or none of it, and kelvoran status "
            "shows which";
        break;
      }
      effect = std::string(failure.cause == FailureCause::ConnectionLost
                               ? "lost the connection while committing"
                               : "was stopped while committing") +
               ": the database may or may not have applied and recorded " +
               std::string(runSize > 0 ? "the run" : "it") +
               "; check with kelvoran status, and settle the history with kelvoran mark";
      break;
    case FailureEffect::Interrupted:
      // Tested first because it puts even the answered statements in doubt, while the text below
      // relies on those before the failing one having stayed.
      if (failure.wholeMigrationUnknown) {
        effect =
            "lost the cluster during its statements (the node left the primary component): "
            "none of what the node answered for it can be relied on, its history rows "
            "included, and any of its statements may or may not have been applied on the "
            "cluster. See what is in place with kelvoran status through a node of the primary "
            "component and the schema, then record it with kelvoran mark applied VERSION (or "
            "mark pending VERSION) to match, or undo it by hand";
        break;
      }
      // laterSent decides what can be said of the history: if more was sent after the failing
      // statement, the history row may be in too; if not, it is unchanged.
      effect =
          std::string(failure.leaseLost
                          ? "was cancelled during a statement, as the run lost its lock"
                          : "lost the connection during a statement") +
          ": what the statements before it did stays, and the statement itself may have been "
          "applied" +
          std::string(failure.onCluster ? " on the whole cluster" : "") +
          (failure.laterSent ? "; so may the statements sent after it, its history row among them"
                             : "; the history is unchanged") +
          ". See what is in place with kelvoran status and the "
          "schema, then record it with kelvoran mark applied VERSION once it is "
          "complete, or undo it by hand";
      break;
    case FailureEffect::LeftTransactionOpen:
      logLine(statusLine(Tag::Error, shown(subject, Stream::Err) +
                                         " failed: " + shown(failure.error, Stream::Err) +
                                         ". That transaction was rolled back and the history "
                                         "is unchanged; end the transaction in its SQL."));
      return;
  }
  logLine(statusLine(Tag::Error, shown(subject, Stream::Err) + " " + effect + "."));
  logLine("failed statement: " + shown(failure.statement, Stream::Err));
  logLine(shown(failure.error, Stream::Err));
  timeoutHint(database.connection, failure);
  if (const std::string hint = indexNameHint(database.row(), failure); !hint.empty()) logLine(hint);
  // The way out depends on runSize: a shared transaction can be broken up into batches, but a
  // migration on its own has to be split itself.
  if (failure.cause == FailureCause::LockTableFull) {
    logLine(
        "PostgreSQL ran out of room in its lock table: the transaction holds more locks than "
        "max_locks_per_transaction allows. Raise max_locks_per_transaction on the server, " +
        std::string(runSize > 0 ? "or run without -singleTransaction, or apply the "
                                  "migrations in smaller batches (up VERSION...)"
                                : "or split the migration"));
  }
}

}  // namespace kelvoran
