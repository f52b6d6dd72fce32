/*
 * Follows what migrations do to the columns of PostgreSQL tables and decides whether a type change
 * leaves the stored rows as they are. Statements arrive as tokens, which typeText and
 * definitionType turn into type text; ColumnTypes keeps that text per table and column as written.
 * Spellings are brought together only when typeChangeKeepsRows compares two types through pgType.
 * typeOf prefers what the migrations said and falls back to the database. Whatever changes a table
 * calls remember first, because endTrial can restore only what was set aside there.
 */
#include "runner/check_column_types.h"

#include <charconv>
#include <initializer_list>
#include <vector>

#include "base/text.h"
#include "runner/check_tokens.h"

namespace kelvoran::check {
namespace {

// Gives the key a column is stored under: a quoted name loses its quotes and keeps its case, any
// other is lowered. Email and EMAIL meet in one entry, while "Email" has its own.
std::string folded(const SqlToken& token) {
  if (token.kind == Kind::QuotedName)
    return std::string(token.text.substr(1, token.text.size() - 2));
  return asciiLower(token.text);
}

// Quoted names never match, so a column called "check" is not taken for the CHECK keyword.
bool isAnyWord(const SqlToken& token, std::initializer_list<std::string_view> words) {
  if (token.kind != Kind::Word) return false;
  for (std::string_view word : words) {
    if (sameWord(token.text, word)) return true;
  }
  return false;
}

// A type under the one name PostgreSQL gives it, with its modifiers.
struct PgType {
  std::string name;                  // "varchar", "numeric", "integer", ...
  std::vector<long long> modifiers;  // (n) or (p,s); empty when none
  bool bad = false;                  // modifiers that are no numbers
};

// Works inwards: array brackets come off the end, then the modifiers are cut out, and what is left
// is looked up as an alias. "decimal(10)[]" ends as the name "numeric[]" with the modifiers 10 and
// 0.
PgType pgType(std::string_view written) {
  std::string text = asciiLower(written);
  PgType type;
  std::string arrays;
  while (text.ends_with("[]")) {
    arrays += "[]";
    text.resize(text.size() - 2);
  }
  if (const std::size_t open = text.find('('); open != std::string::npos) {
    const std::size_t close = text.find(')', open);
    std::string_view inside = std::string_view(text).substr(
        open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    while (!inside.empty()) {
      const std::size_t comma = inside.find(',');
      std::string_view part = inside.substr(0, comma);
      long long value = 0;
      auto [end, failure] = std::from_chars(part.data(), part.data() + part.size(), value);
      // The number must use up the whole part: "10x", or nothing between two commas, marks the
      // type bad, and typeChangeKeepsRows then answers false.
      if (failure != std::errc() || end != part.data() + part.size()) type.bad = true;
      type.modifiers.push_back(value);
      if (comma == std::string_view::npos) break;
      inside.remove_prefix(comma + 1);
    }
    // "timestamp(3) with time zone": the words after the modifiers belong to the name.
    std::string rest = close == std::string::npos ? std::string() : text.substr(close + 1);
    text = text.substr(0, open) + rest;
  }
  while (text.ends_with(' ')) text.pop_back();
  static const std::pair<std::string_view, std::string_view> kAliases[] = {
      {"int", "integer"},
      {"int4", "integer"},
      {"serial", "integer"},
      {"serial4", "integer"},
      {"int8", "bigint"},
      {"bigserial", "bigint"},
      {"serial8", "bigint"},
      {"int2", "smallint"},
      {"smallserial", "smallint"},
      {"serial2", "smallint"},
      {"float8", "double precision"},
      {"float", "double precision"},
      {"float4", "real"},
      {"bool", "boolean"},
      {"character varying", "varchar"},
      {"character", "char"},
      {"bpchar", "char"},
      {"decimal", "numeric"},
      {"timestamp without time zone", "timestamp"},
      {"timestamp with time zone", "timestamptz"},
      {"time without time zone", "time"},
      {"time with time zone", "timetz"},
      {"bit varying", "varbit"},
  };
  type.name = text;
  // Compares with text, which the loop leaves alone, so one replacement cannot lead to another. A
  // name without an alias stays as written.
  for (const auto& [alias, name] : kAliases) {
    if (text == alias) type.name = name;
  }
  // Defaults are filled in so that a short form equals its full one: char is char(1), and
  // numeric(10) is numeric(10,0). A bare numeric keeps no modifiers, which stands for no limit.
  if (type.name == "char" && type.modifiers.empty()) type.modifiers = {1};
  if (type.name == "numeric" && type.modifiers.size() == 1) type.modifiers.push_back(0);
  // The brackets go back last because the aliases and defaults above match bare names. An array is
  // then never equal to "varchar", "text" or "numeric", so only the same-type test in
  // typeChangeKeepsRows can pass it.
  type.name += arrays;
  return type;
}

}  // namespace

std::string typeText(std::span<const SqlToken> tokens) {
  std::string text;
  bool lastWord = false;
  for (const SqlToken& token : tokens) {
    const bool word = token.kind == Kind::Word || token.kind == Kind::QuotedName;
    if (word && lastWord) text += ' ';
    text += token.text;
    lastWord = word;
  }
  return text;
}

std::string definitionType(std::span<const SqlToken> definition) {
  std::size_t end = 0;
  int depth = 0;
  for (; end < definition.size(); ++end) {
    const SqlToken& token = definition[end];
    if (token.kind == Kind::Open) ++depth;
    if (token.kind == Kind::Close) --depth;
    // Stop words count only outside parentheses. "numeric(10,2) NOT NULL" stops at NOT and gives
    // "numeric(10,2)"; a definition that opens with a stop word gives "", the mark of an unread
    // type.
    if (depth == 0 && isAnyWord(token, {"NOT", "NULL", "DEFAULT", "PRIMARY", "REFERENCES", "UNIQUE",
                                        "CHECK", "CONSTRAINT", "COLLATE", "GENERATED", "USING"}))
      break;
  }
  return typeText(definition.subspan(0, end));
}

// Errs towards a rewrite: a pair of types that no case below accepts yields false.
bool typeChangeKeepsRows(std::string_view fromText, std::string_view toText) {
  const PgType from = pgType(fromText);
  const PgType to = pgType(toText);
  if (from.bad || to.bad) return false;
  if (from.name == to.name && from.modifiers == to.modifiers) return true;
  const bool fromVarchar = from.name == "varchar";
  // A longer limit, none, or text: the stored strings all fit as they are.
  if (fromVarchar && to.name == "varchar") {
    // varchar(20) to varchar(50) passes as 50 >= 20; varchar to varchar(50) does not, since an
    // unlimited column may hold longer strings. The empty tests come first because they guard the
    // reads of element 0.
    return to.modifiers.empty() ||
           (!from.modifiers.empty() && to.modifiers[0] >= from.modifiers[0]);
  }
  if ((fromVarchar || from.name == "text") && (to.name == "text" || to.name == "varchar"))
    return to.name == "text" || to.modifiers.empty();
  // More digits at the same scale, or no limit: every stored value keeps its form.
  if (from.name == "numeric" && to.name == "numeric") {
    if (to.modifiers.empty()) return true;
    // numeric(10,2) to numeric(12,2) passes, to numeric(12,3) fails on the scale. An unlimited
    // numeric has no modifiers, so the size tests turn down giving it a limit.
    return from.modifiers.size() == 2 && to.modifiers.size() == 2 &&
           to.modifiers[1] == from.modifiers[1] && to.modifiers[0] >= from.modifiers[0];
  }
  return false;
}

std::optional<std::string> ColumnTypes::typeOf(const std::string& table,
                                               const std::string& column) const {
  if (auto known = tables_.find(table); known != tables_.end()) {
    if (auto found = known->second.columns.find(column); found != known->second.columns.end()) {
      // An entry of "" ends the search too: the migrations touched this column, so the database's
      // type for it is not used in its place.
      if (found->second.empty()) return std::nullopt;
      return found->second;
    }
    if (known->second.allKnown) return std::nullopt;  // the migrations made it without one
  }
  // Reached for a table without an entry, or for one whose entry lacks the column and is not
  // marked complete.
  if (database_ == nullptr || !useDatabase_) return std::nullopt;
  auto table_ = database_->find(table);
  if (table_ == database_->end()) return std::nullopt;
  auto found = table_->second.find(column);
  if (found == table_->second.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

void ColumnTypes::createTable(const std::string& table, std::span<const SqlToken> definitions) {
  Table made;
  // The elements of the column list are split as an ALTER TABLE's actions are: at the commas
  // outside nested parentheses.
  for (std::span<const SqlToken> element : alterActions(definitions)) {
    const SqlToken& first = element.front();
    // These bring in columns the list does not name, so a column missing from the entry must stay
    // possible.
    if (isAnyWord(first, {"LIKE", "INHERITS"})) made.allKnown = false;
    if (isAnyWord(first,
                  {"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN", "CHECK", "EXCLUDE", "LIKE"}))
      continue;
    if (first.kind != Kind::Word && first.kind != Kind::QuotedName) continue;
    made.columns[folded(first)] = definitionType(element.subspan(1));
  }
  remember(table);
  // Replaces the entry whole: columns kept under the same table name before do not survive.
  tables_[table] = std::move(made);
}

ColumnTypes::Table& ColumnTypes::tableNamed(const std::string& table) {
  // Must run before try_emplace, or a trial would save the freshly added entry as the earlier
  // state and endTrial would not remove it.
  remember(table);
  // A table no migration made: its other columns are the database's.
  return tables_.try_emplace(table, Table{{}, false}).first->second;
}

void ColumnTypes::addColumn(const std::string& table, const std::string& column, std::string type) {
  tableNamed(table).columns[column] = std::move(type);
}

void ColumnTypes::setType(const std::string& table, const std::string& column, std::string type) {
  tableNamed(table).columns[column] = std::move(type);
}

void ColumnTypes::dropColumn(const std::string& table, const std::string& column) {
  remember(table);
  if (auto known = tables_.find(table); known != tables_.end()) known->second.columns.erase(column);
}

void ColumnTypes::renameColumn(const std::string& table, const std::string& from,
                               const std::string& to) {
  remember(table);
  // Read before the erase below, and through typeOf, so that a type only the database knows moves
  // to the new name as well.
  const std::optional<std::string> type = typeOf(table, from);
  Table& known = tableNamed(table);
  known.columns.erase(from);
  // An unknown type is stored as "" rather than left out, so typeOf answers nullopt for the new
  // name without asking the database.
  known.columns[to] = type.value_or("");
}

void ColumnTypes::renameTable(const std::string& from, const std::string& to) {
  // Both names change, so both are set aside: endTrial has to bring back the old one and restore
  // or remove the new one.
  remember(from);
  remember(to);
  auto known = tables_.find(from);
  if (known == tables_.end()) {
    tables_[to] = Table{{}, false};
    return;
  }
  Table moved = std::move(known->second);
  tables_.erase(known);
  tables_[to] = std::move(moved);
}

void ColumnTypes::dropTable(const std::string& table) {
  remember(table);
  tables_.erase(table);
}

void ColumnTypes::tableOfUnknownColumns(const std::string& table) {
  remember(table);
  tables_[table] = Table{{}, false};
}

void ColumnTypes::remember(const std::string& table) {
  // Only the first call for a table in a trial saves anything; a later one would save a state the
  // trial had already changed.
  if (!trial_ || beforeTrial_.contains(table)) return;
  auto known = tables_.find(table);
  beforeTrial_.emplace(table,
                       known == tables_.end() ? std::nullopt : std::optional<Table>(known->second));
}

void ColumnTypes::endTrial() {
  for (auto& [table, before] : beforeTrial_) {
    // A table with a saved state gets it back, even if the trial dropped it; one that was absent
    // before is removed.
    if (before) {
      tables_[table] = std::move(*before);
    } else {
      tables_.erase(table);
    }
  }
  beforeTrial_.clear();
  trial_ = false;
}

}  // namespace kelvoran::check
