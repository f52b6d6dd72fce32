// Rules about the statements a run sends, generated and raw alike, read through the SQL
// tokenizer: what loses data, what locks a live table, what a failure leaves half done.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>

#include "base/text.h"
#include "dialects/sql_script.h"
#include "dialects/statement_builder.h"
#include "runner/check_column_types.h"
#include "runner/check_findings.h"
#include "runner/check_tokens.h"

namespace kelvoran::check {
namespace {

using Kind = SqlToken::Kind;

// Functions PostgreSQL marks volatile that are common as column defaults: each row gets its own
// value, so adding the column writes every row under an exclusive lock.
bool hasVolatileCall(std::span<const SqlToken> tokens) {
  static constexpr std::string_view kVolatile[] = {
      "RANDOM",           "CLOCK_TIMESTAMP",  "TIMEOFDAY",
      "GEN_RANDOM_UUID",  "UUID_GENERATE_V1", "UUID_GENERATE_V1MC",
      "UUID_GENERATE_V4", "NEXTVAL",          "GEN_RANDOM_BYTES"};
  // Written as i + 1 < size because size - 1 would wrap around for an empty span. A name counts
  // only with "(" right after it, so a call to random() matches but a bare word random does not.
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
  HalfContext(const Dialect& d, std::string_view name, FileFindings& findings, ColumnTypes* t)
      : dialect(d), halfName(name), out(findings), types(t) {}

  const Dialect& dialect;
  std::string_view halfName;  // "up" or "down"
  FileFindings& out;
  ColumnTypes* types;  // PostgreSQL: the column types as the statements so far leave them
  std::vector<TableName> created;           // by earlier statements of the half
  std::optional<std::string> concurrently;  // the first CONCURRENTLY statement
  bool schemaChange = false;
  bool dataChange = false;
  bool raw = false;    // the statement being read is raw SQL
  std::size_t at = 0;  // its place in the half
  std::vector<TableEvent> rawEvents;

  // A SQLite table rebuild (rows copied into a new table that then takes the old one's name)
  // is read as a whole, so its drops are held until the half is read.
  struct Copy {
    TableName into, from;
    std::size_t at;
  };
  struct Rename {
    TableName from, to;
    std::size_t at;
  };
  struct HeldDrop {
    std::string_view rule;
    TableName table;
    std::size_t at;
    std::string message, saferForm;
  };
  std::vector<Copy> copies;
  std::vector<Rename> renames;
  std::vector<HeldDrop> held;

  bool isUp() const { return halfName == "up"; }
  bool postgres() const { return dialect.syntax == SqlSyntax::Postgres; }
  bool createdHere(const TableName& table) const {
    return std::any_of(created.begin(), created.end(),
                       [&](const TableName& t) { return t.sameTable(table); });
  }
  std::string where(std::string_view statement) const {
    return std::string(halfName) + ": " + excerpt(statement);
  }
  void event(TableEvent::Kind kind, const TableName& table) {
    if (raw) rawEvents.push_back({kind, table.parts.back(), "sql"});
  }
};

const std::string& key(const TableName& table) { return table.parts.back(); }

// The name `table` had before the renames between `since` and `at`.
TableName nameBefore(const HalfContext& half, TableName table, std::size_t at,
                     std::size_t since = 0) {
  for (auto r = half.renames.rbegin(); r != half.renames.rend(); ++r) {
    if (r->at < at && r->at >= since && r->to.sameTable(table)) table = r->from;
  }
  return table;
}

// The name `table` has once the renames after `at` are done.
TableName nameAfter(const HalfContext& half, TableName table, std::size_t at) {
  for (const HalfContext::Rename& r : half.renames) {
    if (r.at > at && r.from.sameTable(table)) table = r.to;
  }
  return table;
}

// Whether dropping `table` at `at` ends a rebuild: its rows were copied before into a table this
// half made, which by the end of the half has the name the dropped one had.
bool endsRebuild(const HalfContext& half, const TableName& table, std::size_t at) {
  const TableName original = nameBefore(half, table, at);
  return std::any_of(half.copies.begin(), half.copies.end(), [&](const HalfContext::Copy& copy) {
    return copy.at < at && copy.from.sameTable(table) && half.createdHere(copy.into) &&
           nameAfter(half, copy.into, copy.at).sameTable(original);
  });
}

void reportHeldDrops(HalfContext& half) {
  const bool sqlite = half.dialect.syntax == SqlSyntax::SQLite;
  std::vector<const HalfContext::HeldDrop*> rebuilt;
  for (const HalfContext::HeldDrop& drop : half.held) {
    if (drop.rule == "drop-table" && sqlite && endsRebuild(half, drop.table, drop.at))
      rebuilt.push_back(&drop);
  }
  for (const HalfContext::HeldDrop& drop : half.held) {
    // A column dropped from the old table of a rebuild: its rows live on in the new one.
    const bool inRebuild =
        std::any_of(rebuilt.begin(), rebuilt.end(), [&](const HalfContext::HeldDrop* table) {
          return table == &drop ||
                 (drop.rule == "drop-column" && table->at > drop.at &&
                  nameBefore(half, table->table, table->at, drop.at).sameTable(drop.table));
        });
    if (!inRebuild) half.out.add(drop.rule, drop.message, drop.saferForm);
  }
}

// Column list or AS query of a CREATE TABLE, after its name.
void createTable(Tokens& t, HalfContext& half) {
  // IF NOT EXISTS leaves a table that is there alone: it needs no absent one.
  const bool ifAbsent = t.words({"IF", "NOT", "EXISTS"});
  std::optional<TableName> table = t.name();
  if (!table) return;
  half.event(ifAbsent ? TableEvent::Kind::Use : TableEvent::Kind::Make, *table);
  std::span<const SqlToken> rest = t.rest();
  if (half.types != nullptr) {
    if (!rest.empty() && rest.front().kind == Kind::Open) {
      std::size_t close = rest.size();
      int depth = 0;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i].kind == Kind::Open) ++depth;
        if (rest[i].kind == Kind::Close && --depth == 0) {
          close = i;
          break;
        }
      }
      half.types->createTable(key(*table), rest.subspan(1, close - 1));
    } else {
      half.types->tableOfUnknownColumns(key(*table));
    }
  }
  // CREATE TABLE new AS SELECT ... FROM old: a copy of the rows.
  Tokens query(rest, half.dialect.syntax);
  if (query.word("AS")) {
    while (!query.done() && !query.atWord("FROM")) query.skip();
    if (query.word("FROM")) {
      if (std::optional<TableName> from = query.name())
        half.copies.push_back({*table, std::move(*from), half.at});
    }
  }
  half.created.push_back(std::move(*table));
}

void createIndex(Tokens& t, std::string_view text, HalfContext& half) {
  const bool concurrently = t.word("CONCURRENTLY");
  t.words({"IF", "NOT", "EXISTS"});
  if (!t.atWord("ON")) t.name();  // the index's own name
  if (!t.word("ON")) return;
  t.word("ONLY");
  const std::optional<TableName> table = t.name();
  if (table) half.event(TableEvent::Kind::Use, *table);
  if (!half.postgres() || concurrently || !table || half.createdHere(*table)) return;
  half.out.add("create-index-not-concurrently",
               half.where(text) + " blocks writes to " + table->shown + " until the index is built",
               "CREATE INDEX CONCURRENTLY in raw SQL, alone in a migration with "
               "\"noTransaction\": \"true\"");
}

// INSERT INTO new [(columns)] SELECT ... FROM old: the rows of old copied into new.
void insertInto(Tokens& t, HalfContext& half) {
  if (t.word("OR")) t.skip();
  if (!t.word("INTO")) return;
  std::optional<TableName> into = t.name();
  if (!into) return;
  half.event(TableEvent::Kind::Use, *into);
  std::span<const SqlToken> rest = t.rest();
  int depth = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i].kind == Kind::Open) ++depth;
    if (rest[i].kind == Kind::Close) --depth;
    if (depth != 0 || rest[i].kind != Kind::Word) continue;
    if (sameWord(rest[i].text, "VALUES")) return;
    if (!sameWord(rest[i].text, "FROM")) continue;
    Tokens from(rest.subspan(i + 1), half.dialect.syntax);
    if (std::optional<TableName> source = from.name())
      half.copies.push_back({std::move(*into), std::move(*source), half.at});
    return;
  }
}

// [COLUMN] [IF NOT EXISTS] name type ... [DEFAULT expression ...], after the ADD.
struct AddedColumn {
  std::optional<TableName> name;
  std::span<const SqlToken> definition;  // what follows the name
};
AddedColumn addedColumn(Tokens& t) {
  t.word("COLUMN");
  t.words({"IF", "NOT", "EXISTS"});
  AddedColumn added;
  added.name = t.name();
  if (added.name) added.definition = t.rest();
  return added;
}

bool hasVolatileDefault(std::span<const SqlToken> definition) {
  if (definition.empty()) return false;
  if (isSerialType(definition.front())) return true;
  for (std::size_t i = 1; i < definition.size(); ++i) {
    if (definition[i].kind == Kind::Word && sameWord(definition[i].text, "DEFAULT"))
      return hasVolatileCall(definition.subspan(i + 1));
  }
  return false;
}

void alterColumnType(Tokens& t, const TableName& table, const TableName& column,
                     std::string_view text, bool newTable, HalfContext& half) {
  const std::span<const SqlToken> rest = t.rest();
  const std::string type = definitionType(rest);
  // USING computes every value anew, and COLLATE changes how they sort: both rebuild.
  const bool recomputed = std::any_of(rest.begin(), rest.end(), [](const SqlToken& token) {
    return token.kind == Kind::Word &&
           (sameWord(token.text, "USING") || sameWord(token.text, "COLLATE"));
  });
  std::optional<std::string> before;
  if (half.types != nullptr) {
    before = half.types->typeOf(key(table), key(column));
    half.types->setType(key(table), key(column), type);
  }
  if (!half.postgres() || newTable) return;
  if (before && !recomputed && typeChangeKeepsRows(*before, type)) return;
  const std::string change =
      before ? " (" + *before + " to " + type + ")"
             : " (unless the new type is binary-compatible; its type before is not known here)";
  half.out.add("alter-column-type",
               half.where(text) + " rewrites " + table.shown +
                   " under an exclusive lock to change " + column.shown + change,
               "add a column of the new type, fill it in batches, and switch over");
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
      const AddedColumn added = addedColumn(t);
      if (!added.name) return;
      if (half.types != nullptr)
        half.types->addColumn(key(table), key(*added.name), definitionType(added.definition));
      if (!half.postgres() || newTable) return;
      if (hasVolatileDefault(added.definition)) {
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
    const std::optional<TableName> column = t.name();
    if (!column) return;
    if (t.word("TYPE") || t.words({"SET", "DATA", "TYPE"}))
      return alterColumnType(t, table, *column, text, newTable, half);
    if (!half.postgres() || newTable) return;
    if (t.words({"SET", "NOT", "NULL"})) {
      half.out.add("set-not-null",
                   half.where(text) + " scans all of " + table.shown + " under an exclusive lock",
                   "ADD CONSTRAINT ... CHECK (column IS NOT NULL) NOT VALID, VALIDATE it, then "
                   "SET NOT NULL");
    }
    return;
  }
  if (t.word("RENAME")) {
    if (t.word("TO")) {
      const std::optional<TableName> to = t.name();
      if (!to) return;
      half.event(TableEvent::Kind::Remove, table);
      half.event(TableEvent::Kind::Make, *to);
      if (half.types != nullptr) half.types->renameTable(key(table), key(*to));
      half.renames.push_back({table, *to, half.at});
      if (newTable) half.created.push_back(*to);
      return;
    }
    if (t.atAnyWord({"CONSTRAINT", "INDEX", "KEY"})) return;
    t.word("COLUMN");
    const std::optional<TableName> from = t.name();
    if (!from || !t.word("TO")) return;
    if (const std::optional<TableName> to = t.name(); to && half.types != nullptr)
      half.types->renameColumn(key(table), key(*from), key(*to));
    return;
  }
  if (t.word("DROP")) {
    if (t.atAnyWord(kNotColumn)) return;
    t.word("COLUMN");
    t.words({"IF", "EXISTS"});
    const std::optional<TableName> column = t.name();
    if (!column) return;
    if (half.types != nullptr) half.types->dropColumn(key(table), key(*column));
    if (!half.isUp() || newTable) return;
    half.held.push_back(
        {"drop-column", table, half.at,
         half.where(text) + " deletes the data of column " + column->shown + " in the up half",
         "stop using the column first, back it up, and drop it in a later migration"});
  }
}

void alterTable(Tokens& t, std::string_view text, HalfContext& half) {
  t.words({"IF", "EXISTS"});
  t.word("ONLY");
  const std::optional<TableName> table = t.name();
  if (!table) return;
  const std::vector<std::span<const SqlToken>> actions = alterActions(t.rest());
  const bool renamesTable = actions.size() == 1 && actions.front().size() >= 2 &&
                            sameWord(actions.front()[0].text, "RENAME") &&
                            sameWord(actions.front()[1].text, "TO");
  if (!renamesTable) half.event(TableEvent::Kind::Use, *table);
  for (std::span<const SqlToken> action : actions) alterAction(action, *table, text, half);
}

void dropTable(Tokens& t, std::string_view text, HalfContext& half) {
  t.words({"IF", "EXISTS"});
  std::vector<TableName> existing;
  while (std::optional<TableName> table = t.name()) {
    half.event(TableEvent::Kind::Remove, *table);
    if (half.types != nullptr) half.types->dropTable(key(*table));
    if (!half.createdHere(*table)) existing.push_back(std::move(*table));
    if (t.done() || t.rest().front().text != ",") break;
    t.skip();
  }
  if (!half.isUp()) return;
  for (TableName& table : existing) {
    half.held.push_back(
        {"drop-table", std::move(table), half.at,
         half.where(text) + " deletes a table and its rows in the up half",
         "rename it (or back it up) and drop it in a later migration once nothing uses it"});
  }
}

// One statement, in the order the run sends them.
// `raw` is the statement as splitStatements read it; null for a generated one.
void readStatement(std::string_view text, std::span<const SqlToken> tokens, const SqlStatement* raw,
                   HalfContext& half) {
  const SqlSyntax syntax = half.dialect.syntax;
  half.raw = raw != nullptr;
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
  } else if (t.word("INSERT") || t.word("REPLACE")) {
    insertInto(t, half);
  } else if (t.word("TRUNCATE") && half.isUp()) {
    half.out.add("truncate", half.where(text) + " deletes every row in the up half",
                 "back the rows up first, or move them to another table instead");
  }
}

void halfRules(const CheckedDocument& document, const UpDown& mig, std::string_view halfName,
               const DatabaseSettings& database, ColumnTypes* types, FileFindings& out) {
  const Dialect& dialect = database.row();
  HalfContext half{dialect, halfName, out, types};
  // A type the database does not know is an unknown-type finding; the run would stop before
  // sending anything, so only the raw SQL is read then.
  Result<std::vector<std::string>> built = ReturnQueries(dialect, mig, database.indexAffixes);
  const std::vector<std::string> generated = built ? std::move(*built) : std::vector<std::string>();
  for (const std::string& statement : generated) {
    readStatement(statement, tokenizeSql(statement, dialect.syntax), nullptr, half);
    ++half.at;
  }
  // Raw SQL is read once: its statements with their tokens.
  const std::vector<TokenizedStatement> statements = splitTokenized(mig.Sql, dialect.syntax);
  for (const TokenizedStatement& read : statements) {
    const SqlStatement& statement = read.statement;
    readStatement(
        std::string_view(mig.Sql).substr(statement.begin, statement.end - statement.begin),
        read.tokens, &statement, half);
    ++half.at;
  }
  reportHeldDrops(half);
  operationOrderRule(mig, halfName, half.rawEvents, out);
  rawSqlRules(document.migration, mig, halfName, statements, database, out);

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

void statementRules(const CheckedDocument& document, const DatabaseSettings& database,
                    ColumnTypes* types, FileFindings& out) {
  halfRules(document, document.migration.Up, "up", database, types, out);
  // The down half starts from what the up half left, and changes nothing after it.
  if (types != nullptr) types->beginTrial();
  halfRules(document, document.migration.Down, "down", database, types, out);
  if (types != nullptr) types->endTrial();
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
