// Runs migration halves in a scratch database the way up and down would run them, silently and
// without a history table. Where schema changes roll back, a step is run inside a transaction
// with savepoints, so a failed step goes back to the last mark instead of rebuilding the schema.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "dialects/sql_script.h"
#include "migration/migration.h"
#include "migration/migration_settings.h"

namespace kelvoran {

struct ScratchFailure {
  std::string statement;  // "" when nothing was sent (an unsupported type)
  std::string error;
  // The statement acts outside the scratch database (on the server, another database): it
  // was refused, and nothing of the half was sent.
  bool outside = false;
};

// "statement: error", or the error alone; "statement acts outside the database".
std::string describe(const ScratchFailure& failure);

class ScratchSession {
 public:
  // `otherDatabases`: the server's databases other than the scratch one, which no statement
  // may name.
  ScratchSession(const Dialect& dialect, const IndexAffixes& affixes, Connection& connection,
                 std::set<std::string> otherDatabases = {});
  ~ScratchSession();  // rolls back what is not committed: the scratch state does not matter then

  // Opens the transaction of the steps that follow (nothing where DDL commits on its own).
  Status begin();
  // Keeps what was done since begin().
  Status commit();
  // Runs the half: its built statements, then its raw SQL. A half that has to run outside a
  // transaction commits the one open before it, which drops the marks made in it. A half with
  // a statement that acts outside the scratch database is refused before anything is sent.
  std::optional<ScratchFailure> apply(const Migration& migration, const UpDown& half);

  // A point the state can go back to; false where the database cannot (DDL commits at once).
  // A half that runs outside the transaction drops the marks made before it.
  bool mark(const std::string& name);
  // Back to the mark; false when that is not possible (the state is then unknown).
  bool rollbackTo(const std::string& name);

 private:
  bool mustRunOutside(const Migration& migration, const SqlScript& sql) const;
  std::optional<ScratchFailure> refusal(const std::vector<std::string>& statements,
                                        const SqlScript& sql) const;

  const Dialect& dialect_;
  const IndexAffixes affixes_;
  Connection& connection_;
  bool open_ = false;            // a transaction of ours is open
  std::set<std::string> marks_;  // the marks of the open transaction that are still there
  std::set<std::string> otherDatabases_;
};

}  // namespace kelvoran
