// Reads the catalogue queries of schema_catalogue_<db>.cpp and turns their rows into one
// snapshot, normalising what differs only in form (case of type names, spacing, DEFAULT NULL).
#include "dialects/schema_snapshot.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "base/text.h"
#include "dialects/dialect.h"
#include "dialects/schema_catalogue.h"

namespace kelvoran {
namespace {

// The result is nullptr for an unknown database type. Both callers test for that, and
// readSchemaSnapshot turns it into an error.
const SchemaCatalogue* schemaCatalogueFor(std::string_view dbType) {
  // The catalogue returned is a reference into this dialect, so the pointer is usable only as long
  // as the dialect lives.
  const Dialect* dialect = findDialect(dbType);
  return dialect != nullptr ? &dialect->schemaCatalogue() : nullptr;
}

// The databases spell a true flag differently, and the comparison is exact. Every other text, ""
// included, counts as false.
bool isTrue(const std::string& flag) {
  return flag == "1" || flag == "t" || flag == "true" || flag == "YES";
}

// Runs of white space outside string literals become one space; the ends and a final ";" go.
std::string collapsedSpace(std::string_view text) {
  std::string out;
  bool inLiteral = false, pendingSpace = false;
  for (char c : text) {
    // White space is only remembered here and written before the next visible character, so
    // leading space never gets out: "  a   b" gives "a b".
    if (!inLiteral && isAsciiSpace(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    // A doubled quote inside a literal toggles twice and leaves the state as it was, so 'it''s
    // ok' keeps its two spaces.
    if (c == '\'') inLiteral = !inLiteral;
    out += c;
  }
  while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
  return out;
}

// "(age > 0)" for "age > 0", "(age > 0)" and "((age > 0))" alike.
std::string parenthesised(std::string_view expression) {
  std::string text = collapsedSpace(expression);
  // A matching first and last character is not enough: in "(a) OR (b)" the depth is back at 0
  // after "(a)", before the end, so that pair does not enclose the whole text and has to stay.
  auto wrapsAll = [](const std::string& t) {
    if (t.size() < 2 || t.front() != '(' || t.back() != ')') return false;
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '(') ++depth;
      if (t[i] == ')' && --depth == 0 && i + 1 != t.size()) return false;
    }
    return true;
  };
  while (wrapsAll(text)) text = text.substr(1, text.size() - 2);
  // One pair is put back after all enclosing pairs are gone, so "((age > 0))" is first cut to "age
  // > 0" and ends as "(age > 0)".
  return "(" + text + ")";
}

// Upper-cased but for string literals: ENUM('a','B') keeps the values it has.
std::string upperCasedOutsideLiterals(std::string text) {
  bool inLiteral = false;
  for (char& c : text) {
    if (c == '\'') inLiteral = !inLiteral;
    if (!inLiteral) c = asciiUpper(c);
  }
  return text;
}

// The spelling is matched as a prefix of the upper-cased type and what follows it is kept, so a
// length survives: if "CHARACTER VARYING" were listed with the usual form "VARCHAR", "character
// varying(20)" would become "VARCHAR(20)".
std::string normalisedType(const std::string& type, const SchemaCatalogue& catalogue) {
  std::string upper = upperCasedOutsideLiterals(collapsedSpace(type));
  // The first matching spelling wins, so where one entry is a prefix of another, their order in
  // typeSpellings decides.
  for (const TypeSpelling& spelling : catalogue.typeSpellings) {
    if (upper.starts_with(spelling.catalogue)) {
      return std::string(spelling.usual) + upper.substr(spelling.catalogue.size());
    }
  }
  return upper;
}

// DEFAULT NULL is what a column without a default has; PostgreSQL may write "NULL::text".
std::optional<std::string> normalisedDefault(bool hasDefault, const std::string& value) {
  if (!hasDefault) return std::nullopt;
  // The upper-cased copy serves the comparison only. The default itself is returned as it came,
  // since the case inside a literal matters.
  std::string upper = asciiUpper(value);
  if (upper == "NULL" || upper.starts_with("NULL::")) return std::nullopt;
  return value;
}

// View and routine texts may name their own schema. Taking that name out lets the same definition
// compare equal in databases of different names: with the quote ` and the schema app,
// `app`.`users` becomes `users`.
std::string withoutSelfQualifier(std::string text, std::string_view quote,
                                 const std::string& schema) {
  if (quote.empty() || schema.empty()) return text;
  const std::string qualifier = std::string(quote) + schema + std::string(quote) + ".";
  // Each round erases one qualifier and shortens the text, so the loop ends although every search
  // starts again from the front.
  for (std::size_t at; (at = text.find(qualifier)) != std::string::npos;) {
    text.erase(at, qualifier.size());
  }
  return text;
}

// The history table and its side tables, as the snapshot names them.
std::set<std::string> leftOutTables(std::string_view historyTable, const std::string& schema) {
  // Snapshot names are unqualified in the current schema, so "app.history" is cut to "history"
  // when the schema is "app". With another schema the name stays qualified, and so do the two side
  // names built from it.
  std::string name(historyTable);
  if (auto dot = name.find('.'); dot != std::string::npos && name.substr(0, dot) == schema) {
    name = name.substr(dot + 1);
  }
  return {name, name + "_checksums", name + "_lock"};
}

// A catalogue query marks with "$SCOPE(condition)" where it can be narrowed to some tables:
// nothing when every table is read, else " AND condition", its "$TABLES" standing for them.
std::string narrowed(const std::string& sql, const std::string& tables) {
  static constexpr std::string_view kMarker = "$SCOPE(";
  static constexpr std::string_view kTables = "$TABLES";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = sql.find(kMarker, from)) != std::string::npos;) {
    out.append(sql, from, at - from);
    // Parentheses are counted from the one that opens the marker, so those inside the condition do
    // not end it early: in "$SCOPE(lower(t) IN $TABLES)" the first ")" only brings the depth from
    // 2 to 1.
    std::size_t end = at + kMarker.size();
    for (int depth = 1; end < sql.size(); ++end) {
      if (sql[end] == '(') ++depth;
      if (sql[end] == ')' && --depth == 0) break;
    }
    const std::size_t start = at + kMarker.size();
    if (!tables.empty()) {
      std::string condition = sql.substr(start, end - start);
      for (std::size_t t; (t = condition.find(kTables)) != std::string::npos;) {
        condition.replace(t, kTables.size(), tables);
      }
      out += "AND " + condition;
    }
    from = end + 1;
  }
  // A marker without its closing parenthesis leaves `from` one past the end of the text. The limit
  // turns that into an empty remainder, where substr would otherwise throw.
  return out + sql.substr(std::min(from, sql.size()));
}

// "('a', 'b')"; names are checked to need no quoting before they get here.
std::string inListOf(const std::set<std::string>& tables) {
  std::string list;
  for (const std::string& table : tables) list += (list.empty() ? "('" : ", '") + table + "'";
  // An empty set still gives a list with one empty name. "IN ()" is no valid SQL in PostgreSQL or
  // MySQL, and an empty text would make narrowed() drop the condition and read every table.
  return list.empty() ? "('')" : list + ")";
}

// "{a,b}": the same names as one array parameter.
std::string arrayOf(const std::set<std::string>& tables) {
  return joinText(std::vector<std::string>(tables.begin(), tables.end()), ",", "{", "}");
}

// The catalogue queries of one snapshot, sent together; each kind's rows come back by its slot.
class CatalogueReader {
 public:
  // A null `tables` leaves both members empty, which means an unrestricted read. Otherwise the
  // names go either into the SQL text as a list or, where the catalogue names a parameter, into
  // one bound array with the parameter's text in place of "$TABLES".
  CatalogueReader(const SchemaCatalogue& catalogue, const std::set<std::string>* tables) {
    if (tables == nullptr) return;
    if (catalogue.scopeParameter.empty()) {
      tables_ = inListOf(*tables);
    } else {
      tables_ = std::string(catalogue.scopeParameter);
      param_ = arrayOf(*tables);
    }
  }

  // Adds one query (none when `sql` is empty); its slot for rows().
  std::size_t add(const std::string& sql, const char* what, std::size_t width) {
    // The query's index is taken before the push below, so it is the place the query is about to
    // get. For a skipped kind it is the index of the next one, which is why `sent` must be tested
    // before it is used.
    kinds_.push_back({what, width, !sql.empty(), queries_.size()});
    if (!sql.empty()) {
      RepeatedQuery query{narrowed(sql, tables_), {}};
      // Only a query that narrowed() changed contains the placeholder. One without a marker comes
      // back as it was and must be sent without a parameter.
      if (!param_.empty() && query.sql != sql) query.params.push_back(param_);
      queries_.push_back(std::move(query));
    }
    return kinds_.size() - 1;
  }

  // Sends the queries; the first that fails is the error.
  Status run(Connection& connection) {
    results_ = connection.queryRepeated(queries_);
    for (const Kind& kind : kinds_) {
      if (!kind.sent) continue;
      // There may be fewer results than queries, so the index is tested before it is used.
      if (kind.query >= results_.size()) {
        return Error::logged("reading the schema's " + std::string(kind.what) +
                             ": no answer from the database");
      }
      const DbResult& result = results_[kind.query];
      if (!result.ok) {
        return Error::logged("reading the schema's " + std::string(kind.what) + ": " +
                             result.error);
      }
      for (const Row& row : result.rows) {
        if (row.size() < kind.width) {
          return Error::logged("reading the schema's " + std::string(kind.what) +
                               ": the catalogue gave " + std::to_string(row.size()) +
                               " values where " + std::to_string(kind.width) + " were expected");
        }
      }
    }
    return {};
  }

  // The rows of a slot, each at least its width wide; none for a query not sent.
  const std::vector<Row>& rows(std::size_t slot) const {
    // It is static because a reference to it is returned. The other reference handed out points
    // into results_ and lasts only as long as the reader.
    static const std::vector<Row> kNone;
    const Kind& kind = kinds_[slot];
    return kind.sent ? results_[kind.query].rows : kNone;
  }

 private:
  struct Kind {
    const char* what;
    std::size_t width;
    bool sent;
    std::size_t query;
  };

  std::string tables_;  // what "$TABLES" becomes; "" when every table is read
  std::string param_;   // the array of names bound for it, where it is a parameter
  std::vector<Kind> kinds_;
  std::vector<RepeatedQuery> queries_;
  std::vector<DbResult> results_;
};

// Text that is no number, or one too large for an int, counts as 0. Such rows sort by that value
// and do not end the read.
int number(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return 0;
  }
}

struct ConstraintParts {
  ConstraintKind kind = ConstraintKind::PrimaryKey;
  std::string name;
  // A map puts the parts in numeric order whatever order the rows came in. A part number seen
  // twice keeps the later row.
  std::map<int, Row> parts;  // by part number
};

// Every code other than "p", "u" and "f" is taken as a check.
ConstraintKind constraintKind(const std::string& code) {
  if (code == "p") return ConstraintKind::PrimaryKey;
  if (code == "u") return ConstraintKind::Unique;
  if (code == "f") return ConstraintKind::ForeignKey;
  return ConstraintKind::Check;
}

std::string constraintDefinition(const ConstraintParts& c) {
  // A check is described by the expression in its first part alone. The first part exists because
  // addConstraints makes a group only while storing a row in it.
  if (c.kind == ConstraintKind::Check) return parenthesised(c.parts.begin()->second[10]);
  std::vector<std::string> columns, referenced;
  for (const auto& [part, row] : c.parts) {
    columns.push_back(row[5]);
    // The referenced column may be empty, as when a foreign key names only its table. If all are,
    // the definition ends at the table name without a second list.
    if (!row[7].empty()) referenced.push_back(row[7]);
  }
  std::string definition = joinText(columns, ", ", "(", ")");
  if (c.kind != ConstraintKind::ForeignKey) return definition;
  const Row& first = c.parts.begin()->second;
  definition += " REFERENCES " + first[6];
  if (!referenced.empty()) definition += joinText(referenced, ", ", " (", ")");
  // NO ACTION is what a foreign key does when nothing is said, so it is left out and both ways of
  // writing it compare equal. An action of "cascade" in first[9] adds " ON DELETE CASCADE".
  for (auto [action, value] : {std::pair{"ON UPDATE ", first[8]}, {"ON DELETE ", first[9]}}) {
    std::string upper = asciiUpper(value);
    if (!upper.empty() && upper != "NO ACTION") definition += " " + std::string(action) + upper;
  }
  return definition;
}

using TableExtras = std::map<std::string, std::map<std::string, ColumnExtras>>;

// The tables, with what their CREATE statement alone says where the catalogue keeps it there:
// checks into the snapshot, and the columns' extras returned for addColumns.
TableExtras addTables(SchemaSnapshot& snapshot, const std::vector<Row>& rows,
                      const SchemaCatalogue& catalogue, const std::set<std::string>& leftOut) {
  TableExtras extras;
  for (const Row& row : rows) {
    if (leftOut.contains(row[0])) continue;
    // This makes the entry even for a table that has no rows of another kind. Columns, indexes and
    // constraints are later kept only where such an entry exists.
    TableSchema& table = snapshot.tables[row[0]];
    if (catalogue.columnExtrasInTableSql != nullptr) {
      if (auto found = catalogue.columnExtrasInTableSql(row[1]); !found.empty())
        extras[row[0]] = std::move(found);
    }
    // The hooks are optional: a catalogue whose queries already give the checks leaves this one
    // null.
    if (catalogue.checksInTableSql == nullptr) continue;
    for (NamedCheck& check : catalogue.checksInTableSql(row[1])) {
      table.constraints.push_back(
          {ConstraintKind::Check, std::move(check.name), parenthesised(check.expression)});
    }
  }
  return extras;
}

// The table a row belongs to; none for a left-out table, or a view's or sequence's columns.
TableSchema* tableOf(SchemaSnapshot& snapshot, const std::string& name) {
  auto found = snapshot.tables.find(name);
  return found == snapshot.tables.end() ? nullptr : &found->second;
}

void addColumns(SchemaSnapshot& snapshot, const std::vector<Row>& rows,
                const SchemaCatalogue& catalogue, const TableExtras& extras) {
  for (const Row& row : rows) {
    if (TableSchema* table = tableOf(snapshot, row[0])) {
      ColumnSchema column{.name = row[1],
                          .type = normalisedType(row[2], catalogue),
                          .nullable = isTrue(row[3]),
                          .defaultValue = normalisedDefault(isTrue(row[4]), row[5]),
                          .generated = collapsedSpace(row[6]),
                          .position = number(row[7]),
                          .collation = collapsedSpace(row[8])};
      if (auto ofTable = extras.find(row[0]); ofTable != extras.end()) {
        if (auto found = ofTable->second.find(row[1]); found != ofTable->second.end()) {
          // The collation read from the CREATE statement replaces the catalogue's, even when it is
          // empty. The expression is only added to a column that the catalogue already calls
          // generated.
          column.collation = found->second.collation;
          if (!column.generated.empty() && !found->second.expression.empty())
            column.generated += " AS " + parenthesised(found->second.expression);
        }
      }
      table->columns.push_back(std::move(column));
    }
  }
  for (auto& [name, table] : snapshot.tables) {
    // The name breaks ties, so columns with equal positions, such as those whose position could
    // not be read and became 0, still come out in one fixed order.
    std::sort(table.columns.begin(), table.columns.end(), [](const auto& a, const auto& b) {
      return std::tie(a.position, a.name) < std::tie(b.position, b.name);
    });
    // Catalogue positions keep the gaps dropped columns leave; only the order counts.
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      // Positions 1, 3 and 4 become 1, 2 and 3, so a table that once lost a column equals one
      // created without it.
      table.columns[i].position = static_cast<int>(i + 1);
    }
  }
}

void addIndexes(SchemaSnapshot& snapshot, const std::vector<Row>& rows) {
  // Each row is one key part of an index. The parts are collected here by (table, index) and
  // number, then appended in order below, so part 10 follows part 2 whatever order the rows arrive
  // in.
  std::map<std::pair<std::string, std::string>, std::map<int, std::string>> keys;
  for (const Row& row : rows) {
    TableSchema* table = tableOf(snapshot, row[0]);
    if (table == nullptr) continue;
    IndexSchema& index = table->indexes[row[1]];
    // These values describe the whole index and are set again by each of its rows, so the last row
    // decides.
    index.unique = isTrue(row[2]);
    index.method = row[3];
    index.definition = collapsedSpace(row[4]);
    keys[{row[0], row[1]}][number(row[5])] = row[6] + (isTrue(row[7]) ? " DESC" : "");
  }
  for (auto& [index, parts] : keys) {
    auto& indexKeys = snapshot.tables[index.first].indexes[index.second].keys;
    for (auto& [part, text] : parts) indexKeys.push_back(std::move(text));
  }
}

void addConstraints(SchemaSnapshot& snapshot, const std::vector<Row>& rows) {
  // Rows are grouped by table, kind code and row[2], not by the name in row[3], which may be empty
  // and so could not tell two constraints apart.
  std::map<std::tuple<std::string, std::string, std::string>, ConstraintParts> grouped;
  for (const Row& row : rows) {
    if (tableOf(snapshot, row[0]) == nullptr) continue;
    ConstraintParts& c = grouped[{row[0], row[1], row[2]}];
    c.kind = constraintKind(row[1]);
    c.name = row[3];
    c.parts[number(row[4])] = row;
  }
  for (const auto& [key, c] : grouped) {
    snapshot.tables[std::get<0>(key)].constraints.push_back(
        {c.kind, c.name, constraintDefinition(c)});
  }
  for (auto& [name, table] : snapshot.tables) {
    // The sort comes last because addTables may have added checks already. They are ordered by
    // kind, name and definition, so two equal schemas give equal lists.
    std::sort(table.constraints.begin(), table.constraints.end());
  }
}

}  // namespace

bool narrowReadsSequences(std::string_view dbType) {
  // An unknown database type gives false, not an error.
  const SchemaCatalogue* catalogue = schemaCatalogueFor(dbType);
  return catalogue != nullptr && catalogue->columnsMakeSequences;
}

// The names go unescaped into the quoted list of inListOf or the braces of arrayOf, so a quote,
// comma, brace or dot must not pass. Upper-case letters and the empty name fail too.
bool isScopeName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Result<SchemaSnapshot> readSchemaSnapshot(Connection& connection, std::string_view dbType,
                                          std::string_view historyTable) {
  return readSchemaSnapshot(connection, dbType, historyTable, nullptr);
}

Result<SchemaSnapshot> readSchemaSnapshot(Connection& connection, std::string_view dbType,
                                          std::string_view historyTable,
                                          const std::set<std::string>* onlyTables,
                                          bool withTriggers) {
  const SchemaCatalogue* catalogue = schemaCatalogueFor(dbType);
  if (catalogue == nullptr) {
    return Error::logged("no schema catalogue for database type \"" + std::string(dbType) + "\"");
  }
  if (onlyTables != nullptr && !std::all_of(onlyTables->begin(), onlyTables->end(), isScopeName)) {
    // With the pointer cleared, `narrow` below is false as well, so the triggers are read whatever
    // withTriggers says.
    onlyTables = nullptr;  // a name the narrowing cannot carry: read them all
  }
  CatalogueReader reader(*catalogue, onlyTables);
  const bool narrow = onlyTables != nullptr;
  // The schema's name serves a qualified history table and the views; a narrow read of
  // unqualified tables needs neither.
  const bool needsSchema = !narrow || historyTable.find('.') != std::string_view::npos;
  const bool readSequences = !narrow || catalogue->columnsMakeSequences;
  // Each width is one more than the highest index used on that kind's rows: addColumns reads up to
  // row[8] and asks for 9, constraintDefinition up to row[10] and asks for 11. Reading a further
  // value means raising the number here too.
  const std::size_t schemaSlot =
      reader.add(needsSchema ? catalogue->currentSchema : "", "current schema", 1);
  const std::size_t tablesSlot = reader.add(catalogue->tables, "tables", 2);
  const std::size_t columnsSlot = reader.add(catalogue->columns, "columns", 9);
  const std::size_t indexesSlot = reader.add(catalogue->indexes, "indexes", 8);
  const std::size_t constraintsSlot = reader.add(catalogue->constraints, "constraints", 11);
  const std::size_t viewsSlot = reader.add(narrow ? "" : catalogue->views, "views", 2);
  const std::size_t sequencesSlot =
      reader.add(readSequences ? catalogue->sequences : "", "sequences", 3);
  const std::size_t triggersSlot =
      reader.add(narrow && !withTriggers ? "" : catalogue->triggers, "triggers", 3);
  const std::size_t extensionsSlot =
      reader.add(narrow ? "" : catalogue->extensions, "extensions", 2);
  const std::size_t typesSlot = reader.add(narrow ? "" : catalogue->types, "types", 2);
  const std::size_t routinesSlot =
      reader.add(narrow ? "" : catalogue->routines, "functions and procedures", 3);
  if (Status read = reader.run(connection); !read) return std::move(read).error();

  const std::vector<Row>& schemaRows = reader.rows(schemaSlot);
  // No row, or a query that was not sent, leaves the schema empty. Then no name is cut and
  // withoutSelfQualifier returns its text unchanged.
  const std::string schema = schemaRows.empty() ? "" : schemaRows.front()[0];
  const std::set<std::string> leftOut = leftOutTables(historyTable, schema);

  // Tables first: the rows of the other kinds are kept only for the tables read here.
  SchemaSnapshot snapshot;
  const TableExtras extras = addTables(snapshot, reader.rows(tablesSlot), *catalogue, leftOut);
  addColumns(snapshot, reader.rows(columnsSlot), *catalogue, extras);
  addIndexes(snapshot, reader.rows(indexesSlot));
  addConstraints(snapshot, reader.rows(constraintsSlot));
  for (const Row& row : reader.rows(viewsSlot)) {
    // The qualifier is taken out before the spacing is normalised, on the text as the database
    // gave it.
    snapshot.views[row[0]] =
        collapsedSpace(withoutSelfQualifier(row[1], catalogue->selfQualifierQuote, schema));
  }
  for (const Row& row : reader.rows(sequencesSlot)) {
    // The left-out set is matched against row[1], while the sequence is stored under its own name
    // in row[0].
    if (!leftOut.contains(row[1])) snapshot.sequences[row[0]] = row[2];
  }
  for (const Row& row : reader.rows(triggersSlot)) {
    // The filter is the left-out set and not tableOf, because a trigger may belong to a view,
    // which has no entry among the tables.
    if (!leftOut.contains(row[0])) snapshot.triggers[{row[0], row[1]}] = collapsedSpace(row[2]);
  }
  for (const Row& row : reader.rows(extensionsSlot)) snapshot.extensions[row[0]] = row[1];
  for (const Row& row : reader.rows(typesSlot)) snapshot.types[row[0]] = collapsedSpace(row[1]);
  for (const Row& row : reader.rows(routinesSlot)) {
    snapshot.routines[row[0]] = {row[1], collapsedSpace(withoutSelfQualifier(
                                             row[2], catalogue->selfQualifierQuote, schema))};
  }
  return snapshot;
}

}  // namespace kelvoran
