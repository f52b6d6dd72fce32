// SQLite's schema from sqlite_schema and the table-valued pragmas, joined so that each kind of
// object is one query. Checks are kept nowhere but in the CREATE TABLE text, so they are read
// from it.
#include <map>
#include <string>

#include "base/text.h"
#include "dialects/schema_catalogue.h"

namespace kelvoran {
namespace {

// The schema's tables, as "m"; sqlite_sequence, sqlite_stat1 and the like are SQLite's own.
// Narrowed to some tables when only those are read.
const std::string kIsTable =
    "m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' $SCOPE(m.name IN $TABLES)";

// Where the quoted token or comment starting at `i` ends (one past it); `i` when none starts.
std::size_t skipQuotedOrComment(std::string_view sql, std::size_t i) {
  char c = sql[i];
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    char close = c == '[' ? ']' : c;
    for (std::size_t j = i + 1; j < sql.size(); ++j) {
      if (sql[j] != close) continue;
      if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
        ++j;  // a doubled quote stands for itself
        continue;
      }
      return j + 1;
    }
    return sql.size();
  }
  if (sql.substr(i, 2) == "--") {
    std::size_t end = sql.find('\n', i);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (sql.substr(i, 2) == "/*") {
    std::size_t end = sql.find("*/", i + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return i;
}

bool isWordChar(char c) { return isAsciiAlnum(c) || c == '_'; }

std::string unquoted(std::string_view token) {
  if (token.size() >= 2 && (token[0] == '"' || token[0] == '`' || token[0] == '[')) {
    return std::string(token.substr(1, token.size() - 2));
  }
  return std::string(token);
}

bool equalsUpper(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (asciiUpper(word[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<NamedCheck> sqliteChecksInCreateTable(std::string_view sql) {
  std::vector<NamedCheck> checks;
  std::string previous, beforePrevious;  // the last two words, for "CONSTRAINT name CHECK"
  std::size_t i = 0;
  while (i < sql.size()) {
    if (std::size_t end = skipQuotedOrComment(sql, i); end != i) {
      if (sql[i] != '-' && sql[i] != '/' && sql[i] != '\'') {
        beforePrevious = std::move(previous);
        previous = unquoted(sql.substr(i, end - i));
      }
      i = end;
      continue;
    }
    if (!isWordChar(sql[i])) {
      if (!isAsciiSpace(sql[i])) previous.clear(), beforePrevious.clear();
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < sql.size() && isWordChar(sql[end])) ++end;
    std::string_view word = sql.substr(i, end - i);
    i = end;
    if (!equalsUpper(word, "CHECK")) {
      beforePrevious = std::move(previous);
      previous = std::string(word);
      continue;
    }
    while (i < sql.size() && isAsciiSpace(sql[i])) ++i;
    if (i >= sql.size() || sql[i] != '(') continue;
    std::size_t open = i, depth = 0;
    for (; i < sql.size(); ++i) {
      if (std::size_t skipped = skipQuotedOrComment(sql, i); skipped != i) {
        i = skipped - 1;
      } else if (sql[i] == '(') {
        ++depth;
      } else if (sql[i] == ')' && --depth == 0) {
        break;
      }
    }
    std::string name = equalsUpper(beforePrevious, "CONSTRAINT") ? previous : "";
    checks.push_back({std::move(name), std::string(sql.substr(open + 1, i - open - 1))});
    ++i;
    previous.clear(), beforePrevious.clear();
  }
  return checks;
}

std::map<std::string, ColumnExtras> sqliteColumnExtrasInCreateTable(std::string_view sql) {
  std::map<std::string, ColumnExtras> extras;
  std::size_t i = 0;
  while (i < sql.size() && sql[i] != '(') {
    std::size_t end = skipQuotedOrComment(sql, i);
    i = end != i ? end : i + 1;
  }
  // Each piece between top-level commas: a column (its name first) or a table constraint.
  std::vector<std::string> words;  // the piece's top-level words and quoted names, as written
  std::string expression;
  std::size_t depth = 0, expressionStart = 0;
  bool afterAs = false;
  auto endPiece = [&] {
    if (!words.empty() && !equalsUpper(words[0], "CONSTRAINT") &&
        !equalsUpper(words[0], "PRIMARY") && !equalsUpper(words[0], "UNIQUE") &&
        !equalsUpper(words[0], "CHECK") && !equalsUpper(words[0], "FOREIGN")) {
      ColumnExtras found;
      for (std::size_t w = 1; w + 1 < words.size(); ++w) {
        if (!equalsUpper(words[w], "COLLATE")) continue;
        const std::string name = asciiUpper(unquoted(words[w + 1]));
        if (name != "BINARY") found.collation = "COLLATE " + name;
      }
      found.expression = expression;
      if (!found.collation.empty() || !found.expression.empty())
        extras[unquoted(words[0])] = std::move(found);
    }
    words.clear();
    expression.clear();
    afterAs = false;
  };
  for (++i; i < sql.size(); ++i) {
    if (std::size_t end = skipQuotedOrComment(sql, i); end != i) {
      if (depth == 0 && sql[i] != '-' && sql[i] != '/' && sql[i] != '\'') {
        words.emplace_back(sql.substr(i, end - i));
      }
      i = end - 1;
      continue;
    }
    const char c = sql[i];
    if (c == '(') {
      if (depth++ == 0 && afterAs) expressionStart = i;
      continue;
    }
    if (c == ')') {
      if (depth == 0) break;  // the end of the column list
      if (--depth == 0 && afterAs) {
        // Built piece by piece: "(" + std::string(...) trips a false -Wrestrict in GCC 12.
        expression.assign(1, '(');
        expression.append(sql.substr(expressionStart + 1, i - expressionStart - 1));
        expression.push_back(')');
        afterAs = false;
      }
      continue;
    }
    if (depth > 0) continue;
    if (c == ',') {
      endPiece();
      continue;
    }
    if (isWordChar(c)) {
      std::size_t end = i;
      while (end < sql.size() && isWordChar(sql[end])) ++end;
      words.emplace_back(sql.substr(i, end - i));
      afterAs = equalsUpper(words.back(), "AS");
      i = end - 1;
    }
  }
  endPiece();
  return extras;
}

const SchemaCatalogue& sqlite3SchemaCatalogue() {
  static const SchemaCatalogue catalogue{
      .currentSchema = "SELECT 'main'",
      .tables = "SELECT m.name, m.sql FROM sqlite_schema m WHERE " + kIsTable,
      // Hidden 1 marks a virtual table's hidden column; 2 and 3 generated columns.
      .columns =
          "SELECT m.name, p.name, p.type, NOT p.\"notnull\", p.dflt_value IS NOT NULL, "
          "COALESCE(p.dflt_value, ''), CASE p.hidden WHEN 2 THEN 'GENERATED VIRTUAL' "
          "WHEN 3 THEN 'GENERATED STORED' ELSE '' END, p.cid, '' "
          "FROM sqlite_schema m JOIN pragma_table_xinfo(m.name) p WHERE p.hidden <> 1 AND " +
          kIsTable,
      // A partial or expression index is told apart by its statement, which says what the
      // pragmas leave out.
      .indexes =
          "SELECT m.name, il.name, il.\"unique\", '', "
          "CASE WHEN il.partial OR EXISTS (SELECT 1 FROM pragma_index_xinfo(il.name) e "
          "WHERE e.key AND e.cid = -2) THEN (SELECT s.sql FROM sqlite_schema s "
          "WHERE s.type = 'index' AND s.name = il.name) ELSE '' END, "
          "x.seqno, COALESCE(x.name, 'expression'), x.\"desc\" "
          "FROM sqlite_schema m JOIN pragma_index_list(m.name) il "
          "JOIN pragma_index_xinfo(il.name) x "
          "WHERE il.origin = 'c' AND x.key AND " +
          kIsTable,
      .constraints =
          "SELECT m.name, 'p', 'pk', '', p.pk, p.name, '', '', '', '', '' "
          "FROM sqlite_schema m JOIN pragma_table_xinfo(m.name) p "
          "WHERE p.pk > 0 AND " +
          kIsTable +
          " "
          "UNION ALL "
          "SELECT m.name, 'u', il.name, '', x.seqno, x.name, '', '', '', '', '' "
          "FROM sqlite_schema m JOIN pragma_index_list(m.name) il "
          "JOIN pragma_index_xinfo(il.name) x "
          "WHERE il.origin = 'u' AND x.key AND " +
          kIsTable +
          " "
          "UNION ALL "
          "SELECT m.name, 'f', f.id, '', f.seq, f.\"from\", f.\"table\", COALESCE(f.\"to\", ''), "
          "f.on_update, f.on_delete, '' "
          "FROM sqlite_schema m JOIN pragma_foreign_key_list(m.name) f "
          "WHERE " +
          kIsTable,
      .views = "SELECT name, sql FROM sqlite_schema WHERE type = 'view'",
      .sequences = "",  // SQLite has none
      .triggers =
          "SELECT tbl_name, name, sql FROM sqlite_schema WHERE type = 'trigger' $SCOPE(tbl_name IN "
          "$TABLES)",
      .extensions = "",
      .types = "",
      .routines = "",
      .selfQualifierQuote = "",
      .typeSpellings = {},
      .checksInTableSql = &sqliteChecksInCreateTable,
      .columnExtrasInTableSql = &sqliteColumnExtrasInCreateTable,
      .columnsMakeSequences = false,
      .scopeParameter = "",
  };
  return catalogue;
}

}  // namespace kelvoran
