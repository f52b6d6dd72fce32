/*
 * Notes where a session stands when a run begins, tells whether a migration's SQL may have moved
 * it, and moves it back. The place read first is what the restore needs later; one that could not
 * be read is marked so, and the restore then does nothing. PostgreSQL is handled through its
 * search path and settings, MySQL through its current database.
 */
#include "dialects/session_place.h"

#include <algorithm>
#include <string_view>

namespace kelvoran {
namespace {

// A missing row or column gives an empty text, which the callers treat as no schema or database. A
// NULL from SELECT DATABASE() has to arrive that way too.
std::string cell(const DbResult& result, std::size_t column) {
  if (result.rows.empty() || result.rows[0].size() <= column) return {};
  return result.rows[0][column];
}

std::string backquoted(const std::string& name) {
  std::string out = "`";
  // A backquote inside the name is doubled, so a`b becomes `a``b`.
  for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
  return out + "`";
}

// quote_ident gives the schema as a statement must spell it.
constexpr const char* kPostgresPlace =
    "SELECT pg_catalog.quote_ident(COALESCE((SELECT n.nspname FROM pg_catalog.pg_class c"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE c.oid = pg_catalog.to_regclass($1::text)), pg_catalog.current_schema())),"
    " pg_catalog.current_setting('search_path')";

bool isWord(const std::vector<std::string>& words, std::size_t i, std::string_view word) {
  // The comparison is exact, so the words have to come in upper case.
  return i < words.size() && words[i] == word;
}

bool postgresMoves(const std::vector<std::string>& w) {
  if (w.empty()) return false;
  if (w[0] == "RESET") return true;
  // SET LOCAL and SET TRANSACTION end with the transaction; SET CONSTRAINTS is no setting.
  if (w[0] == "SET") {
    return !isWord(w, 1, "LOCAL") && !isWord(w, 1, "TRANSACTION") && !isWord(w, 1, "CONSTRAINTS");
  }
  // set_config() is a function and can stand anywhere in a statement, so every word is searched,
  // not just the first.
  return std::find(w.begin(), w.end(), "SET_CONFIG") != w.end();
}

}  // namespace

SessionPlace readSessionPlace(const Dialect& dialect, Connection& connection,
                              const std::string& tableName) {
  SessionPlace place;
  if (!dialect.hasServer) return place;
  const bool named = tableName.find('.') != std::string::npos;
  if (dialect.syntax == SqlSyntax::Postgres) {
    DbResult result = connection.query(kPostgresPlace, {tableName});
    if (!result.ok) return place;
    place.read = true;
    const std::string schema = cell(result, 0);
    // A table name with a dot brings its own schema, and a second one in front would break it.
    if (!named && !schema.empty()) place.historyPlace = schema + ".";
    place.searchPath = cell(result, 1);
    return place;
  }
  DbResult result = connection.query("SELECT DATABASE()");
  if (!result.ok) return place;
  place.read = true;
  const std::string database = cell(result, 0);
  if (database.empty()) return place;
  place.database = backquoted(database);
  if (!named) place.historyPlace = place.database + ".";
  return place;
}

bool movesSession(const SqlScript& sql, SqlSyntax syntax) {
  if (sql.empty() || syntax == SqlSyntax::SQLite) return false;
  for (const SqlStatement& statement : sql.statements(syntax)) {
    const std::vector<std::string>& w = statement.words;
    if (syntax == SqlSyntax::MySQL ? isWord(w, 0, "USE") : postgresMoves(w)) return true;
  }
  return false;
}

Status restoreSessionPlace(const Dialect& dialect, Connection& connection,
                           const SessionPlace& place) {
  if (!dialect.hasServer || !place.read) return {};
  if (dialect.syntax == SqlSyntax::MySQL) {
    if (place.database.empty()) return {};
    DbResult used = connection.exec("USE " + place.database);
    if (!used.ok) return Error::logged(used.error);
    return {};
  }
  // The order matters: RESET ALL also undoes the run's own limits and the search path, so both are
  // set again after it.
  if (DbResult reset = connection.exec("RESET ALL"); !reset.ok) return Error::logged(reset.error);
  if (DbResult limits = connection.reapplySessionSettings(); !limits.ok)
    return Error::logged(limits.error);
  // The false makes the setting last for the session and not just the transaction.
  DbResult path = connection.query("SELECT pg_catalog.set_config('search_path', $1, false)",
                                   {place.searchPath});
  if (!path.ok) return Error::logged(path.error);
  return {};
}

}  // namespace kelvoran
