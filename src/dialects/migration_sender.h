// Sends the planned statements of one migration, echoing each as it goes, and says what became
// of the migration when the database refuses one. Without transactional DDL, and in the
// migration's own transaction, the statements go as one batch, which a driver that can sends
// in one round trip; what is printed, and what a failure reports, is the same as one at a time.
#pragma once

#include <optional>
#include <string>

#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"
#include "dialects/sql_script.h"

namespace kelvoran {

// A refused COMMIT: rolled back, or, when the connection broke or the time limit ended it while
// it waited, unknown.
StatementFailure commitFailure(const DbResult& result);

class MigrationSender {
 public:
  // `checksumTable` names the side table in the line of a failed history statement; `onCluster`
  // says a failure was met on a Galera node.
  MigrationSender(const Dialect& dialect, Connection& connection, std::string checksumTable,
                  bool onCluster)
      : dialect_(dialect),
        connection_(connection),
        checksumTable_(std::move(checksumTable)),
        onCluster_(onCluster) {}

  // Sends `planned`, whose raw SQL is `sql`; nullopt when the database accepted all of it.
  std::optional<StatementFailure> send(const MigrationStatements& planned, const SqlScript& sql);
  // One history statement on its own, not echoed (mark).
  std::optional<StatementFailure> sendHistory(const PlannedStatement& statement);

 private:
  std::optional<StatementFailure> withoutTransaction(const MigrationStatements& planned,
                                                     const SqlScript& sql);
  std::optional<StatementFailure> inOwnTransaction(const MigrationStatements& planned,
                                                   const SqlScript& sql);
  std::optional<StatementFailure> oneAtATime(const MigrationStatements& planned,
                                             const SqlScript& sql);
  std::optional<StatementFailure> sendOne(const PlannedStatement& statement, const SqlScript& sql);
  void echo(std::string_view statement) const;
  // The logger line of a refused history statement: which of the two tables it writes.
  void sayHistoryRefused(const PlannedStatement& statement) const;

  const Dialect& dialect_;
  Connection& connection_;
  const std::string checksumTable_;
  const bool onCluster_;
};

}  // namespace kelvoran
