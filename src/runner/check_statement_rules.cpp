// Rules about the statements a run sends, generated and raw alike, read through the SQL
// tokenizer: what loses data, what locks a live table, what a failure leaves half done.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>

#include "base/text.h"
#include "dialects/sql_script.h"
#include "dialects/statement_builder.h"
#include "runner/check_findings.h"

namespace kelvoran::check {
namespace {

using Kind = SqlToken::Kind;

bool sameWord(std::string_view word, std::string_view upperWord) {
  return equalsIgnoringAsciiCase(word, upperWord);
}

// A table name as the database resolves it: unquoted parts fold to lower case (PostgreSQL
// folds, the others compare table names without case here); quoted PostgreSQL parts keep it.
struct TableName {
  std::vector<std::string> parts;
  std::string shown;  // as written, for messages

  // Equal when the last parts are, and the schemas too where both name one.
  bool sameTable(const TableName& other) const {
    if (parts.empty() || other.parts.empty() || parts.back() != other.parts.back()) return false;
    return parts.size() == 1 || other.parts.size() == 1 || parts == other.parts;
  }
};

// Walks the tokens of one statement (or of one ALTER TABLE action).
class Tokens {
 public:
  Tokens(std::span<const SqlToken> tokens, SqlSyntax syntax) : tokens_(tokens), syntax_(syntax) {}

  bool done() const { return pos_ >= tokens_.size(); }
  bool atWord(std::string_view upperWord, std::size_t ahead = 0) const {
    const std::size_t at = pos_ + ahead;
    return at < tokens_.size() && tokens_[at].kind == Kind::Word &&
           sameWord(tokens_[at].text, upperWord);
  }
  bool atAnyWord(std::initializer_list<std::string_view> words) const {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return atWord(w); });
  }
  // Takes the word when it is next.
  bool word(std::string_view upperWord) {
    if (!atWord(upperWord)) return false;
    ++pos_;
    return true;
  }
  bool words(std::initializer_list<std::string_view> sequence) {
    std::size_t ahead = 0;
    for (std::string_view w : sequence) {
      if (!atWord(w, ahead++)) return false;
    }
    pos_ += sequence.size();
    return true;
  }
  void skipWords(std::initializer_list<std::string_view> optional) {
    while (atAnyWord(optional)) ++pos_;
  }
  void skip() { ++pos_; }

  // name [. name]...; nothing taken when no name is next.
  std::optional<TableName> name() {
    TableName table;
    while (!done()) {
      const SqlToken& token = tokens_[pos_];
      if (token.kind == Kind::Word) {
        table.parts.push_back(asciiLower(token.text));
      } else if (token.kind == Kind::QuotedName) {
        std::string_view inner = token.text.substr(1, token.text.size() - 2);
        table.parts.push_back(syntax_ == SqlSyntax::Postgres ? std::string(inner)
                                                             : asciiLower(inner));
      } else {
        break;
      }
      table.shown += token.text;
      ++pos_;
      if (done() || tokens_[pos_].text != ".") break;
      table.shown += '.';
      ++pos_;
    }
    if (table.parts.empty()) return std::nullopt;
    return table;
  }

  std::span<const SqlToken> rest() const { return tokens_.subspan(std::min(pos_, tokens_.size())); }

 private:
  std::span<const SqlToken> tokens_;
  SqlSyntax syntax_;
  std::size_t pos_ = 0;
};

// The parts of an ALTER TABLE between the commas outside parentheses.
std::vector<std::span<const SqlToken>> alterActions(std::span<const SqlToken> tokens) {
  std::vector<std::span<const SqlToken>> actions;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size()) {
      if (tokens[i].kind == Kind::Open) ++depth;
      if (tokens[i].kind == Kind::Close && depth > 0) --depth;
      if (depth > 0 || tokens[i].text != ",") continue;
    }
    if (i > start) actions.push_back(tokens.subspan(start, i - start));
    start = i + 1;
  }
  return actions;
}

// Functions PostgreSQL marks volatile that are common as column defaults: each row gets its own
// value, so adding the column writes every row under an exclusive lock.
bool hasVolatileCall(std::span<const SqlToken> tokens) {
  static constexpr std::string_view kVolatile[] = {
      "RANDOM",           "CLOCK_TIMESTAMP",  "TIMEOFDAY",
      "GEN_RANDOM_UUID",  "UUID_GENERATE_V1", "UUID_GENERATE_V1MC",
      "UUID_GENERATE_V4", "NEXTVAL",          "GEN_RANDOM_BYTES"};
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::Word || tokens[i + 1].kind != Kind::Open) continue;
    for (std::string_view name : kVolatile) {
      if (sameWord(tokens[i].text, name)) return true;
    }
  }
  return false;
}

// A serial type is a column with a nextval() default.
bool isSerialType(const SqlToken& type) {
  if (type.kind != Kind::Word) return false;
  for (std::string_view name :
       {"SERIAL", "BIGSERIAL", "SMALLSERIAL", "SERIAL2", "SERIAL4", "SERIAL8"}) {
    if (sameWord(type.text, name)) return true;
  }
  return false;
}

struct HalfContext {
  const Dialect& dialect;
  std::string_view halfName;  // "up" or "down"
  FileFindings& out;
  std::vector<TableName> created;           // by earlier statements of the half
  std::optional<std::string> concurrently;  // the first CONCURRENTLY statement
  bool schemaChange = false;
  bool dataChange = false;

  bool isUp() const { return halfName == "up"; }
  bool postgres() const { return dialect.syntax == SqlSyntax::Postgres; }
  bool createdHere(const TableName& table) const {
    return std::any_of(created.begin(), created.end(),
                       [&](const TableName& t) { return t.sameTable(table); });
  }
  std::string where(std::string_view statement) const {
    return std::string(halfName) + ": " + excerpt(statement);
  }
};

void createTable(Tokens& t, HalfContext& half) {
  t.words({"IF", "NOT", "EXISTS"});
  if (auto table = t.name()) half.created.push_back(std::move(*table));
}

void createIndex(Tokens& t, std::string_view text, HalfContext& half) {
  const bool concurrently = t.word("CONCURRENTLY");
  t.words({"IF", "NOT", "EXISTS"});
  if (!t.atWord("ON")) t.name();  // the index's own name
  if (!t.word("ON")) return;
  t.word("ONLY");
  const std::optional<TableName> table = t.name();
  if (!half.postgres() || concurrently || !table || half.createdHere(*table)) return;
  half.out.add("create-index-not-concurrently",
               half.where(text) + " blocks writes to " + table->shown + " until the index is built",
               "CREATE INDEX CONCURRENTLY in raw SQL, alone in a migration with "
               "\"noTransaction\": \"true\"");
}

// [COLUMN] [IF NOT EXISTS] name type ... [DEFAULT expression ...], after the ADD.
bool addsVolatileDefault(Tokens& t) {
  t.word("COLUMN");
  t.words({"IF", "NOT", "EXISTS"});
  if (!t.name() || t.done()) return false;
  const std::span<const SqlToken> definition = t.rest();
  if (isSerialType(definition.front())) return true;
  for (std::size_t i = 1; i < definition.size(); ++i) {
    if (definition[i].kind == Kind::Word && sameWord(definition[i].text, "DEFAULT"))
      return hasVolatileCall(definition.subspan(i + 1));
  }
  return false;
}

void alterAction(std::span<const SqlToken> action, const TableName& table, std::string_view text,
                 HalfContext& half) {
  Tokens t(action, half.dialect.syntax);
  const bool newTable = half.createdHere(table);
  static const std::initializer_list<std::string_view> kNotColumn = {
      "CONSTRAINT", "PRIMARY",  "UNIQUE",  "FOREIGN",   "CHECK",  "INDEX", "KEY",
      "EXCLUDE",    "FULLTEXT", "SPATIAL", "PARTITION", "PERIOD", "SYSTEM"};
  if (t.word("ADD")) {
    if (!t.atAnyWord(kNotColumn)) {
      if (!half.postgres() || newTable) return;
      if (addsVolatileDefault(t)) {
        half.out.add("volatile-default",
                     half.where(text) + " gives every row of " + table.shown +
                         " its own value: the table is rewritten under an exclusive lock",
                     "add the column without a default, fill it in batches, then SET DEFAULT");
      }
      return;
    }
    if (t.word("CONSTRAINT")) t.name();
    const bool checked = t.atWord("CHECK") || t.atWord("FOREIGN");
    const bool notValid = action.size() >= 2 && sameWord(action[action.size() - 2].text, "NOT") &&
                          sameWord(action.back().text, "VALID");
    if (half.postgres() && checked && !notValid && !newTable) {
      half.out.add("constraint-without-not-valid",
                   half.where(text) + " checks every row of " + table.shown +
                       " while holding a lock that blocks writes",
                   "add it with NOT VALID, then VALIDATE CONSTRAINT in a later migration");
    }
    return;
  }
  if (t.word("ALTER")) {
    t.word("COLUMN");
    t.name();
    if (!half.postgres() || newTable) return;
    if (t.atWord("TYPE") || t.words({"SET", "DATA", "TYPE"})) {
      half.out.add("alter-column-type",
                   half.where(text) + " rewrites " + table.shown +
                       " under an exclusive lock (unless the new type is binary-compatible)",
                   "add a column of the new type, fill it in batches, and switch over");
    } else if (t.words({"SET", "NOT", "NULL"})) {
      half.out.add("set-not-null",
                   half.where(text) + " scans all of " + table.shown + " under an exclusive lock",
                   "ADD CONSTRAINT ... CHECK (column IS NOT NULL) NOT VALID, VALIDATE it, then "
                   "SET NOT NULL");
    }
    return;
  }
  if (t.word("DROP")) {
    if (t.atAnyWord(kNotColumn) || !half.isUp() || newTable) return;
    t.word("COLUMN");
    t.words({"IF", "EXISTS"});
    const std::optional<TableName> column = t.name();
    if (!column) return;
    half.out.add(
        "drop-column",
        half.where(text) + " deletes the data of column " + column->shown + " in the up half",
        "stop using the column first, back it up, and drop it in a later migration");
  }
}

void alterTable(Tokens& t, std::string_view text, HalfContext& half) {
  t.words({"IF", "EXISTS"});
  t.word("ONLY");
  const std::optional<TableName> table = t.name();
  if (!table) return;
  for (std::span<const SqlToken> action : alterActions(t.rest()))
    alterAction(action, *table, text, half);
}

void dropTable(Tokens& t, std::string_view text, HalfContext& half) {
  if (!half.isUp()) return;
  t.words({"IF", "EXISTS"});
  bool anyExisting = false;
  while (std::optional<TableName> table = t.name()) {
    if (!half.createdHere(*table)) anyExisting = true;
    if (t.done() || t.rest().front().text != ",") break;
    t.skip();
  }
  if (!anyExisting) return;
  half.out.add("drop-table", half.where(text) + " deletes a table and its rows in the up half",
               "rename it (or back it up) and drop it in a later migration once nothing uses it");
}

// One statement, in the order the run sends them.
// `raw` is the statement as splitStatements read it; null for a generated one.
void readStatement(std::string_view text, std::span<const SqlToken> tokens, const SqlStatement* raw,
                   HalfContext& half) {
  const SqlSyntax syntax = half.dialect.syntax;
  Tokens t(tokens, syntax);
  if (t.atAnyWord({"INSERT", "UPDATE", "DELETE", "REPLACE", "LOAD"})) half.dataChange = true;
  if (t.atAnyWord({"CREATE", "ALTER", "DROP", "RENAME", "TRUNCATE"})) half.schemaChange = true;
  // Only raw SQL can hold CONCURRENTLY; the runner's own reading decides whether it must run
  // outside a transaction.
  if (raw != nullptr && half.postgres() && !half.concurrently &&
      std::any_of(tokens.begin(), tokens.end(), [](const SqlToken& token) {
        return token.kind == SqlToken::Kind::Word && sameWord(token.text, "CONCURRENTLY");
      })) {
    const TransactionConflict conflict = findTransactionConflict(text, syntax);
    if (conflict && conflict.statement.find("CONCURRENTLY") != std::string::npos)
      half.concurrently = std::string(text);
  }

  if (t.word("CREATE")) {
    t.words({"OR", "REPLACE"});
    t.skipWords({"GLOBAL", "LOCAL", "TEMP", "TEMPORARY", "UNLOGGED"});
    if (t.word("TABLE")) return createTable(t, half);
    t.skipWords({"UNIQUE", "FULLTEXT", "SPATIAL"});
    if (t.word("INDEX")) return createIndex(t, text, half);
  } else if (t.words({"ALTER", "TABLE"})) {
    alterTable(t, text, half);
  } else if (t.words({"DROP", "TABLE"})) {
    dropTable(t, text, half);
  } else if (t.word("TRUNCATE") && half.isUp()) {
    half.out.add("truncate", half.where(text) + " deletes every row in the up half",
                 "back the rows up first, or move them to another table instead");
  }
}

void halfRules(const CheckedDocument& document, const UpDown& mig, std::string_view halfName,
               const Dialect& dialect, const IndexAffixes& affixes, FileFindings& out) {
  HalfContext half{dialect, halfName, out, {}, {}, false, false};
  // A type the database does not know is an unknown-type finding; the run would stop before
  // sending anything, so only the raw SQL is read then.
  Result<std::vector<std::string>> built = ReturnQueries(dialect, mig, affixes);
  const std::vector<std::string> generated = built ? std::move(*built) : std::vector<std::string>();
  for (const std::string& statement : generated)
    readStatement(statement, tokenizeSql(statement, dialect.syntax), nullptr, half);
  // Raw SQL is read once: its statements with their tokens.
  for (const TokenizedStatement& read : splitTokenized(mig.Sql, dialect.syntax)) {
    const SqlStatement& statement = read.statement;
    readStatement(
        std::string_view(mig.Sql).substr(statement.begin, statement.end - statement.begin),
        read.tokens, &statement, half);
  }

  if (half.concurrently && document.migration.NoTransaction != "true") {
    out.add("concurrently-in-transaction",
            half.where(*half.concurrently) +
                " cannot run inside a transaction, so the whole migration runs outside one "
                "although it is not marked noTransaction: a failure leaves it partly applied, "
                "and -singleTransaction refuses it",
            "the CONCURRENTLY statement alone in a migration with \"noTransaction\": \"true\"");
  }
  if (dialect.syntax == SqlSyntax::MySQL && half.schemaChange && half.dataChange) {
    out.add("mixed-schema-and-data",
            std::string(halfName) +
                ": schema and data changes in one migration; MySQL/MariaDB commits each schema "
                "change at once, so a failure leaves the migration partly applied",
            "the data change in a migration of its own");
  }
}

}  // namespace

void statementRules(const CheckedDocument& document, const Dialect& dialect,
                    const IndexAffixes& affixes, FileFindings& out) {
  halfRules(document, document.migration.Up, "up", dialect, affixes, out);
  halfRules(document, document.migration.Down, "down", dialect, affixes, out);
}

void duplicateIndexNameRule(std::span<const UsableDocument> documents, const Dialect& dialect,
                            const IndexAffixes& affixes,
                            std::vector<std::vector<Finding>>& findings) {
  // MySQL keeps index names per table; PostgreSQL and SQLite per schema.
  if (dialect.syntax == SqlSyntax::MySQL) return;
  struct Holder {
    std::string table;
    const CheckedDocument* document;
  };
  std::map<std::string, Holder> live;
  const auto nameOf = [&](const std::vector<Column>& columns) {
    std::vector<std::string> fields;
    for (const Column& column : columns) fields.push_back(column.FieldName + " ");
    return indexName(fields, affixes);
  };
  for (const UsableDocument& usable : documents) {
    const CheckedDocument& document = *usable.document;
    const UpDown& up = document.migration.Up;
    FileFindings out(document, findings[usable.index]);
    // In the order the run sends them: additions before removals.
    for (const AddIndex& entry : up.AddIndex) {
      const std::string name = nameOf(entry.Columns);
      const auto [holder, added] = live.try_emplace(name, Holder{entry.TableName, &document});
      if (added) continue;
      const std::string by = holder->second.document == &document
                                 ? std::string("this migration")
                                 : quoteText(holder->second.document->path);
      out.add("duplicate-index-name",
              "the index name " + quoteText(name) + " for table " + quoteText(entry.TableName) +
                  " is already taken by table " + quoteText(holder->second.table) + " (" + by +
                  "): " + std::string(dialect.name) +
                  " keeps index names per schema, so the statement fails",
              "create one of them in raw SQL under a name of its own, e.g. " +
                  quoteText(entry.TableName + "_" + name));
    }
    for (const DropIndex& entry : up.DropIndex) live.erase(nameOf(entry.Columns));
  }
}

}  // namespace kelvoran::check
