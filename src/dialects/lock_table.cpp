/*
 * Keeps one row, id 1, in a table named after the history table with "_lock" added: an owner with
 * its expiry, and a mark for the migration begun. The free functions write the SQL for PostgreSQL
 * or for MySQL and MariaDB, and make the table and its row. UnfinishedMark works on the mark's
 * columns: set() fills them, repairing a missing table, row or columns on the way, and clear()
 * empties them. read() keeps its answer in known_, which the other two bring up to date.
 */
#include "dialects/lock_table.h"

#include <unistd.h>

namespace kelvoran {
namespace {

bool isPostgres(const Dialect& dialect) { return dialect.lock == LockKind::AdvisoryLock; }

// Another session's write to the row won on certification, or holds its row lock.
bool isBusy(const DbResult& result) {
  return result.cause == FailureCause::LockBusy || result.cause == FailureCause::LockTimeout;
}

// Both servers name the column they do not know; a lock table made before marks were kept
// has none of the mark's columns.
bool lacksMarkColumns(const DbResult& result) {
  return !result.ok && result.error.find("in_progress") != std::string::npos;
}

// Counts the tries after the first: both loops below run from 0 to 5, so six updates at most.
constexpr int kAttempts = 5;

}  // namespace

std::string leaseTableName(const std::string& historyTable) { return historyTable + "_lock"; }

// clock_timestamp() moves on inside a transaction, where now() would stay at its start. DATETIME
// keeps no time zone, so the other branch writes UTC.
std::string lockTableNow(const Dialect& dialect) {
  return isPostgres(dialect) ? "clock_timestamp()" : "UTC_TIMESTAMP(6)";
}

std::string lockTableTimeType(const Dialect& dialect) {
  return isPostgres(dialect) ? "TIMESTAMPTZ" : "DATETIME(6)";
}

std::string lockTableTimeShown(const Dialect& dialect, const std::string& column) {
  return isPostgres(dialect) ? "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')"
                             : "DATE_FORMAT(" + column + ", '%Y-%m-%d %H:%i:%s')";
}

// A row already there is left as it is, so repeating this does not disturb its owner. A new row
// starts with an empty owner and the current time as its expiry.
DbResult insertLockRow(Connection& connection, const Dialect& dialect, const std::string& table) {
  const std::string values = " (id, owner, expires_at, renewed_at) VALUES (1, '', " +
                             lockTableNow(dialect) + ", " + lockTableNow(dialect) + ")";
  return connection.exec(isPostgres(dialect)
                             ? "INSERT INTO " + table + values + " ON CONFLICT (id) DO NOTHING"
                             : "INSERT IGNORE INTO " + table + values);
}

// The primary key makes the one row the unit Galera certifies (and strict clusters want one).
DbResult createLockTable(Connection& connection, const Dialect& dialect, const std::string& table) {
  const std::string time = lockTableTimeType(dialect);
  DbResult created =
      connection.exec("CREATE TABLE IF NOT EXISTS " + table +
                      " (id INT NOT NULL PRIMARY KEY, owner VARCHAR(160) NOT NULL, expires_at " +
                      time + " NOT NULL, renewed_at " + time +
                      " NULL, in_progress VARCHAR(15) NULL, in_progress_direction VARCHAR(4) NULL, "
                      "in_progress_owner VARCHAR(160) NULL, in_progress_since " +
                      time + " NULL)");
  if (!created.ok) return created;
  return insertLockRow(connection, dialect, table);
}

std::string thisProcess() {
  char host[64] = {};
  // One byte is held back, so a name cut at 63 characters still ends in a NUL. Process 4242 on
  // host db1 gives "db1:4242".
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + ":" + std::to_string(getpid());
}

UnfinishedMark::UnfinishedMark(Connection& connection, const Dialect& dialect,
                               const std::string& historyTable, const std::string& place)
    : connection_(connection),
      dialect_(dialect),
      table_(leaseTableName(historyTable)),
      sqlTable_(place + table_) {}

// known_ has two levels: empty outside means not read yet, empty inside means read and no mark
// found. A failed read leaves it alone, so the next call asks again.
Result<std::optional<UnfinishedMigration>> UnfinishedMark::read() {
  if (known_) return *known_;
  DbResult row = connection_.query(
      "SELECT in_progress, in_progress_direction, in_progress_owner, " +
      lockTableTimeShown(dialect_, "in_progress_since") + " FROM " + sqlTable_ + " WHERE id = 1");
  // A table or columns not there yet cannot hold a mark, so these failures count as none.
  if (!row.ok && row.cause != FailureCause::MissingTable && !lacksMarkColumns(row))
    return Error::logged("could not read " + table_ + ": " + row.error);
  std::optional<UnfinishedMigration> mark;
  if (row.ok && !row.rows.empty() && row.rows[0].size() >= 4 && !row.rows[0][0].empty()) {
    const Row& r = row.rows[0];
    mark = UnfinishedMigration{r[0], r[1] == "down" ? Direction::Down : Direction::Up, r[2], r[3]};
  }
  known_ = mark;
  return mark;
}

DbResult UnfinishedMark::addColumns() {
  // Set before the statement runs, so set() sends the ALTER at most once per object; columns still
  // missing after it end the loop with an error.
  columnsAdded_ = true;
  return connection_.exec("ALTER TABLE " + sqlTable_ +
                          " ADD COLUMN in_progress VARCHAR(15) NULL, ADD COLUMN "
                          "in_progress_direction VARCHAR(4) NULL, ADD COLUMN in_progress_owner "
                          "VARCHAR(160) NULL, ADD COLUMN in_progress_since " +
                          lockTableTimeType(dialect_) + " NULL");
}

// Updates first, repairs just what the answer shows to be missing, then tries again. Without a
// lock table, the first pass creates it with its row and the second writes the mark. Repairs use
// up the same six passes as busy answers.
Status UnfinishedMark::set(const std::string& version, Direction direction) {
  const std::string owner = thisProcess();
  bool rowAdded = false;
  DbResult marked;
  for (int attempt = 0; attempt <= kAttempts; ++attempt) {
    marked = connection_.query(
        "UPDATE " + sqlTable_ + " SET in_progress = " + parameterMarker(dialect_, 1) +
            ", in_progress_direction = " + parameterMarker(dialect_, 2) +
            ", in_progress_owner = " + parameterMarker(dialect_, 3) +
            ", in_progress_since = " + lockTableNow(dialect_) + " WHERE id = 1",
        {version, direction == Direction::Up ? "up" : "down", owner});
    if (marked.ok && (marked.affectedRows > 0 || rowAdded)) {
      known_ = UnfinishedMigration{version, direction, owner, {}};
      return {};
    }
    DbResult repaired;
    if (marked.ok) {
      rowAdded = true;  // no row: deleted by hand
      repaired = insertLockRow(connection_, dialect_, sqlTable_);
    } else if (marked.cause == FailureCause::MissingTable) {
      repaired = createLockTable(connection_, dialect_, sqlTable_);
    } else if (lacksMarkColumns(marked) && !columnsAdded_) {
      repaired = addColumns();
    } else if (!isBusy(marked)) {
      break;
    }
    // After a busy update, repaired still has its default state, ok, so the loop goes round again
    // without a pause.
    if (!repaired.ok && !isBusy(repaired)) {
      marked = repaired;
      break;
    }
  }
  return Error::logged("could not mark migration " + version + " as begun in " + table_ + ": " +
                       (marked.ok ? std::string("its row is missing") : marked.error) +
                       "; nothing of it was sent");
}

Status UnfinishedMark::clear(const std::string& version) {
  Result<std::optional<UnfinishedMigration>> mark = read();
  if (!mark) return std::move(mark).error();
  if (!*mark || (*mark)->version != version) return {};
  for (int attempt = 0;; ++attempt) {
    // The version in the WHERE clause spares a mark written for another migration since the read.
    // An update that matches no row still counts as cleared.
    DbResult cleared = connection_.query(
        "UPDATE " + sqlTable_ +
            " SET in_progress = NULL, in_progress_direction = NULL, in_progress_owner = NULL, "
            "in_progress_since = NULL WHERE id = 1 AND in_progress = " +
            parameterMarker(dialect_, 1),
        {version});
    if (cleared.ok) {
      known_ = std::optional<UnfinishedMigration>();
      return {};
    }
    if (!isBusy(cleared) || attempt == kAttempts) {
      return Error::logged("could not clear the mark of migration " + version + " in " + table_ +
                           ": " + cleared.error);
    }
  }
}

}  // namespace kelvoran
