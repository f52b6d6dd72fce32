// PostgreSQL renders most objects itself (pg_get_functiondef, pg_get_constraintdef,
// pg_get_indexdef, pg_get_viewdef, pg_get_triggerdef); a table has no such rendering, so it is
// written from the snapshot's columns, with its constraints as the server renders them.
// Order: extensions, types, sequences, functions (bodies not checked until used, as the
// server's own dump does), tables, foreign keys, sequence owners, indexes, views, triggers.
#include <map>

#include "dialects/schema_catalogue.h"
#include "dialects/schema_dump.h"
#include "dialects/schema_snapshot.h"

namespace kelvoran {
namespace {

// Checks each row against `width`, the least number of columns, so callers can index up to width -
// 1 without checks of their own.
Result<std::vector<Row>> rowsOf(Connection& connection, const std::string& sql, const char* what,
                                std::size_t width) {
  DbResult result = connection.query(sql);
  if (!result.ok)
    return Error::logged(std::string("reading the schema's ") + what + ": " + result.error);
  for (const Row& row : result.rows) {
    if (row.size() < width) {
      return Error::logged(std::string("reading the schema's ") + what + ": too few values");
    }
  }
  return std::move(result.rows);
}

// Only the name is quoted here; type, default and generated clause are pasted as SQL text. A
// not-null column id of type integer with default 0 gives "id" integer DEFAULT 0 NOT NULL.
std::string columnClause(const Dialect& dialect, const ColumnSchema& column) {
  std::string clause = "    " + quotedIdentifier(dialect, column.name) + " " + column.type;
  if (column.defaultValue) clause += " DEFAULT " + *column.defaultValue;
  if (!column.nullable) clause += " NOT NULL";
  if (!column.generated.empty()) clause += " " + column.generated;
  return clause;
}

}  // namespace

// All catalogue queries run before the first object is built, so a failed one returns its error
// and no partial dump. The sorted maps below hold pointers into these row vectors, which must
// therefore stay unchanged until the function returns.
Result<SchemaDump> readPostgresDump(Connection& connection, const Dialect& dialect,
                                    std::string_view historyTable) {
  Result<SchemaSnapshot> snapshot =
      readSchemaSnapshot(connection, dialect.driverModule, historyTable);
  if (!snapshot) return std::move(snapshot).error();
  const PostgresDumpCatalogue& queries = postgresDumpCatalogue();
  Result<std::vector<Row>> extensions = rowsOf(connection, queries.extensions, "extensions", 2);
  if (!extensions) return std::move(extensions).error();
  Result<std::vector<Row>> types = rowsOf(connection, queries.types, "types", 4);
  if (!types) return std::move(types).error();
  Result<std::vector<Row>> sequences = rowsOf(connection, queries.sequences, "sequences", 4);
  if (!sequences) return std::move(sequences).error();
  Result<std::vector<Row>> functions = rowsOf(connection, queries.functions, "functions", 4);
  if (!functions) return std::move(functions).error();
  Result<std::vector<Row>> constraints = rowsOf(connection, queries.constraints, "constraints", 4);
  if (!constraints) return std::move(constraints).error();
  Result<std::vector<Row>> indexes = rowsOf(connection, queries.indexes, "indexes", 3);
  if (!indexes) return std::move(indexes).error();

  SchemaDump dump;
  // The server's own dump does the same: a function body may name a table made after it.
  dump.prologue = {"SET check_function_bodies = false;"};
  auto quoted = [&](const std::string& name) { return quotedQualifiedName(dialect, name); };

  // The maps here and below make the order independent of the one the server returns rows in, so
  // the same schema gives the same text.
  std::map<std::string, std::string> sorted;
  for (const Row& row : *extensions) {
    sorted[row[0]] = row[1];
  }
  for (const auto& [name, schema] : sorted) {
    const std::string extension = quotedIdentifier(dialect, name);
    dump.objects.push_back(DumpedObject::of(
        "extension", name,
        "CREATE EXTENSION IF NOT EXISTS " + extension + " WITH SCHEMA " + schema + ";",
        "DROP EXTENSION IF EXISTS " + extension + ";"));
  }

  // Sorted by the group in column 0, then by name. Groups compare as text, so "10" would come
  // before "2".
  std::map<std::pair<std::string, std::string>, const Row*> typesSorted;
  for (const Row& row : *types) typesSorted[{row[0], row[1]}] = &row;
  for (const auto& [key, row] : typesSorted) {
    const bool domain = key.first == "2";
    // Column 3 is taken as the complete statement: no ";" is added, unlike for the other kinds.
    // Group "2" holds domains, which PostgreSQL drops with DROP DOMAIN.
    dump.objects.push_back(DumpedObject::of("type", key.second, (*row)[3],
                                            std::string(domain ? "DROP DOMAIN" : "DROP TYPE") +
                                                " IF EXISTS " + (*row)[2] + " CASCADE;"));
  }

  // Sequences come before the tables, whose column defaults may call nextval on them. Ownership
  // has to wait, because OWNED BY names a table column that must already exist.
  std::map<std::string, const Row*> sequencesSorted;
  for (const Row& row : *sequences) sequencesSorted[row[0]] = &row;
  for (const auto& [name, row] : sequencesSorted) {
    // In the drop script the tables go first and take the sequences they own with them; IF EXISTS
    // lets this statement pass when its sequence is already gone.
    dump.objects.push_back(DumpedObject::of("sequence", name,
                                            "CREATE SEQUENCE " + (*row)[1] + " " + (*row)[2] + ";",
                                            "DROP SEQUENCE IF EXISTS " + (*row)[1] + " CASCADE;"));
  }

  // A second row with the same kind and name would replace the first, so overloads are kept apart
  // only if column 0 differs between them.
  std::map<std::pair<std::string, std::string>, const Row*> functionsSorted;  // by kind, name
  for (const Row& row : *functions) functionsSorted[{row[1], row[0]}] = &row;
  for (const auto& [key, row] : functionsSorted) {
    const std::string& name = key.second;
    std::string definition = (*row)[3];
    // pg_get_functiondef ends its text with a newline; trimming puts the ";" directly after the
    // body instead of on a line of its own.
    while (!definition.empty() && (definition.back() == '\n' || definition.back() == ' ')) {
      definition.pop_back();
    }
    const std::string kind = (*row)[1];
    dump.objects.push_back(
        DumpedObject::of(kind, name, definition + ";",
                         "DROP " + std::string(kind == "procedure" ? "PROCEDURE" : "FUNCTION") +
                             " IF EXISTS " + (*row)[2] + ";"));
  }

  // Constraints by table: all but foreign keys inside CREATE TABLE, foreign keys after every
  // table is made, so that tables referring to each other load in any order.
  std::map<std::string, std::map<std::string, const Row*>> tableConstraints;
  for (const Row& row : *constraints) {
    // Rows for tables the snapshot leaves out, such as the history table, are dropped here.
    if (snapshot->tables.contains(row[0])) tableConstraints[row[0]][row[1]] = &row;
  }
  std::vector<DumpedObject> foreignKeys;
  for (const auto& [name, table] : snapshot->tables) {
    std::string create = "CREATE TABLE " + quoted(name) + " (";
    // The first entry follows a plain line break and later ones a comma, so columns and
    // constraints share one list and no comma trails, even for a table without columns.
    const char* separator = "\n";
    for (const ColumnSchema& column : table.columns) {
      create += separator + columnClause(dialect, column);
      separator = ",\n";
    }
    // For a table without constraints, operator[] adds an empty map and the loop does nothing.
    for (const auto& [constraint, row] : tableConstraints[name]) {
      const std::string clause =
          "CONSTRAINT " + quotedIdentifier(dialect, constraint) + " " + (*row)[3];
      // "f" is pg_constraint's code for a foreign key.
      if ((*row)[2] == "f") {
        foreignKeys.push_back(DumpedObject::of(
            "foreign key", constraint, "ALTER TABLE " + quoted(name) + " ADD " + clause + ";", "",
            false, name));
      } else {
        create += separator + ("    " + clause);
        separator = ",\n";
      }
    }
    create += "\n);";
    // Tables are dropped in reverse name order, whatever their references. If a refers to b, b
    // goes first while a's foreign key still points at it; CASCADE removes that constraint instead
    // of failing.
    dump.objects.push_back(DumpedObject::of("table", name, std::move(create),
                                            "DROP TABLE IF EXISTS " + quoted(name) + " CASCADE;"));
  }
  for (DumpedObject& foreignKey : foreignKeys) dump.objects.push_back(std::move(foreignKey));
  for (const auto& [name, row] : sequencesSorted) {
    // An empty column 3 means no table column owns the sequence. The drop stays empty, since
    // ownership ends with the sequence.
    if ((*row)[3].empty()) continue;
    dump.objects.push_back(
        DumpedObject::of("sequence owner", name,
                         "ALTER SEQUENCE " + (*row)[1] + " OWNED BY " + (*row)[3] + ";", ""));
  }

  std::map<std::string, const Row*> indexesSorted;
  for (const Row& row : *indexes) {
    if (snapshot->tables.contains(row[0])) indexesSorted[row[1]] = &row;
  }
  for (const auto& [name, row] : indexesSorted) {
    dump.objects.push_back(DumpedObject::of("index", name, (*row)[2] + ";", "", false, (*row)[0]));
  }

  std::vector<std::pair<std::string, std::string>> views(snapshot->views.begin(),
                                                         snapshot->views.end());
  for (const std::string& name : viewsInDependencyOrder(views)) {
    // A copy, so that cutting the prefix leaves the snapshot's text alone.
    std::string definition = snapshot->views[name];
    std::string kind = "VIEW";
    if (definition.starts_with("MATERIALIZED ")) {
      // 13 is the length of "MATERIALIZED " with its space: "MATERIALIZED SELECT 1" leaves "SELECT
      // 1" and moves the word into the kind. The drop needs it too, as PostgreSQL refuses DROP
      // VIEW on a materialized view.
      definition.erase(0, 13);
      kind = "MATERIALIZED VIEW";
    }
    dump.objects.push_back(DumpedObject::of(
        "view", name, "CREATE " + kind + " " + quoted(name) + " AS " + definition + ";",
        "DROP " + kind + " IF EXISTS " + quoted(name) + " CASCADE;"));
  }
  // Triggers come last because they need their table or view and their function. The key is
  // (table, trigger name), and dropping the table drops the trigger.
  for (const auto& [key, definition] : snapshot->triggers) {
    dump.objects.push_back(
        DumpedObject::of("trigger", key.second, definition + ";", "", false, key.first));
  }
  return dump;
}

}  // namespace kelvoran
