#include "dialects/migration_statements.h"

#include "dialects/statement_builder.h"
#include "migration/checksum.h"

namespace kelvoran {

bool holdsNoStatement(const SqlScript& sql, SqlSyntax syntax) {
  // Text whose first visible byte cannot begin a comment or an empty statement holds a
  // statement: no need to split it for that.
  const std::size_t first = sql.text().find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return true;
  const char c = sql.text()[first];
  if (c != '-' && c != '/' && c != '#' && c != ';') return false;
  // MySQL runs the text of a /*! ... */ comment: that is no comment to skip.
  if (syntax == SqlSyntax::MySQL && sql.text().find("/*!") != std::string_view::npos) return false;
  return sql.statements(syntax).empty();
}

bool isEmptyHalf(const UpDown& half, SqlSyntax syntax) {
  return half.AddColumn.empty() && half.AddIndex.empty() && half.CreateTable.empty() &&
         half.DropColumn.empty() && half.DropIndex.empty() && half.DropTable.empty() &&
         half.RenameTable.empty() && holdsNoStatement(half.Sql, syntax);
}

bool downLeavesChange(const Migration& migration, SqlSyntax syntax) {
  return isEmptyHalf(migration.Down, syntax) && !isEmptyHalf(migration.Up, syntax);
}

std::string createChecksumTableStatement(const HistoryNames& history, bool ifAbsent) {
  return std::string("CREATE TABLE ") + (ifAbsent ? "IF NOT EXISTS " : "") +
         history.checksumTableSql() +
         " (version VARCHAR(15) PRIMARY KEY, checksum CHAR(64) NOT NULL, applied_at TIMESTAMP "
         "NOT NULL DEFAULT CURRENT_TIMESTAMP)";
}

PlannedStatement recordChecksumStatement(const Dialect& dialect, const HistoryNames& history,
                                         const std::string& version, const std::string& checksum) {
  std::string text = "INSERT INTO " + history.checksumTableSql() + " (version, checksum) VALUES (" +
                     parameterMarker(dialect, 1) + ", " + parameterMarker(dialect, 2) + ")";
  // A row left by a history edited by hand must not stop the run: the new checksum wins.
  text += dialect.upsertOnDuplicateKey
              ? " ON DUPLICATE KEY UPDATE checksum = VALUES(checksum), applied_at = "
                "CURRENT_TIMESTAMP"
              : " ON CONFLICT (version) DO UPDATE SET checksum = excluded.checksum, applied_at = "
                "CURRENT_TIMESTAMP";
  return {PlannedStatement::Kind::History, std::move(text), {version, checksum}};
}

std::vector<PlannedStatement> historyStatements(const Dialect& dialect, const HistoryNames& history,
                                                const std::string& version, Direction direction,
                                                const std::string& checksum,
                                                bool checksumTableExists) {
  using Kind = PlannedStatement::Kind;
  const std::string table = history.tableSql();
  const std::string marker = parameterMarker(dialect, 1);
  std::vector<PlannedStatement> out;
  if (direction == Direction::Up) {
    out.push_back(
        {Kind::History, "INSERT INTO " + table + "(version) VALUES (" + marker + ")", {version}});
    if (!checksum.empty()) {
      // A database whose history predates checksums gets their table with its first record.
      if (!checksumTableExists)
        out.push_back({Kind::History, createChecksumTableStatement(history, true), {}});
      out.push_back(recordChecksumStatement(dialect, history, version, checksum));
    }
  } else {
    out.push_back({Kind::History, "DELETE FROM " + table + " WHERE version=" + marker, {version}});
    if (checksumTableExists) {
      out.push_back({Kind::History,
                     "DELETE FROM " + history.checksumTableSql() + " WHERE version=" + marker,
                     {version}});
    }
  }
  return out;
}

std::string widenChecksumKeyStatement(const Dialect& dialect, const HistoryNames& history) {
  if (dialect.widenChecksumKey.empty()) return {};
  return "ALTER TABLE " + history.checksumTable() + " " + std::string(dialect.widenChecksumKey);
}

std::vector<PlannedStatement> repeatableHistoryStatements(const Dialect& dialect,
                                                          const HistoryNames& history,
                                                          const std::string& name,
                                                          const std::string& checksum,
                                                          const MigrationContext& context) {
  using Kind = PlannedStatement::Kind;
  std::vector<PlannedStatement> out;
  if (!context.checksumTableExists)
    out.push_back({Kind::History, createChecksumTableStatement(history, true), {}});
  // Tables made before repeatables declare VARCHAR(15), room for a version only; widened once,
  // with the first name, so a history without repeatables is never altered.
  if (std::string widen = widenChecksumKeyStatement(dialect, history);
      !context.checksumKeyHoldsNames && !widen.empty())
    out.push_back({Kind::History, std::move(widen), {}});
  out.push_back(recordChecksumStatement(dialect, history, name, checksum));
  return out;
}

std::string outsideTransactionReason(const Dialect& dialect, const Migration& lm,
                                     const SqlScript& sql) {
  // Tested first, so that noTransaction gives no reason on a database where schema changes cannot
  // roll back anyway.
  if (!dialect.transactionalDdl) return {};
  // Only the exact text "true" counts; "True" or "1" leaves the choice to the SQL below.
  if (lm.NoTransaction == "true") return "the migration file sets \"noTransaction\": \"true\"";
  if (sql.empty()) return {};
  TransactionConflict conflict = findTransactionConflict(sql, dialect.syntax);
  if (!conflict) return {};
  if (conflict.controlsTransaction) {
    return "its SQL manages its own transaction (" + conflict.statement + ")";
  }
  return std::string(dialect.name) + " refuses " + conflict.statement + " inside a transaction";
}

namespace {

// Where schema changes commit at once, a migration still gets a transaction when nothing it
// sends commits on its own: no generated statement (each is a schema change), and raw SQL of
// data changes only. noTransaction keeps it out of one there too.
bool runsInOwnTransaction(const Dialect& dialect, const Migration& lm, bool noGenerated, bool noSql,
                          const SqlScript& sql) {
  if (dialect.transactionalDdl) return true;
  if (!dialect.transactionalDml || lm.NoTransaction == "true" || !noGenerated) return false;
  return noSql || changesDataOnly(sql, dialect.syntax);
}

// LOAD DATA [LOW_PRIORITY | CONCURRENT] LOCAL INFILE ..., LOAD XML ... LOCAL INFILE ...
bool readsAClientFile(const std::vector<std::string>& words) {
  if (words.size() < 3 || words[0] != "LOAD" || (words[1] != "DATA" && words[1] != "XML"))
    return false;
  for (std::size_t i = 2; i < words.size() && i < 5; ++i) {
    if (words[i] == "LOCAL") return true;
    if (words[i] == "INFILE") return false;
  }
  return false;
}

}  // namespace

Result<MigrationStatements> migrationStatements(const Dialect& dialect, const HistoryNames& history,
                                                const IndexAffixes& affixes, const Migration& lm,
                                                const UpDown& mig, Direction direction,
                                                const SqlScript& sql,
                                                const MigrationContext& context) {
  using Kind = PlannedStatement::Kind;
  // Every client library reads the text up to its first NUL: what follows would be dropped.
  if (std::size_t nul = mig.Sql.find('\0'); nul != std::string::npos) {
    return Error::logged("the SQL of migration " + lm.ID + " holds a NUL byte (at byte " +
                         std::to_string(nul) +
                         "), where the database would stop reading it; nothing was sent");
  }
  // LOAD DATA LOCAL asks the client to send a file of its own, which kelvoran never does (the
  // client feature is off); after another statement of the same text a MariaDB connection is
  // left out of step by the request and waits for ever.
  if (dialect.syntax == SqlSyntax::MySQL && !sql.empty()) {
    for (const SqlStatement& part : sql.statements(dialect.syntax)) {
      if (readsAClientFile(part.words)) {
        return Error::logged("the SQL of migration " + lm.ID +
                             " loads a file from the client (LOAD ... LOCAL INFILE), which "
                             "kelvoran does not send: load it on the server (LOAD DATA INFILE "
                             "without LOCAL) or write its rows as INSERT statements; nothing of "
                             "it was sent");
      }
    }
  }
  Result<std::vector<std::string>> generated = ReturnQueries(dialect, mig, affixes);
  if (!generated) return std::move(generated).error();
  MigrationStatements planned;
  planned.sqlOnlyComments = !sql.empty() && holdsNoStatement(sql, dialect.syntax);
  if (context.inRunTransaction) {
    planned.transaction = TransactionUse::Run;
  } else {
    planned.outsideReason = outsideTransactionReason(dialect, lm, sql);
    planned.transaction = runsInOwnTransaction(dialect, lm, generated->empty(),
                                               sql.empty() || planned.sqlOnlyComments, sql) &&
                                  planned.outsideReason.empty()
                              ? TransactionUse::Own
                              : TransactionUse::None;
  }
  std::vector<PlannedStatement>& out = planned.statements;

  for (std::string& statement : *generated)
    out.push_back({Kind::Generated, std::move(statement), {}});
  if (!sql.empty() && !planned.sqlOnlyComments) {
    // Where a text of several statements is one implicit transaction, the statements that need
    // to be outside one refuse it: there they go one at a time.
    if (planned.transaction == TransactionUse::None && !planned.outsideReason.empty() &&
        dialect.scriptIsOneTransaction) {
      for (const SqlStatement& part : sql.statements(dialect.syntax))
        out.push_back({Kind::ScriptPart, std::string(sql.statementText(part)), {}});
    } else {
      out.push_back({Kind::Script, std::string(sql.text()), {}});
    }
  }

  if (direction == Direction::Up) {
    Result<std::string> checksum = migrationChecksum(lm);
    if (!checksum) return std::move(checksum).error();
    planned.checksum = std::move(*checksum);
  }
  if (lm.Repeatable == "true") {
    for (PlannedStatement& statement :
         repeatableHistoryStatements(dialect, history, lm.ID, planned.checksum, context))
      out.push_back(std::move(statement));
    return planned;
  }
  for (PlannedStatement& statement : historyStatements(
           dialect, history, lm.ID, direction, planned.checksum, context.checksumTableExists))
    out.push_back(std::move(statement));
  // A squash records every version it replaces, as a database that applied them holds them:
  // both kinds of database then have one history, which down and a later squash rely on.
  for (const std::string& version : replacedVersions(lm)) {
    if (version == lm.ID) continue;
    for (PlannedStatement& statement :
         historyStatements(dialect, history, version, direction, {}, context.checksumTableExists))
      out.push_back(std::move(statement));
  }
  return planned;
}

VersionSet replacedVersions(const Migration& lm) {
  VersionSet versions;
  for (const ReplacedFile& file : lm.Replaces) versions.insert(file.Version);
  return versions;
}

namespace {

// A quote inside the value is doubled, so it's becomes 'it''s' and the literal does not end early.
std::string sqlLiteral(const std::string& value) {
  std::string literal = "'";
  for (char c : value) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  return literal + "'";
}

}  // namespace

std::size_t statementCount(const MigrationStatements& planned, const SqlScript& sql,
                           SqlSyntax syntax) {
  std::size_t count = 0;
  for (const PlannedStatement& statement : planned.statements) {
    count += statement.kind == PlannedStatement::Kind::Script
                 ? std::max<std::size_t>(1, sql.statements(syntax).size())
                 : 1;
  }
  return count;
}

std::string withValues(const Dialect& dialect, const PlannedStatement& statement) {
  // Generated and raw SQL carry no parameters, so a "?" or "$" inside them is returned untouched.
  if (statement.params.empty()) return statement.text;
  // History texts are ours: the only "?" or "$" in them are the markers.
  std::string out;
  const std::string& text = statement.text;
  // Counts the "?" markers, which take the values by position; numbered markers carry their own
  // index. With values 7 and ab, "VALUES ($1, $2)" and "VALUES (?, ?)" both give "VALUES ('7',
  // 'ab')".
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool numbered = dialect.parameter.starts_with('$');
    if (numbered && text[i] == '$') {
      // All digits are taken, so "$12" is value 12 and not value 1 followed by a 2.
      std::size_t end = i + 1;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      const std::size_t n = std::stoul(text.substr(i + 1, end - i - 1));
      // Numbers start at 1 and the vector at 0; a number beyond the values is copied as it stands.
      out += n >= 1 && n <= statement.params.size() ? sqlLiteral(statement.params[n - 1])
                                                    : text.substr(i, end - i);
      i = end - 1;
    } else if (!numbered && text[i] == '?' && next < statement.params.size()) {
      out += sqlLiteral(statement.params[next++]);
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace kelvoran
