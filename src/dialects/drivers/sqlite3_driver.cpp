// The SQLite driver module: the settings' database is the file, created when missing unless the
// connection is read-only.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "dialects/driver.h"
#include "dialects/sql_script.h"

namespace kelvoran {
namespace {

// Another process writing the same file makes us wait briefly instead of failing at once.
constexpr int kBusyTimeoutMs = 5000;

// What the last error on `db` means for the layers above. SQLite gives a missing or existing
// table no code of its own, only its words.
FailureCause lastCause(sqlite3* db) {
  switch (sqlite3_errcode(db)) {
    case SQLITE_INTERRUPT:  // the progress handler found the statement past its time
      return FailureCause::StatementTimeout;
    case SQLITE_BUSY:  // another connection kept the file locked for all of the busy timeout
      return FailureCause::LockTimeout;
    case SQLITE_READONLY:
      return FailureCause::ReadOnly;
    default:
      break;
  }
  const std::string_view message = sqlite3_errmsg(db);
  if (message.starts_with("no such table")) return FailureCause::MissingTable;
  if (message.find(" already exists") != std::string_view::npos) return FailureCause::AlreadyExists;
  return FailureCause::Other;
}

// The last error on `db`, its message and its cause.
DbResult lastError(sqlite3* db) { return DbResult::failure(sqlite3_errmsg(db), lastCause(db)); }

class SQLite3Connection final : public Connection {
 public:
  SQLite3Connection(sqlite3* db, const ConnectionSettings& settings)
      : db_(db),
        statementLimit_(std::chrono::seconds(settings.statementTimeout)),
        busyMs_(settings.tableLockTimeout > 0 ? settings.tableLockTimeout * 1000 : kBusyTimeoutMs) {
    sqlite3_busy_timeout(db_, busyMs_);
    // Looked at every few thousand virtual machine steps: a statement past its time is
    // interrupted and fails with "interrupted".
    if (settings.statementTimeout > 0) {
      sqlite3_progress_handler(
          db_, 4000,
          [](void* self) -> int {
            auto* connection = static_cast<SQLite3Connection*>(self);
            return std::chrono::steady_clock::now() > connection->deadline_ ? 1 : 0;
          },
          this);
    }
  }
  ~SQLite3Connection() override {
    sqlite3_close_v2(db_);
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  DbResult exec(const std::string& sql) override { return query(sql, {}); }

  // One statement after the other, as sqlite3_exec would, but knowing which one failed.
  DbResult execScript(const SqlScript& sql) override {
    // Given a length that does not take in the terminating NUL, sqlite3_prepare_v2 copies the
    // whole rest of the text on every call: quadratic in the number of statements. So it gets
    // a terminated text, copied once here when the script is a view into a larger one.
    std::string copy;
    std::string_view text = sql.text();
    if (!sql.nulTerminated()) {
      copy.assign(text);
      text = copy;
    }
    if (text.size() >= static_cast<std::size_t>(INT_MAX)) {
      return DbResult::failure("the SQL text is larger than SQLite takes in one call");
    }
    const char* const start = text.data();
    const char* const end = start + text.size();
    const char* rest = start;
    while (rest < end) {
      startStatement();
      sqlite3_stmt* statement = nullptr;
      const char* next = nullptr;
      const auto failed = [&] {
        return failure(
            sql.statementFrom(SqlSyntax::SQLite, static_cast<std::size_t>(rest - start)));
      };
      if (sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest) + 1, &statement, &next) !=
          SQLITE_OK) {
        return failed();
      }
      if (statement == nullptr) break;  // only comments and spaces were left
      int status;
      while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      }
      if (status != SQLITE_DONE) {
        DbResult error = failed();
        sqlite3_finalize(statement);
        return error;
      }
      sqlite3_finalize(statement);
      rest = next;
    }
    return {};
  }

  bool inTransaction() override { return sqlite3_get_autocommit(db_) == 0; }

  // BEGIN EXCLUSIVE takes the write lock; with the locking mode switched to EXCLUSIVE inside
  // that transaction, its COMMIT keeps the lock for as long as the connection is open: every
  // migration still commits on its own, and no other connection reads or writes meanwhile.
  // (Switched before, a waiting connection would keep the read lock of each failed try, and
  // waiters would block each other.) In WAL mode some steps of the attempt meet a busy file
  // without calling the busy handler, so the whole attempt is retried until the deadline.
  Result<bool> lockRun(const std::string&, int waitSeconds) override {
    startStatement(std::chrono::seconds(waitSeconds));
    if (walMode()) return lockBesideTheFile(waitSeconds);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    std::chrono::milliseconds pause(5);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      sqlite3_busy_timeout(db_, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 250)));
      Result<bool> attempt = takeExclusiveLock();
      sqlite3_busy_timeout(db_, busyMs_);
      if (!attempt || *attempt || Clock::now() + pause >= deadline) return attempt;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
  }

  // Back to normal locking, which lets the lock go at the next access of the file.
  void unlockRun(const std::string&) override {
    if (lockFd_ >= 0) {
      ::close(lockFd_);
      lockFd_ = -1;
      return;
    }
    sqlite3_exec(db_, "PRAGMA locking_mode=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }

  DbResult query(const std::string& sql, const std::vector<std::string>& params) override {
    sqlite3_stmt* statement = nullptr;
    if (DbResult prepared = prepareOne(sql, statement); !prepared.ok) return prepared;
    if (statement == nullptr) return {};  // only comments and spaces
    startStatement();
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].data(),
                        static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    }
    DbResult result;
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      Row row;
      int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row.emplace_back(
            text != nullptr
                ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)))
                : std::string());
      }
      result.rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    if (status != SQLITE_DONE) return lastError(db_);
    return result;
  }

 private:
  // The run lock's wait is -lockTimeout's alone, not cut short by the statement limit.
  void startStatement(std::chrono::steady_clock::duration atLeast = {}) {
    deadline_ = std::chrono::steady_clock::now() + std::max(statementLimit_, atLeast);
  }

  // Asked without waiting: a file held in rollback-journal mode by another run is busy, and a
  // WAL-mode file never is for a reader.
  bool walMode() {
    if (!wal_) {
      sqlite3_busy_timeout(db_, 0);
      DbResult mode = query("PRAGMA journal_mode", {});
      sqlite3_busy_timeout(db_, busyMs_);
      if (!mode.ok) return false;
      wal_ = !mode.rows.empty() && !mode.rows[0].empty() && mode.rows[0][0] == "wal";
    }
    return *wal_;
  }

  // In WAL mode the exclusive locking mode is not taken while other connections have the file
  // open, so two runs could each think they hold it. There runs meet at a lock file beside the
  // database instead (its own file: closing any descriptor of the database would drop SQLite's
  // own locks on it); other connections keep reading and writing as WAL lets them.
  Result<bool> lockBesideTheFile(int waitSeconds) {
    const char* database = sqlite3_db_filename(db_, "main");
    if (database == nullptr || *database == '\0') return true;  // in memory: nobody else
    const std::string path = std::string(database) + "-kelvoran-lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Error::logged("open " + path + ": " + std::strerror(errno));
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    std::chrono::milliseconds pause(5);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const std::string error = "flock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return Error::logged(error);
      }
      if (Clock::now() + pause >= deadline) {
        ::close(fd);
        return false;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    lockFd_ = fd;
    return true;
  }

  // False while another connection holds the file; every step can find it busy.
  Result<bool> takeExclusiveLock() {
    int status = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    if (status == SQLITE_BUSY) return false;
    if (status != SQLITE_OK) return Error::logged(sqlite3_errmsg(db_));
    status = sqlite3_exec(db_, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    if (status == SQLITE_OK) status = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // In WAL mode the exclusive lock is taken at the next access: take it now.
    if (status == SQLITE_OK) {
      status = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (status == SQLITE_OK) return true;
    std::string error = sqlite3_errmsg(db_);
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA locking_mode=NORMAL", nullptr, nullptr, nullptr);
    if (status == SQLITE_BUSY) return false;
    return Error::logged(std::move(error));
  }

  // Exactly one statement, as the other databases take it in one call: anything but spaces and
  // comments after the first is refused before the first runs.
  DbResult prepareOne(const std::string& sql, sqlite3_stmt*& statement) const {
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, &rest) !=
        SQLITE_OK) {
      return lastError(db_);
    }
    const char* const end = sql.data() + sql.size();
    sqlite3_stmt* second = nullptr;
    const bool more = sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &second,
                                         nullptr) != SQLITE_OK ||
                      second != nullptr;
    sqlite3_finalize(second);
    if (more) {
      sqlite3_finalize(statement);
      statement = nullptr;
      return DbResult::failure("more than one statement where one is expected");
    }
    return {};
  }

  DbResult failure(std::string_view statement) const {
    DbResult error = lastError(db_);
    error.failedStatement = std::string(statement);
    return error;
  }

  sqlite3* db_;
  std::chrono::steady_clock::duration statementLimit_;
  int busyMs_;
  std::chrono::steady_clock::time_point deadline_;
  int lockFd_ = -1;  // the lock file beside a WAL-mode database, while held
  std::optional<bool> wal_;
};

}  // namespace
}  // namespace kelvoran

KELVORAN_DRIVER_EXPORT void kelvoranOpenConnection(const kelvoran::ConnectionSettings& s,
                                                   const kelvoran::DriverHost&,
                                                   kelvoran::OpenAttempt& attempt) {
  using namespace kelvoran;
  if (s.database.empty()) {
    attempt.opened = Error::logged("no SQLite database file given (-d)");
    return;
  }
  // Read-only never creates the file: a mistyped name is reported, not made into a database.
  const int flags = s.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  int status = sqlite3_open_v2(s.database.c_str(), &db, flags, nullptr);
  if (status != SQLITE_OK) {
    std::string error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status);
    sqlite3_close_v2(db);
    if (s.readOnly && ::access(s.database.c_str(), F_OK) != 0) error = "no such file";
    attempt.opened = Error::logged(std::move(error));
    return;
  }
  attempt.opened = std::unique_ptr<Connection>(std::make_unique<SQLite3Connection>(db, s));
}
