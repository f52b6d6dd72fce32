#include "dialects/sql_script.h"

#include <algorithm>
#include <initializer_list>

#include "base/text.h"

namespace kelvoran {
namespace {

struct Token {
  enum Kind { Word, Semicolon, Open, Close, Other } kind = Other;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// ASCII classes, not the locale's: SQL keywords and the bytes the servers treat as letters
// do not change with the user's locale, and these are what every byte of a script goes through.
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
constexpr bool isWordStart(char c) {
  return isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
constexpr bool isWordPart(char c) { return isWordStart(c) || isAsciiDigit(c) || c == '$'; }

// One token at a time; whitespace and comments are skipped, every literal and quoted name is
// one Other token, so nothing inside them is ever taken for a keyword or a semicolon.
class Scanner {
 public:
  Scanner(std::string_view sql, SqlSyntax syntax) : sql_(sql), syntax_(syntax) {}

  bool next(Token& token) {
    skipSpaceAndComments();
    if (pos_ >= sql_.size()) return false;
    token.begin = pos_;
    token.kind = scan();
    token.end = pos_;
    return true;
  }

 private:
  bool at(std::string_view text) const { return sql_.substr(pos_, text.size()) == text; }

  bool atLineComment() const {
    if (at("#")) return syntax_ == SqlSyntax::MySQL;
    if (!at("--")) return false;
    // MySQL wants whitespace after "--": "1--1" is arithmetic there.
    return syntax_ != SqlSyntax::MySQL || pos_ + 2 >= sql_.size() || isSpace(sql_[pos_ + 2]);
  }

  void skipSpaceAndComments() {
    for (;;) {
      while (pos_ < sql_.size() && isSpace(sql_[pos_])) ++pos_;
      if (atLineComment()) {
        std::size_t end = sql_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? sql_.size() : end + 1;
      } else if (at("/*")) {
        skipBlockComment();
      } else {
        return;
      }
    }
  }

  // PostgreSQL nests block comments; the others end at the first "*/".
  void skipBlockComment() {
    int depth = 0;
    while (pos_ < sql_.size()) {
      if (at("/*")) {
        ++depth;
        pos_ += 2;
        if (syntax_ != SqlSyntax::Postgres && depth > 1) depth = 1;
      } else if (at("*/")) {
        pos_ += 2;
        if (--depth == 0) return;
      } else {
        ++pos_;
      }
    }
  }

  // From the opening quote to after the closing one; a doubled quote stays inside.
  void skipQuoted(char quote, bool backslashEscapes) {
    ++pos_;
    while (pos_ < sql_.size()) {
      char c = sql_[pos_];
      if (backslashEscapes && c == '\\') {
        pos_ += 2;
      } else if (c == quote) {
        ++pos_;
        if (pos_ >= sql_.size() || sql_[pos_] != quote) return;
        ++pos_;
      } else {
        ++pos_;
      }
    }
    pos_ = sql_.size();
  }

  // $tag$ ... $tag$; a "$" that opens no tag ($1, a parameter) is one character.
  void skipDollarQuoted() {
    std::size_t tagEnd = pos_ + 1;
    if (tagEnd < sql_.size() && !isAsciiDigit(sql_[tagEnd])) {
      while (tagEnd < sql_.size() && isWordPart(sql_[tagEnd]) && sql_[tagEnd] != '$') ++tagEnd;
    }
    if (tagEnd >= sql_.size() || sql_[tagEnd] != '$') {
      ++pos_;
      return;
    }
    std::string_view tag = sql_.substr(pos_, tagEnd + 1 - pos_);
    std::size_t close = sql_.find(tag, tagEnd + 1);
    pos_ = close == std::string_view::npos ? sql_.size() : close + tag.size();
  }

  Token::Kind scan() {
    const char c = sql_[pos_];
    const bool mysql = syntax_ == SqlSyntax::MySQL;
    switch (c) {
      case ';':
        ++pos_;
        return Token::Semicolon;
      case '(':
        ++pos_;
        return Token::Open;
      case ')':
        ++pos_;
        return Token::Close;
      case '\'':
        skipQuoted('\'', mysql);
        return Token::Other;
      case '"':
        skipQuoted('"', mysql);
        return Token::Other;
      default:
        break;
    }
    if (c == '`' && syntax_ != SqlSyntax::Postgres) {
      skipQuoted('`', false);
      return Token::Other;
    }
    if (c == '[' && syntax_ == SqlSyntax::SQLite) {
      std::size_t close = sql_.find(']', pos_);
      pos_ = close == std::string_view::npos ? sql_.size() : close + 1;
      return Token::Other;
    }
    if (c == '$' && syntax_ == SqlSyntax::Postgres) {
      skipDollarQuoted();
      return Token::Other;
    }
    if (isWordStart(c)) {
      std::size_t start = pos_;
      while (pos_ < sql_.size() && isWordPart(sql_[pos_])) ++pos_;
      // A literal with a prefix (E'...', N'...', X'...'): PostgreSQL's E'' and every MySQL
      // string take backslash escapes.
      if (pos_ < sql_.size() && sql_[pos_] == '\'' && pos_ - start == 1) {
        const bool escapes = mysql || sql_[start] == 'E' || sql_[start] == 'e';
        skipQuoted('\'', escapes);
        return Token::Other;
      }
      return Token::Word;
    }
    if (isAsciiDigit(c)) {
      while (pos_ < sql_.size() && (isWordPart(sql_[pos_]) || sql_[pos_] == '.')) ++pos_;
      return Token::Other;
    }
    ++pos_;
    return Token::Other;
  }

  std::string_view sql_;
  SqlSyntax syntax_;
  std::size_t pos_ = 0;
};

bool oneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether a CREATE statement holds a BEGIN ... END body: FUNCTION and PROCEDURE (PostgreSQL's
// BEGIN ATOMIC, MySQL's compound statements), TRIGGER and EVENT. Inside a body END closes a
// BEGIN block only where a statement starts ("SET end = 0" names a column there), while a
// CASE ends at its END wherever that stands.
class BodyTracker {
 public:
  // Called with every word of the statement in turn.
  void word(const std::string& word, std::size_t index) {
    if (index == 0) {
      state_ = word == "CREATE" ? Undecided : No;
      return;
    }
    if (state_ == Undecided) {
      if (oneOf(word,
                {"OR", "REPLACE", "TEMP", "TEMPORARY", "DEFINER", "CURRENT_USER", "CONSTRAINT"}))
        return;
      state_ = oneOf(word, {"FUNCTION", "PROCEDURE", "TRIGGER", "EVENT"}) ? Yes : No;
      return;
    }
    if (state_ != Yes) return;
    const bool atStart = statementStart_;
    statementStart_ = false;
    labelCandidate_ = false;
    if (endOfBlock_) {
      endOfBlock_ = false;
      // END IF, END LOOP, ...: the END closed that statement, not the block.
      if (oneOf(word, {"IF", "LOOP", "WHILE", "REPEAT"})) return;
      blocks_.pop_back();
    }
    if (afterCaseEnd_) {
      afterCaseEnd_ = false;
      if (word == "CASE") return;  // END CASE
    }
    if (word == "END" && !blocks_.empty()) {
      if (blocks_.back() == Case) {
        blocks_.pop_back();
        afterCaseEnd_ = true;
      } else if (atStart) {
        endOfBlock_ = true;  // decided by the next token
      }
      return;
    }
    if (word == "CASE") {
      blocks_.push_back(Case);
    } else if (word == "BEGIN" && (blocks_.empty() || atStart)) {
      blocks_.push_back(Block);
      statementStart_ = true;
    } else if (oneOf(word, {"THEN", "ELSE", "DO", "LOOP", "REPEAT"}) && !blocks_.empty()) {
      statementStart_ = true;  // a statement of an IF, CASE or loop follows
    } else if (atStart) {
      labelCandidate_ = true;  // "label: BEGIN"
    }
  }
  // Called with every other token.
  void other(std::string_view token) {
    afterCaseEnd_ = false;
    if (endOfBlock_) {
      endOfBlock_ = false;
      blocks_.pop_back();
    }
    const bool label = labelCandidate_ && token == ":";
    labelCandidate_ = false;
    statementStart_ = !blocks_.empty() && (token == ";" || label);
  }
  bool insideBody() const { return !blocks_.empty(); }

 private:
  enum { Undecided, Yes, No } state_ = No;
  enum Kind { Block, Case };
  std::vector<Kind> blocks_;
  bool statementStart_ = false;
  bool labelCandidate_ = false;
  bool endOfBlock_ = false;
  bool afterCaseEnd_ = false;
};

bool at(const std::vector<std::string>& words, std::size_t i, std::string_view word) {
  return i < words.size() && words[i] == word;
}
bool has(const std::vector<std::string>& words, std::string_view word, std::size_t from = 0) {
  return words.size() > from && std::find(words.begin() + static_cast<std::ptrdiff_t>(from),
                                          words.end(), word) != words.end();
}

// BEGIN, COMMIT and the like: a script holding one manages its own transaction.
std::string transactionControl(const std::vector<std::string>& w, SqlSyntax syntax) {
  const std::string& first = w[0];
  if (first == "BEGIN" || first == "END") return first;
  if (first == "COMMIT" && !at(w, 1, "PREPARED")) return first;
  if (first == "ROLLBACK" && !has(w, "TO") && !at(w, 1, "PREPARED")) return first;
  if (syntax != SqlSyntax::Postgres) return {};
  if (first == "ABORT") return first;
  if (first == "START" && at(w, 1, "TRANSACTION")) return "START TRANSACTION";
  if (first == "PREPARE" && at(w, 1, "TRANSACTION")) return "PREPARE TRANSACTION";
  return {};
}

// The commands PostgreSQL 15 runs only outside a transaction block.
std::string postgresRefusal(const std::vector<std::string>& w) {
  const std::string& first = w[0];
  if (first == "VACUUM") return first;
  if (first == "CREATE" || first == "DROP") {
    std::size_t index = first == "CREATE" && at(w, 1, "UNIQUE") ? 2 : 1;
    if (at(w, index, "INDEX") && at(w, index + 1, "CONCURRENTLY"))
      return first + " INDEX CONCURRENTLY";
    if (at(w, 1, "DATABASE") || at(w, 1, "TABLESPACE") || at(w, 1, "SUBSCRIPTION"))
      return first + " " + w[1];
  }
  if (first == "REINDEX") {
    auto kind = std::find_if(w.begin() + 1, w.end(), [](const std::string& word) {
      return oneOf(word, {"INDEX", "TABLE", "SCHEMA", "DATABASE", "SYSTEM"});
    });
    // CONCURRENTLY stands among the options before the kind, or right after it.
    const auto afterKind = kind == w.end() ? kind : kind + 1;
    if (std::find(w.begin() + 1, afterKind, "CONCURRENTLY") != afterKind ||
        (afterKind != w.end() && *afterKind == "CONCURRENTLY")) {
      return "REINDEX ... CONCURRENTLY";
    }
    if (kind != w.end() && (*kind == "DATABASE" || *kind == "SYSTEM")) return "REINDEX " + *kind;
  }
  if (first == "ALTER") {
    if (at(w, 1, "SYSTEM")) return "ALTER SYSTEM";
    if (at(w, 1, "DATABASE")) {
      for (std::size_t i = 2; i + 1 < w.size(); ++i) {
        if (w[i] == "SET" && w[i + 1] == "TABLESPACE") return "ALTER DATABASE ... SET TABLESPACE";
      }
    }
    if (at(w, 1, "TABLE")) {
      auto detach = std::find(w.begin(), w.end(), "DETACH");
      if (detach != w.end() && std::find(detach, w.end(), "CONCURRENTLY") != w.end()) {
        return "ALTER TABLE ... DETACH PARTITION ... CONCURRENTLY";
      }
    }
    if (at(w, 1, "SUBSCRIPTION") && has(w, "PUBLICATION", 2))
      return "ALTER SUBSCRIPTION ... PUBLICATION";
  }
  // CLUSTER without a table reclusters the whole database.
  if (first == "CLUSTER" && (w.size() == 1 || (w.size() == 2 && w[1] == "VERBOSE"))) return first;
  if (first == "DISCARD" && at(w, 1, "ALL")) return "DISCARD ALL";
  if ((first == "COMMIT" || first == "ROLLBACK") && at(w, 1, "PREPARED"))
    return first + " PREPARED";
  return {};
}

}  // namespace

namespace {

// The kind a reader sees of one scanned token.
SqlToken readerToken(std::string_view sql, const Token& token, SqlSyntax syntax) {
  using Kind = SqlToken::Kind;
  const std::string_view text = sql.substr(token.begin, token.end - token.begin);
  Kind kind = Kind::Symbol;
  switch (token.kind) {
    case Token::Word:
      kind = Kind::Word;
      break;
    case Token::Semicolon:
      kind = Kind::Semicolon;
      break;
    case Token::Open:
      kind = Kind::Open;
      break;
    case Token::Close:
      kind = Kind::Close;
      break;
    case Token::Other: {
      // The scanner made one token of every quoted text; its first character tells which.
      const char first = text[0];
      if (first == '`' || (first == '[' && syntax == SqlSyntax::SQLite) ||
          (first == '"' && syntax != SqlSyntax::MySQL)) {
        kind = Kind::QuotedName;
      } else if (first == '\'' || first == '"' || isWordStart(first) || isAsciiDigit(first) ||
                 (first == '$' && text.size() > 1)) {
        kind = Kind::Literal;
      }
      break;
    }
  }
  return {kind, text};
}

// The one pass that finds statement boundaries; `onToken(token, index)` sees every token that
// belongs to the statement `index` (not the semicolons that end statements). Without
// keepWords the statements' `words` stay empty.
template <bool keepWords, class OnToken>
std::vector<SqlStatement> scanStatements(std::string_view sql, SqlSyntax syntax,
                                         OnToken&& onToken) {
  std::vector<SqlStatement> statements;
  // Room for the words of a short statement: one allocation instead of one per doubling.
  constexpr std::size_t kWords = keepWords ? 16 : 0;
  SqlStatement current;
  current.words.reserve(kWords);
  std::size_t wordCount = 0;
  std::string word;
  bool started = false;
  int parentheses = 0;
  BodyTracker body;
  Scanner scanner(sql, syntax);
  Token token;
  while (scanner.next(token)) {
    if (token.kind == Token::Word) {
      word.assign(sql.substr(token.begin, token.end - token.begin));
      for (char& c : word) c = asciiUpper(c);
      body.word(word, wordCount++);
      if constexpr (keepWords) current.words.push_back(word);
    } else {
      body.other(sql.substr(token.begin, token.end - token.begin));
    }
    if (token.kind == Token::Semicolon && parentheses == 0 && !body.insideBody()) {
      // A script of many short statements keeps them all: not the room each one had.
      if constexpr (keepWords) current.words.shrink_to_fit();
      if (started) statements.push_back(std::move(current));
      current = {};
      current.words.reserve(kWords);
      wordCount = 0;
      started = false;
      body = {};
      continue;
    }
    if (token.kind == Token::Open) ++parentheses;
    if (token.kind == Token::Close && parentheses > 0) --parentheses;
    if (!started) {
      current.begin = token.begin;
      started = true;
    }
    current.end = token.end;
    onToken(token, statements.size());
  }
  if (started) statements.push_back(std::move(current));
  return statements;
}

}  // namespace

std::vector<SqlStatement> splitStatements(std::string_view sql, SqlSyntax syntax) {
  return scanStatements<true>(sql, syntax, [](const Token&, std::size_t) {});
}

std::vector<TokenizedStatement> splitTokenized(std::string_view sql, SqlSyntax syntax) {
  // One flat list, cut into statements afterwards: no list per statement while scanning.
  std::vector<SqlToken> tokens;
  tokens.reserve(32);
  std::vector<std::size_t> firstToken;  // per statement
  std::vector<SqlStatement> statements =
      scanStatements<false>(sql, syntax, [&](const Token& token, std::size_t index) {
        if (firstToken.size() <= index) firstToken.push_back(tokens.size());
        tokens.push_back(readerToken(sql, token, syntax));
      });
  std::vector<TokenizedStatement> out;
  out.reserve(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const std::size_t end = i + 1 < firstToken.size() ? firstToken[i + 1] : tokens.size();
    out.push_back(
        {std::move(statements[i]),
         std::vector<SqlToken>(tokens.begin() + static_cast<std::ptrdiff_t>(firstToken[i]),
                               tokens.begin() + static_cast<std::ptrdiff_t>(end))});
  }
  return out;
}

std::string_view statementAt(std::string_view sql, SqlSyntax syntax, std::size_t offset) {
  std::string_view found;
  for (const SqlStatement& statement : splitStatements(sql, syntax)) {
    if (statement.begin > offset && !found.empty()) break;
    found = sql.substr(statement.begin, statement.end - statement.begin);
  }
  return found;
}

std::vector<SqlToken> tokenizeSql(std::string_view sql, SqlSyntax syntax) {
  std::vector<SqlToken> tokens;
  Scanner scanner(sql, syntax);
  Token token;
  while (scanner.next(token)) tokens.push_back(readerToken(sql, token, syntax));
  return tokens;
}

const std::vector<SqlStatement>& SqlScript::statements(SqlSyntax syntax) const {
  if (!statements_ || splitFor_ != syntax) {
    statements_ = splitStatements(text_, syntax);
    splitFor_ = syntax;
  }
  return *statements_;
}

std::string_view SqlScript::statementFrom(SqlSyntax syntax, std::size_t offset) const {
  const std::vector<SqlStatement>& all = statements(syntax);
  if (all.empty()) return {};
  for (const SqlStatement& statement : all) {
    if (statement.end > offset) return statementText(statement);
  }
  return statementText(all.back());
}

TransactionConflict findTransactionConflict(const SqlScript& sql, SqlSyntax syntax) {
  if (syntax == SqlSyntax::MySQL) return {};
  for (const SqlStatement& statement : sql.statements(syntax)) {
    const auto& words = statement.words;
    if (words.empty()) continue;
    if (std::string control = transactionControl(words, syntax); !control.empty())
      return {control, true};
    std::string refused = syntax == SqlSyntax::Postgres ? postgresRefusal(words)
                          : words[0] == "VACUUM"        ? words[0]
                                                        : std::string();
    if (!refused.empty()) return {refused, false};
  }
  return {};
}

namespace {

// A SET that commits or changes how the transaction it is in ends: autocommit (SET autocommit
// = 1 commits at once), the characteristics of a transaction, an account's password or roles,
// completion_type (COMMIT could end the session), or SET STATEMENT ... FOR, which runs a
// statement of any kind.
bool setEndsOrCommits(const std::vector<std::string>& w) {
  if (at(w, 1, "DEFAULT") || at(w, 1, "STATEMENT") || at(w, 1, "PASSWORD")) return true;
  return std::any_of(w.begin() + 1, w.end(), [](const std::string& word) {
    return oneOf(word, {"AUTOCOMMIT", "TRANSACTION", "ROLE", "COMPLETION_TYPE"});
  });
}

}  // namespace

bool changesDataOnly(const SqlScript& sql, SqlSyntax syntax) {
  // The server runs the text of /*! ... */ as a statement, which the split skips as a comment.
  if (syntax == SqlSyntax::MySQL && (sql.text().find("/*!") != std::string_view::npos ||
                                     sql.text().find("/*M!") != std::string_view::npos))
    return false;
  for (const SqlStatement& statement : sql.statements(syntax)) {
    const std::vector<std::string>& w = statement.words;
    if (w.empty()) return false;  // no bare word: none of those known
    const std::string& first = w[0];
    if (first == "SET") {
      if (setEndsOrCommits(w)) return false;
      continue;
    }
    // CALL, LOAD DATA, PREPARE and EXECUTE may run anything; the rest commit first (DDL,
    // LOCK TABLES, TRUNCATE, ANALYZE...) or manage a transaction (BEGIN, COMMIT, SAVEPOINT).
    if (!oneOf(first, {"INSERT", "UPDATE", "DELETE", "REPLACE", "SELECT", "DO", "WITH"}))
      return false;
  }
  return true;
}

}  // namespace kelvoran
