// Rules about raw SQL that reads well but fails or misleads when the run sends it: bytes a client
// library cuts, commands only an interactive client knows, session settings that outlive their
// statement, and what a transaction changes about a statement.
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "dialects/migration_statements.h"
#include "runner/check_findings.h"
#include "runner/check_tokens.h"

namespace kelvoran::check {
namespace {

// One context is built for each half, so the cached answer in inTransaction belongs to that half
// alone. Most members are references: the migration, the settings and the findings must outlive
// it, which holds while it stays a local of rawSqlRules.
struct RawContext {
  const Migration& migration;
  const UpDown& half;
  std::string_view halfName;
  const Dialect& dialect;
  const std::string& databaseName;  // the configured one
  FileFindings& out;
  std::optional<bool> inTransaction;  // read on first need

  std::string where(std::string_view statement) const {
    return std::string(halfName) + ": " + excerpt(statement);
  }
  // Whether the run sends this half inside a transaction, as the runner itself decides it.
  bool runsInTransaction() {
    if (!inTransaction) {
      // An empty reason means nothing forces the migration out of a transaction. The dialect's
      // flag comes first, so a database without transactional DDL answers false and the script is
      // not parsed for it.
      inTransaction = dialect.transactionalDdl &&
                      outsideTransactionReason(dialect, migration, SqlScript(half.Sql)).empty();
    }
    return *inTransaction;
  }
};

// The line of the script that holds `token`, for a message.
std::string_view lineOf(std::string_view sql, const SqlToken& token) {
  // The offset is a pointer difference, so the token's text must be a view into this very `sql`,
  // not into a copy. In "SELECT 1;\nDELIMITER //\n" the token is at 10, the line feed before it at
  // 9 and the one after at 22, which gives start 10 and the 12 bytes "DELIMITER //".
  const std::size_t at = static_cast<std::size_t>(token.text.data() - sql.data());
  const std::size_t begin = sql.rfind('\n', at);
  const std::size_t start = begin == std::string_view::npos ? 0 : begin + 1;
  const std::size_t end = sql.find('\n', at);
  return sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Whether only blanks stand between the start of its line and `token`.
bool firstOnLine(std::string_view sql, const SqlToken& token) {
  std::size_t at = static_cast<std::size_t>(token.text.data() - sql.data());
  while (at > 0 && (sql[at - 1] == ' ' || sql[at - 1] == '\t')) --at;
  // A lone carriage return ends a line here too, and offset 0 counts as a line start, so a command
  // on the script's first line is found.
  return at == 0 || sql[at - 1] == '\n' || sql[at - 1] == '\r';
}

void nulByteRule(RawContext& raw) {
  // The search is by character over the std::string's full length, so it does not stop at the NUL
  // as a C string function would. Only the first one is reported, by its offset from 0.
  const std::size_t nul = raw.half.Sql.find('\0');
  if (nul == std::string::npos) return;
  raw.out.add("nul-byte",
              std::string(raw.halfName) + ": the SQL holds a NUL byte at byte " +
                  std::to_string(nul) +
                  ": a client library would cut the text there, so the run refuses the migration",
              "remove the NUL byte (a file saved as UTF-16 holds one in every character)");
}

// DELIMITER (the mysql client's) and COPY ... FROM STDIN (psql's rows that follow it).
bool clientOnlyRule(RawContext& raw, std::string_view text, std::span<const SqlToken> tokens) {
  // Returns true once it has reported, and the caller then stops asking: a script with DELIMITER
  // lines has them in pairs, and one finding covers them. All tokens are looked at, not just the
  // first, because no ";" need end the line before: in "END //\nDELIMITER ;" the word stands in
  // the middle of a statement.
  if (raw.dialect.syntax == SqlSyntax::MySQL) {
    for (const SqlToken& token : tokens) {
      // The line test keeps a column or alias named delimiter in the middle of a line from being
      // taken for the command.
      if (token.kind != Kind::Word || !sameWord(token.text, "DELIMITER") ||
          !firstOnLine(raw.half.Sql, token))
        continue;
      raw.out.add("client-only-syntax",
                  raw.where(lineOf(raw.half.Sql, token)) +
                      " is a command of the mysql client, not SQL: the server refuses it",
                  "leave the DELIMITER lines out and end each statement with \";\": the run "
                  "sends a BEGIN ... END body whole");
      return true;
    }
  }
  if (raw.dialect.syntax == SqlSyntax::Postgres) {
    Tokens t(tokens, raw.dialect.syntax);
    if (!t.word("COPY")) return false;
    // `i + 1 < tokens.size()` keeps the pair in range and, unlike `size() - 1`, cannot wrap around
    // on an empty list. COPY t (a, b) FROM STDIN matches whatever stands between the words; COPY t
    // FROM 'file' does not.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (!sameWord(tokens[i].text, "FROM") || !sameWord(tokens[i + 1].text, "STDIN")) continue;
      raw.out.add("client-only-syntax",
                  raw.where(text) +
                      " reads its rows from psql, which sends the lines after it: the run has "
                      "no such rows, and sends them as SQL",
                  "INSERT the rows, or COPY from a file the server can read");
      return true;
    }
  }
  return false;
}

// USE (MySQL) and SET search_path (PostgreSQL) move the session: every name after them resolves
// elsewhere, for the rest of the migration.
void sessionRedirectRule(RawContext& raw, std::string_view text, std::span<const SqlToken> tokens) {
  Tokens t(tokens, raw.dialect.syntax);
  if (raw.dialect.syntax == SqlSyntax::MySQL && t.word("USE")) {
    const std::optional<TableName> database = t.name();
    if (!database) return;
    // USE of the database being migrated moves nothing, so it is passed over. With no configured
    // name there is nothing to compare with, and any USE is reported.
    if (!raw.databaseName.empty() && asciiLower(raw.databaseName) == database->parts.back()) return;
    raw.out.add(
        "session-redirect",
        raw.where(text) + " switches the connection to database " + database->shown +
            ": the statements after it run there, not in the database being migrated",
        "name the other database in each statement instead (" + database->shown + ".table)");
    return;
  }
  if (raw.dialect.syntax == SqlSyntax::Postgres && t.word("SET")) {
    // SESSION is optional, so the result is ignored. SET LOCAL search_path fails the next test
    // instead and is left alone, which is the form the advice below recommends.
    t.word("SESSION");
    if (!t.word("SEARCH_PATH")) return;
    raw.out.add("session-redirect",
                raw.where(text) +
                    " changes the schema that the names after it resolve to, for the rest of "
                    "the session, not only this migration",
                "qualify the names (schema.table), or SET LOCAL search_path, which ends with the "
                "migration's transaction");
  }
}

void concurrentlyIfNotExistsRule(RawContext& raw, std::string_view text,
                                 std::span<const SqlToken> tokens) {
  Tokens t(tokens, raw.dialect.syntax);
  if (raw.dialect.syntax != SqlSyntax::Postgres || !t.word("CREATE")) return;
  // The result is ignored because UNIQUE may be absent. The words after it must follow in exactly
  // this order, so a plain CREATE INDEX CONCURRENTLY goes unreported.
  t.word("UNIQUE");
  if (!t.words({"INDEX", "CONCURRENTLY", "IF", "NOT", "EXISTS"})) return;
  const std::optional<TableName> index = t.name();
  const std::string name = index ? index->shown : std::string("the index");
  raw.out.add("concurrently-if-not-exists",
              raw.where(text) +
                  " skips an index of that name that a failed build left INVALID: a rerun "
                  "succeeds without a usable index",
              "DROP INDEX CONCURRENTLY IF EXISTS " + name +
                  " first, then CREATE INDEX CONCURRENTLY without IF NOT EXISTS");
}

// ALTER TYPE name ADD VALUE [IF NOT EXISTS] 'value': the literal of the value, or "".
std::string_view addedEnumValue(std::span<const SqlToken> tokens, SqlSyntax syntax) {
  // The result is a view of the token's text, not a copy, so it lasts only as long as the script.
  // Only the literal straight after VALUE counts: in ADD VALUE 'b' AFTER 'a' the answer is the one
  // for b, and the neighbour is not taken for a new value.
  Tokens t(tokens, syntax);
  if (!t.words({"ALTER", "TYPE"}) || !t.name() || !t.words({"ADD", "VALUE"})) return {};
  t.words({"IF", "NOT", "EXISTS"});
  const std::span<const SqlToken> rest = t.rest();
  if (rest.empty() || rest.front().kind != Kind::Literal) return {};
  return rest.front().text;
}

void pragmaForeignKeysRule(RawContext& raw, std::string_view text,
                           std::span<const SqlToken> tokens) {
  Tokens t(tokens, raw.dialect.syntax);
  if (raw.dialect.syntax != SqlSyntax::SQLite || !t.word("PRAGMA")) return;
  const std::optional<TableName> pragma = t.name();  // [schema.]foreign_keys
  if (!pragma || pragma->parts.back() != "foreign_keys" || t.done()) return;
  if (!raw.runsInTransaction()) return;
  raw.out.add("pragma-foreign-keys-in-transaction",
              raw.where(text) +
                  " does nothing inside the transaction the migration runs in: SQLite changes "
                  "foreign key enforcement only outside one",
              "\"noTransaction\": \"true\" for this migration, so the PRAGMA takes effect");
}

}  // namespace

// The statements must come from splitting this same half.Sql, since their offsets and tokens are
// used against it. Each statement passes through the rules in script order, which lets the enum
// rule know what was added before.
void rawSqlRules(const Migration& migration, const UpDown& half, std::string_view halfName,
                 std::span<const TokenizedStatement> statements, const DatabaseSettings& database,
                 FileFindings& out) {
  const Dialect& dialect = database.row();
  RawContext raw{migration, half,        halfName, dialect, database.connection.database,
                 out,       std::nullopt};
  nulByteRule(raw);
  bool clientOnly = false;
  struct AddedValue {
    std::string_view literal;
    std::string_view statement;
  };
  std::vector<AddedValue> added;
  for (const TokenizedStatement& read : statements) {
    // `begin` and `end` are byte offsets with `end` exclusive. The text is a view, so keeping it
    // in `added` for a later message costs no copy and stays valid while half.Sql is unchanged.
    const std::string_view text = std::string_view(half.Sql).substr(
        read.statement.begin, read.statement.end - read.statement.begin);
    const std::span<const SqlToken> tokens = read.tokens;
    if (tokens.empty()) continue;
    if (!clientOnly) clientOnly = clientOnlyRule(raw, text, tokens);
    sessionRedirectRule(raw, text, tokens);
    concurrentlyIfNotExistsRule(raw, text, tokens);
    pragmaForeignKeysRule(raw, text, tokens);
    if (dialect.syntax != SqlSyntax::Postgres) continue;
    // A value ALTER TYPE ... ADD VALUE adds cannot be used before its transaction commits.
    for (auto value = added.begin(); value != added.end();) {
      // Literals are compared exactly as written, letter case included, as enum labels are in
      // PostgreSQL.
      const bool used = std::any_of(tokens.begin(), tokens.end(), [&](const SqlToken& token) {
        return token.kind == Kind::Literal && token.text == value->literal;
      });
      // The transaction question comes last, so it is worked out only for a script that really
      // uses an added value.
      if (!used || !raw.runsInTransaction()) {
        ++value;
        continue;
      }
      out.add("enum-value-in-transaction",
              raw.where(text) + " uses the value " + std::string(value->literal) + " that " +
                  excerpt(value->statement) +
                  " adds in the same transaction: PostgreSQL refuses it until that commits",
              "add the value in a migration of its own, and use it in the next");
      // Each added value is reported at its first use only. After ADD VALUE 'ok' and two INSERTs
      // of 'ok', the first INSERT gets the finding and the second gets none. erase returns the
      // next element, which is why the loop header has no increment.
      value = added.erase(value);
    }
    // Recorded after the search above, so the statement that adds a value is not counted as using
    // it.
    if (std::string_view value = addedEnumValue(tokens, dialect.syntax); !value.empty())
      added.push_back({value, text});
  }
}

}  // namespace kelvoran::check
