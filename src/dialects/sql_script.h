// Reading a migration's raw SQL without running it: where its statements begin and end, and
// which of them cannot run inside the transaction a migration normally gets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

// How a database quotes and comments, as far as finding statement boundaries needs.
enum class SqlSyntax { MySQL, Postgres, SQLite };

struct SqlStatement {
  std::size_t begin = 0;  // byte offsets in the script: first token up to the end of the last
  std::size_t end = 0;
  std::vector<std::string> words;  // its bare words upper-cased; quoted names, literals left out
};

// The statements of a script, split at the semicolons that end a statement: not those inside
// string literals, quoted names, comments, PostgreSQL dollar quotes, or the BEGIN ... END body
// of a CREATE FUNCTION, PROCEDURE or TRIGGER. Empty statements are left out.
std::vector<SqlStatement> splitStatements(std::string_view sql, SqlSyntax syntax);

// The statement of `sql` that holds byte `offset` (the first one when `offset` lies before it),
// without its ";"; "" for a script without statements.
std::string_view statementAt(std::string_view sql, SqlSyntax syntax, std::size_t offset);

// One token of a script, for readers that need its names and literals as well as its words.
struct SqlToken {
  enum class Kind {
    Word,        // a bare word: keyword or unquoted name
    QuotedName,  // "name", `name`, [name]
    Literal,     // a string (also dollar-quoted or with a prefix such as E'...') or a number
    Semicolon,
    Open,    // (
    Close,   // )
    Symbol,  // any other character: "." "," "=" ...
  };
  Kind kind = Kind::Symbol;
  std::string_view text;  // as written, quotes included
};

// Every token of `sql` in order, read as splitStatements reads it; comments and whitespace are
// left out. The texts point into `sql`.
std::vector<SqlToken> tokenizeSql(std::string_view sql, SqlSyntax syntax);

// splitStatements and tokenizeSql of each statement in one pass over the text, for readers that
// need both: each statement with its tokens (those tokenizeSql gives for its text). The tokens
// hold the words, so the statements' `words` are left empty.
struct TokenizedStatement {
  SqlStatement statement;
  std::vector<SqlToken> tokens;
};
std::vector<TokenizedStatement> splitTokenized(std::string_view sql, SqlSyntax syntax);

// A raw SQL text split into its statements on first need and kept, so the backend and the
// driver that sends it share one split instead of each tokenising it again.
class SqlScript {
 public:
  SqlScript(std::string_view text) : text_(text) {}  // NOLINT: implicit, the text as sent
  SqlScript(const std::string& text) : text_(text), terminated_(true) {}  // NOLINT
  SqlScript(const char* text) : text_(text), terminated_(true) {}         // NOLINT

  std::string_view text() const { return text_; }
  // Whether a NUL byte follows the text, as a std::string or C string has one.
  bool nulTerminated() const { return terminated_; }
  bool empty() const { return text_.empty(); }
  const std::vector<SqlStatement>& statements(SqlSyntax syntax) const;
  std::string_view statementText(const SqlStatement& statement) const {
    return text_.substr(statement.begin, statement.end - statement.begin);
  }
  // The first statement that ends after byte `offset` (the last one when none does), without
  // its ";"; "" for a script without statements.
  std::string_view statementFrom(SqlSyntax syntax, std::size_t offset) const;

 private:
  std::string_view text_;  // the caller keeps the text alive while the script is used
  bool terminated_ = false;
  mutable std::optional<std::vector<SqlStatement>> statements_;
  mutable SqlSyntax splitFor_ = SqlSyntax::MySQL;
};

// A statement that keeps a migration out of a transaction: one the database refuses inside a
// transaction block (CREATE INDEX CONCURRENTLY, VACUUM, ...), or one that begins or ends a
// transaction itself (the script manages its own).
struct TransactionConflict {
  std::string statement;  // its leading words, e.g. "CREATE INDEX CONCURRENTLY"; "" for none
  bool controlsTransaction = false;
  explicit operator bool() const { return !statement.empty(); }
};

// The first such statement of `sql`. MySQL has no rules: it never runs a migration in a
// transaction.
TransactionConflict findTransactionConflict(const SqlScript& sql, SqlSyntax syntax);

// Whether every statement of `sql` only reads or changes rows, so that MySQL runs it inside a
// transaction without committing that first: INSERT, UPDATE, DELETE, REPLACE, SELECT, DO, WITH
// and SET of a variable. Anything else (a schema change, CALL, LOAD DATA, PREPARE, a
// statement that begins, ends or alters a transaction, an executable comment) may commit, so
// it is not.
bool changesDataOnly(const SqlScript& sql, SqlSyntax syntax);

}  // namespace kelvoran
