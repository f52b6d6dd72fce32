// SQLite keeps every object's CREATE statement as it was written: the dump gives it back
// verbatim, so the reloaded schema holds the same text.
#include <map>

#include "dialects/schema_dump.h"
#include "dialects/schema_snapshot.h"

namespace kelvoran {

// The statements come from sqlite_schema, while the snapshot decides which tables and views are
// kept; indexes and triggers follow what they belong to.
Result<SchemaDump> readSqliteDump(Connection& connection, const Dialect& dialect,
                                  std::string_view historyTable) {
  Result<SchemaSnapshot> snapshot =
      readSchemaSnapshot(connection, dialect.driverModule, historyTable);
  if (!snapshot) return std::move(snapshot).error();
  // sql is NULL for the indexes SQLite makes itself for UNIQUE and PRIMARY KEY, which return with
  // their table. The escape makes "_" literal; as a wildcard it would also exclude a name like
  // "sqliteXlog".
  DbResult rows = connection.query(
      "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE sql IS NOT NULL "
      "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  if (!rows.ok) return Error::logged("reading the schema's statements: " + rows.error);
  // kind -> name -> (table, statement); sorted by name.
  std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> byKind;
  for (const Row& row : rows.rows) {
    if (row.size() < 4) continue;
    byKind[row[0]][row[1]] = {row[2], row[3]};
  }
  // Views count as well, because an INSTEAD OF trigger belongs to a view.
  auto kept = [&](const std::string& table) {
    return snapshot->tables.contains(table) || snapshot->views.contains(table);
  };
  SchemaDump dump;
  // The stored text has no closing ";", so one is added. A kind with no rows gives an empty map
  // here.
  for (const auto& [name, statement] : byKind["table"]) {
    if (!snapshot->tables.contains(name)) continue;
    dump.objects.push_back(
        DumpedObject::of("table", name, statement.second + ";",
                         "DROP TABLE IF EXISTS " + quotedIdentifier(dialect, name) + ";"));
  }
  for (const auto& [name, statement] : byKind["index"]) {
    if (!snapshot->tables.contains(statement.first)) continue;
    dump.objects.push_back(
        DumpedObject::of("index", name, statement.second + ";", "", false, statement.first));
  }
  // Filled from a sorted map, which gives viewsInDependencyOrder the distinct, name-ordered pairs
  // it expects. The text is the whole CREATE VIEW statement, so it names the view itself; that
  // match is ignored there.
  std::vector<std::pair<std::string, std::string>> views;
  for (const auto& [name, statement] : byKind["view"]) {
    if (snapshot->views.contains(name)) views.emplace_back(name, statement.second);
  }
  for (const std::string& name : viewsInDependencyOrder(views)) {
    dump.objects.push_back(
        DumpedObject::of("view", name, byKind["view"][name].second + ";",
                         "DROP VIEW IF EXISTS " + quotedIdentifier(dialect, name) + ";"));
  }
  // Made last, when the tables and views they sit on exist; the empty drop relies on SQLite
  // removing triggers with their table or view.
  for (const auto& [name, statement] : byKind["trigger"]) {
    if (!kept(statement.first)) continue;
    dump.objects.push_back(
        DumpedObject::of("trigger", name, statement.second + ";", "", false, statement.first));
  }
  return dump;
}

}  // namespace kelvoran
