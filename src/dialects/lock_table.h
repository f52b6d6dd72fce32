// The lock table beside a history table ("schema_migrations_lock"): one row that holds the
// lease of the run lock where a session lock cannot hold (cluster_lease.h), and the mark of a
// migration that runs outside a transaction while it runs. A run that dies in such a
// migration leaves the mark behind, and the next run refuses to guess what of it is in place.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "dialects/direction.h"

namespace kelvoran {

// The lock table of a history table: "schema_migrations" -> "schema_migrations_lock".
std::string leaseTableName(const std::string& historyTable);

// The server's clock, so the clocks of the machines running kelvoran do not matter.
std::string lockTableNow(const Dialect& dialect);
// The type of the table's times.
std::string lockTableTimeType(const Dialect& dialect);
// A time column as "2027-01-02 21:40:01" (UTC).
std::string lockTableTimeShown(const Dialect& dialect, const std::string& column);

// Makes the lock table and its one row when they are missing.
DbResult createLockTable(Connection& connection, const Dialect& dialect, const std::string& table);
// Adds its one row when it is missing (deleted by hand).
DbResult insertLockRow(Connection& connection, const Dialect& dialect, const std::string& table);

// "host:pid" of this process: who began a migration, for the message of the run after it.
std::string thisProcess();

// A migration that was begun outside a transaction and whose end was never recorded.
struct UnfinishedMigration {
  std::string version;
  Direction direction = Direction::Up;
  std::string owner;  // "host:pid" of the run that began it
  std::string since;  // when it began, "2027-01-02 21:40:01" UTC
};

// The mark in the lock table of the history table `historyTable`.
class UnfinishedMark {
 public:
  // `place`: the history table's, which the statements name (HistoryNames::place).
  UnfinishedMark(Connection& connection, const Dialect& dialect, const std::string& historyTable,
                 const std::string& place = {});

  // The mark, nullopt when there is none (also without a lock table, or in one made before
  // marks were kept). Read once, then kept in step with set and clear.
  Result<std::optional<UnfinishedMigration>> read();
  // Marks `version` begun in `direction` by this process, committed before the migration's
  // first statement; makes the lock table or adds the mark's columns when they are missing.
  Status set(const std::string& version, Direction direction);
  // Takes the mark away when it is of `version`.
  Status clear(const std::string& version);

 private:
  DbResult addColumns();

  Connection& connection_;
  const Dialect& dialect_;
  const std::string table_;                                  // as messages name it
  const std::string sqlTable_;                               // as statements name it
  std::optional<std::optional<UnfinishedMigration>> known_;  // once read
  bool columnsAdded_ = false;
};

}  // namespace kelvoran
