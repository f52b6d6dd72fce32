// The rules are read from each statement's leading words, as the server reads them. PostgreSQL
// keeps databases, roles, tablespaces and server settings outside any one database, and a DO
// block runs its statements at once, so its body is read the same way. MySQL and MariaDB reach
// every database of the server from any one: a name qualified by another database goes there.
#include "dialects/outside_statements.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "base/text.h"

namespace kelvoran {
namespace {

using Kind = SqlToken::Kind;

bool oneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

struct Words {
  std::vector<std::string> list;  // the bare words, upper-cased
  std::string at(std::size_t i) const { return i < list.size() ? list[i] : std::string(); }
  bool has(std::string_view word) const {
    return std::find(list.begin(), list.end(), word) != list.end();
  }
  // The word after the first `word`, "" when there is none.
  std::string after(std::string_view word) const {
    auto found = std::find(list.begin(), list.end(), word);
    return found == list.end() || found + 1 == list.end() ? std::string() : *(found + 1);
  }
};

Words wordsOf(const std::vector<SqlToken>& tokens) {
  Words words;
  for (const SqlToken& token : tokens) {
    if (token.kind == Kind::Word) words.list.push_back(asciiUpper(token.text));
  }
  return words;
}

// CREATE, ALTER or DROP of an object kept beside the databases rather than in one.
bool changesServerObject(const Words& w, std::initializer_list<std::string_view> kinds) {
  if (!oneOf(w.at(0), {"CREATE", "ALTER", "DROP"})) return false;
  std::size_t i = w.at(1) == "OR" && w.at(2) == "REPLACE" ? 3 : 1;
  return oneOf(w.at(i), kinds) && !(w.at(i) == "USER" && w.at(i + 1) == "MAPPING");
}

bool postgresOutside(const Words& w, const std::vector<SqlToken>& tokens) {
  const std::string first = w.at(0);
  if (changesServerObject(w, {"DATABASE", "ROLE", "USER", "GROUP", "TABLESPACE", "SUBSCRIPTION"}))
    return true;
  if (first == "ALTER" && w.at(1) == "SYSTEM") return true;
  if (first == "DROP" && w.at(1) == "OWNED") return true;
  if (first == "REASSIGN") return true;
  if (first == "GRANT" || first == "REVOKE") {
    // A grant of privileges names what they are on; one of roles does not.
    return !w.has("ON") || oneOf(w.after("ON"), {"DATABASE", "TABLESPACE", "PARAMETER"});
  }
  if (first == "COMMENT" || (first == "SECURITY" && w.at(1) == "LABEL")) {
    return oneOf(w.after("ON"), {"DATABASE", "ROLE", "TABLESPACE", "SUBSCRIPTION"});
  }
  if (first == "COPY") {
    // To or from a file of the server, or a program it runs: not STDIN or STDOUT.
    if (w.has("PROGRAM")) return true;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i].kind == Kind::Word && tokens[i + 1].kind == Kind::Literal &&
          oneOf(asciiUpper(tokens[i].text), {"TO", "FROM"})) {
        return true;
      }
    }
  }
  return false;
}

// The text a string literal stands for: its quotes and a dollar quote's tags taken off.
std::string_view literalBody(std::string_view literal) {
  if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'')
    return literal.substr(1, literal.size() - 2);
  if (literal.starts_with('$')) {
    std::size_t tagEnd = literal.find('$', 1);
    if (tagEnd == std::string_view::npos || literal.size() < 2 * (tagEnd + 1)) return {};
    return literal.substr(tagEnd + 1, literal.size() - 2 * (tagEnd + 1));
  }
  return {};
}

std::string_view unquotedName(std::string_view name) {
  if (name.size() >= 2 && (name.front() == '`' || name.front() == '"'))
    return name.substr(1, name.size() - 2);
  return name;
}

bool mysqlOutside(const Words& w, const std::vector<SqlToken>& tokens,
                  const std::set<std::string>& otherDatabases) {
  const std::string first = w.at(0);
  if (changesServerObject(
          w, {"DATABASE", "SCHEMA", "USER", "ROLE", "SERVER", "TABLESPACE", "LOGFILE", "INSTANCE"}))
    return true;
  if (oneOf(first, {"GRANT", "REVOKE", "USE", "FLUSH", "RESET", "PURGE", "INSTALL", "UNINSTALL",
                    "KILL", "SHUTDOWN", "CHANGE"}))
    return true;
  if (first == "RENAME" && w.at(1) == "USER") return true;
  if (first == "SET" && (w.has("GLOBAL") || w.has("PERSIST") || w.has("PERSIST_ONLY") ||
                         oneOf(w.at(1), {"PASSWORD", "DEFAULT"})))
    return true;
  if (oneOf(first, {"START", "STOP"}) &&
      oneOf(w.at(1), {"SLAVE", "REPLICA", "ALL", "GROUP_REPLICATION"}))
    return true;
  if (w.has("OUTFILE") || w.has("DUMPFILE")) return true;
  // db.table: a qualifier that is another database of the server (information_schema is
  // read-only and the same everywhere).
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    const SqlToken& name = tokens[i];
    if ((name.kind != Kind::Word && name.kind != Kind::QuotedName) || tokens[i + 1].text != ".")
      continue;
    if (i > 0 && tokens[i - 1].text == ".") continue;  // the middle of a.b.c
    const std::string qualifier = asciiLower(unquotedName(name.text));
    if (qualifier != "information_schema" && otherDatabases.contains(qualifier)) return true;
  }
  return false;
}

bool sqliteOutside(const Words& w) {
  return w.at(0) == "ATTACH" || (w.at(0) == "VACUUM" && w.has("INTO"));
}

std::string found(std::string_view sql, const SqlStatement& statement) {
  return std::string(sql.substr(statement.begin, statement.end - statement.begin));
}

// The pieces of a PL/pgSQL body that each read as a statement: cut at ";" and where a block
// or branch starts, so "IF ... THEN CREATE ROLE r" gives "CREATE ROLE r".
std::vector<std::vector<SqlToken>> bodyPieces(const std::vector<SqlToken>& tokens) {
  std::vector<std::vector<SqlToken>> pieces(1);
  for (const SqlToken& token : tokens) {
    const bool cut =
        token.kind == Kind::Semicolon ||
        (token.kind == Kind::Word &&
         oneOf(asciiUpper(token.text), {"BEGIN", "THEN", "ELSE", "LOOP", "DECLARE", "EXCEPTION"}));
    if (cut) {
      if (!pieces.back().empty()) pieces.emplace_back();
      continue;
    }
    pieces.back().push_back(token);
  }
  return pieces;
}

bool postgresBodyOutside(std::string_view body, int depth);

// A piece of PL/pgSQL: its own words, and the SQL of the strings it EXECUTEs.
bool postgresPieceOutside(const std::vector<SqlToken>& piece, int depth) {
  const Words w = wordsOf(piece);
  if (postgresOutside(w, piece)) return true;
  if (w.at(0) != "EXECUTE" || depth > 4) return false;
  for (const SqlToken& token : piece) {
    if (token.kind == Kind::Literal && postgresBodyOutside(literalBody(token.text), depth + 1))
      return true;
  }
  return false;
}

bool postgresBodyOutside(std::string_view body, int depth) {
  for (const std::vector<SqlToken>& piece : bodyPieces(tokenizeSql(body, SqlSyntax::Postgres))) {
    if (postgresPieceOutside(piece, depth)) return true;
  }
  return false;
}

}  // namespace

std::string findOutsideStatement(std::string_view sql, SqlSyntax syntax,
                                 const std::set<std::string>& otherDatabases) {
  std::set<std::string> others;
  for (const std::string& name : otherDatabases) others.insert(asciiLower(name));
  for (const TokenizedStatement& part : splitTokenized(sql, syntax)) {
    const Words w = wordsOf(part.tokens);
    bool outside = false;
    switch (syntax) {
      case SqlSyntax::Postgres:
        outside = postgresOutside(w, part.tokens);
        if (!outside && w.at(0) == "DO") {
          for (const SqlToken& token : part.tokens) {
            if (token.kind == Kind::Literal && postgresBodyOutside(literalBody(token.text), 0))
              outside = true;
          }
        }
        break;
      case SqlSyntax::MySQL:
        outside = mysqlOutside(w, part.tokens, others);
        break;
      case SqlSyntax::SQLite:
        outside = sqliteOutside(w);
        break;
    }
    if (outside) return found(sql, part.statement);
  }
  return {};
}

}  // namespace kelvoran
