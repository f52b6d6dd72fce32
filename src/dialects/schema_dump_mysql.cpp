// MySQL and MariaDB render every object themselves (SHOW CREATE ...): the dump takes those
// statements, without what ties them to this server (a table's next AUTO_INCREMENT value, the
// DEFINER account), so they load into another database the same way. Foreign keys are checked
// only once everything is made, as the server's own dump does.
#include <map>

#include "base/text.h"
#include "dialects/schema_dump.h"
#include "dialects/schema_snapshot.h"

namespace kelvoran {
namespace {

// Removes " AUTO_INCREMENT=<n>" from a table's options: the counter is data, not schema.
std::string withoutCounter(std::string statement) {
  const std::string option = " AUTO_INCREMENT=";
  const std::size_t at = statement.rfind(option);
  if (at == std::string::npos || statement.find(')', at) != std::string::npos) return statement;
  std::size_t end = at + option.size();
  while (end < statement.size() && statement[end] >= '0' && statement[end] <= '9') ++end;
  return statement.erase(at, end - at);
}

// Removes "DEFINER=`user`@`host` " from a routine's or trigger's statement.
std::string withoutDefiner(std::string statement) {
  const std::size_t at = statement.find("DEFINER=");
  if (at == std::string::npos || at > 32) return statement;
  std::size_t end = at + 8;
  for (int quoted = 0; end < statement.size(); ++end) {
    if (statement[end] == '`') quoted ^= 1;
    if (!quoted && statement[end] == ' ') break;
  }
  return statement.erase(at, end + 1 - at);
}

// The statement SHOW CREATE gives for one object, in column `column`.
Result<std::string> shownCreate(Connection& connection, const std::string& what,
                                const std::string& quotedName, std::size_t column) {
  DbResult shown = connection.query("SHOW CREATE " + what + " " + quotedName);
  if (!shown.ok) return Error::logged("reading " + what + " " + quotedName + ": " + shown.error);
  if (shown.rows.empty() || shown.rows.front().size() <= column) {
    return Error::logged("reading " + what + " " + quotedName + ": the server showed nothing");
  }
  return shown.rows.front()[column];
}

}  // namespace

Result<SchemaDump> readMysqlDump(Connection& connection, const Dialect& dialect,
                                 std::string_view historyTable) {
  Result<SchemaSnapshot> snapshot =
      readSchemaSnapshot(connection, dialect.driverModule, historyTable);
  if (!snapshot) return std::move(snapshot).error();
  SchemaDump dump;
  dump.prologue = {"SET FOREIGN_KEY_CHECKS = 0;"};
  dump.epilogue = {"SET FOREIGN_KEY_CHECKS = 1;"};
  auto quoted = [&](const std::string& name) { return quotedIdentifier(dialect, name); };

  for (const auto& [name, definition] : snapshot->sequences) {
    Result<std::string> create = shownCreate(connection, "SEQUENCE", quoted(name), 1);
    if (!create) return std::move(create).error();
    dump.objects.push_back(DumpedObject::of("sequence", name, *create + ";",
                                            "DROP SEQUENCE IF EXISTS " + quoted(name) + ";"));
  }
  for (const auto& [name, table] : snapshot->tables) {
    Result<std::string> create = shownCreate(connection, "TABLE", quoted(name), 1);
    if (!create) return std::move(create).error();
    dump.objects.push_back(DumpedObject::of("table", name, withoutCounter(*create) + ";",
                                            "DROP TABLE IF EXISTS " + quoted(name) + ";"));
  }
  DbResult routines = connection.query(
      "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES "
      "WHERE ROUTINE_SCHEMA = DATABASE() ORDER BY ROUTINE_TYPE, ROUTINE_NAME");
  if (!routines.ok) return Error::logged("reading the schema's routines: " + routines.error);
  for (const Row& row : routines.rows) {
    if (row.size() < 2) continue;
    const std::string& type = row[0];  // FUNCTION or PROCEDURE
    Result<std::string> create = shownCreate(connection, type, quoted(row[1]), 2);
    if (!create) return std::move(create).error();
    dump.objects.push_back(DumpedObject::of(
        type == "FUNCTION" ? "function" : "procedure", row[1], withoutDefiner(*create) + ";",
        "DROP " + type + " IF EXISTS " + quoted(row[1]) + ";", true));
  }
  std::vector<std::pair<std::string, std::string>> views(snapshot->views.begin(),
                                                         snapshot->views.end());
  for (const std::string& name : viewsInDependencyOrder(views)) {
    dump.objects.push_back(DumpedObject::of(
        "view", name, "CREATE VIEW " + quoted(name) + " AS " + snapshot->views[name] + ";",
        "DROP VIEW IF EXISTS " + quoted(name) + ";"));
  }
  for (const auto& [key, definition] : snapshot->triggers) {
    Result<std::string> create = shownCreate(connection, "TRIGGER", quoted(key.second), 2);
    if (!create) return std::move(create).error();
    dump.objects.push_back(DumpedObject::of("trigger", key.second, withoutDefiner(*create) + ";",
                                            "", true, key.first));
  }
  return dump;
}

}  // namespace kelvoran
