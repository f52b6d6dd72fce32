// A database's schema as SQL that makes it again: the objects of its schema snapshot, each with
// the statement that creates it and the one that drops it, in an order that loads into an
// empty database. The statements come from the database's own renderings (PostgreSQL's
// pg_get_*def, MySQL's SHOW CREATE, SQLite's stored text) wherever it has one, so what is made
// again is what the catalogue holds; the snapshot says which objects there are. Reading only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/dialect.h"

namespace kelvoran {

struct DumpedObject {
  std::string kind;    // "table", "view", "index", "function", ...
  std::string name;    // as the snapshot names it
  std::string create;  // one statement with its ";"
  std::string drop;    // "" when dropping what it belongs to drops it (an index, a trigger)
  // A routine or trigger body whose ";" the database's client would take as the end: loaded
  // through the client between DELIMITER lines (MySQL).
  bool compound = false;
  std::string table;  // the table it belongs to (an index, a trigger, a foreign key); "" if none

  static DumpedObject of(std::string kind, std::string name, std::string create, std::string drop,
                         bool compound = false, std::string table = {}) {
    return {std::move(kind), std::move(name), std::move(create),
            std::move(drop), compound,        std::move(table)};
  }
};

struct SchemaDump {
  std::vector<std::string> prologue;  // session settings the statements need, each with ";"
  std::vector<DumpedObject> objects;  // in the order they are made
  std::vector<std::string> epilogue;  // what the prologue set, set back
};

// The schema of the database `connection` works in, without the history table `historyTable`
// and its side tables. Objects sorted by name within each kind, kinds in dependency order, so
// the same schema gives the same dump.
Result<SchemaDump> readSchemaDump(Connection& connection, const Dialect& dialect,
                                  std::string_view historyTable);

// The creating statements as one script. `forClient`: for the database's own client
// (psql, mariadb, sqlite3), with MySQL's DELIMITER lines around compound statements; else as
// kelvoran sends raw SQL, which finds the end of such bodies itself. A comment heads it.
std::string renderCreates(const SchemaDump& dump, const Dialect& dialect, bool forClient);

// The dropping statements, in the reverse order: what a down half sends to undo the creates.
std::string renderDrops(const SchemaDump& dump);

// The readers per database, for the dispatch of readSchemaDump.
Result<SchemaDump> readPostgresDump(Connection& connection, const Dialect& dialect,
                                    std::string_view historyTable);
Result<SchemaDump> readMysqlDump(Connection& connection, const Dialect& dialect,
                                 std::string_view historyTable);
Result<SchemaDump> readSqliteDump(Connection& connection, const Dialect& dialect,
                                  std::string_view historyTable);

// Views in an order where each comes after the views its definition names; ties and cycles by
// name. `views` are (name, definition) pairs sorted by name.
std::vector<std::string> viewsInDependencyOrder(
    const std::vector<std::pair<std::string, std::string>>& views);

// `name`, or `schema.name`, quoted part by part.
std::string quotedQualifiedName(const Dialect& dialect, std::string_view name);

}  // namespace kelvoran
