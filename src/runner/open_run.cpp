/*
 * Opens the database in steps, each of which returns its own error at once: the settings are
 * checked before a backend is opened, and the run lock comes last because it is taken on that
 * backend.
 */
#include "runner/open_run.h"

#include "base/console.h"

namespace kelvoran {

Status databaseNamed(const DatabaseSettings& database) {
  const ConnectionSettings& connection = database.connection;
  // A missing user counts only for a database with a server; a missing database name fails either
  // way.
  if (!connection.database.empty() && (!connection.user.empty() || !database.row().hasServer))
    return {};
  return Error::statusLine(
      "Either Database Name or Username is not mentioned, or both are missed to mention.");
}

Result<std::unique_ptr<RunLock>> takeRunLock(const DatabaseSettings& database, MigInterface& db) {
  Result<std::unique_ptr<RunLock>> lock = db.LockRun(database.limits.lockTimeout);
  if (!lock) return Error::logged(statusLine(Tag::Error, lock.error().message));
  return lock;
}

Result<OpenedRun> openRun(const DatabaseSettings& database, DatabaseUse use) {
  if (Status named = databaseNamed(database); !named) return std::move(named).error();
  Result<std::unique_ptr<MigInterface>> db =
      setDB(database, use == DatabaseUse::Read ? Access::ReadOnly : Access::ReadWrite);
  if (!db) return std::move(db).error();
  OpenedRun opened{std::move(*db), nullptr};
  if (use == DatabaseUse::Locked) {
    Result<std::unique_ptr<RunLock>> lock = takeRunLock(database, *opened.db);
    // On this return the backend in opened is destroyed too, so the caller never gets one without
    // its lock.
    if (!lock) return std::move(lock).error();
    opened.lock = std::move(*lock);
  }
  return opened;
}

}  // namespace kelvoran
