// What one migration sends, in the order it sends it: built once, so ProcessNow sends exactly
// the list that plan prints.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "dialects/database_settings.h"
#include "dialects/dialect.h"
#include "dialects/direction.h"
#include "dialects/sql_script.h"
#include "migration/migration.h"
#include "migration/version.h"

namespace kelvoran {

struct PlannedStatement {
  enum class Kind {
    Generated,   // built from the half's operations: echoed, one call each
    Script,      // the half's raw SQL, sent whole as one call: echoed
    ScriptPart,  // one statement of the raw SQL, sent on its own: echoed
    History,     // the history row and its checksum: values bound, not echoed
  };
  Kind kind = Kind::Generated;
  std::string text;                 // as sent; a History text carries parameter markers
  std::vector<std::string> params;  // History: the bound values, in order
  bool isRawSql() const { return kind == Kind::Script || kind == Kind::ScriptPart; }
};

enum class TransactionUse {
  Own,   // BEGIN before its first statement, COMMIT after its last
  Run,   // inside the single transaction of the run
  None,  // every statement commits on its own
};

struct MigrationStatements {
  TransactionUse transaction = TransactionUse::None;
  // Of None where schema changes could roll back: why this one may not (noTransaction, or a
  // statement of its SQL). Empty otherwise.
  std::string outsideReason;
  std::string checksum;          // of an up half: what is recorded next to the version
  bool sqlOnlyComments = false;  // its raw SQL holds no statement, so none of it is sent
  std::vector<PlannedStatement> statements;
};

// What the statements depend on besides the migration.
struct MigrationContext {
  bool inRunTransaction = false;
  // false: the side table of checksums is absent; up creates it first, down leaves it alone.
  bool checksumTableExists = true;
  // A repeatable's name is recorded in the side table already, so its key column holds names.
  bool checksumKeyHoldsNames = false;

  bool operator==(const MigrationContext&) const = default;
};

// Makes the side table; with ifAbsent, nothing when it is there.
std::string createChecksumTableStatement(const HistoryNames& history, bool ifAbsent);
// Records `checksum` for `version`, replacing a checksum it already has.
PlannedStatement recordChecksumStatement(const Dialect& dialect, const HistoryNames& history,
                                         const std::string& version, const std::string& checksum);

// The history statements of recording (Up) or removing (Down) `version`: the history row, then
// its checksum (none for an empty checksum; the side table made first when it is absent), or
// the removal of both.
std::vector<PlannedStatement> historyStatements(const Dialect& dialect, const HistoryNames& history,
                                                const std::string& version, Direction direction,
                                                const std::string& checksum,
                                                bool checksumTableExists);

// Widens the side table's key column to hold repeatables' names; "" where nothing needs it.
std::string widenChecksumKeyStatement(const Dialect& dialect, const HistoryNames& history);

// The history statements of applying the repeatable `name`: its checksum recorded under its
// name, the side table made first when it is absent and its key column widened for names when
// none is recorded yet. No history row: a repeatable has no version.
std::vector<PlannedStatement> repeatableHistoryStatements(const Dialect& dialect,
                                                          const HistoryNames& history,
                                                          const std::string& name,
                                                          const std::string& checksum,
                                                          const MigrationContext& context);

// Why the half runs outside a transaction where schema changes roll back; "" when it can run
// in one, and always "" without transactional DDL.
std::string outsideTransactionReason(const Dialect& dialect, const Migration& lm,
                                     const SqlScript& sql);

// Whether raw SQL holds nothing for the database to run: only spaces, comments and ";".
bool holdsNoStatement(const SqlScript& sql, SqlSyntax syntax);
// A half with no statement to send: no operation, and SQL that holds none. Running it changes
// nothing, so reverting such a down half would only drop the history row.
bool isEmptyHalf(const UpDown& half, SqlSyntax syntax);
// Whether reverting `migration` would leave its change in place: its down half is empty while
// its up half is not. A migration empty in both halves changed nothing, so its history row
// alone goes.
bool downLeavesChange(const Migration& migration, SqlSyntax syntax);

// The statements of the half `mig` of `lm` (whose raw SQL `sql` is) in `direction`: the
// generated ones, the raw SQL, then the history statements. Fails where ReturnQueries fails
// (an unsupported type), for raw SQL holding a NUL byte, and when the checksum cannot be
// computed.
Result<MigrationStatements> migrationStatements(const Dialect& dialect, const HistoryNames& history,
                                                const IndexAffixes& affixes, const Migration& lm,
                                                const UpDown& mig, Direction direction,
                                                const SqlScript& sql,
                                                const MigrationContext& context);

// The versions a squash replaces, its own among them; empty for any other migration. Its
// history statements record (or remove) every one of them.
VersionSet replacedVersions(const Migration& lm);

// How many statements the database receives for `planned`: a raw-SQL script counts as the
// statements it holds (one at the least), every other statement as one.
std::size_t statementCount(const MigrationStatements& planned, const SqlScript& sql,
                           SqlSyntax syntax);

// The statement with its bound values written in as SQL literals, for a reader or a script.
std::string withValues(const Dialect& dialect, const PlannedStatement& statement);

}  // namespace kelvoran
