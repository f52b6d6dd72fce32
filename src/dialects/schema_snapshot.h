// A database's schema as one normalised description, read from its catalogue: what a migration
// can change, with nothing that depends on the order the catalogue lists it in. Two databases
// with the same schema give equal snapshots, whatever order their objects were created in.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "dialects/connection.h"

namespace kelvoran {

struct ColumnSchema {
  std::string name;
  std::string type;  // as the catalogue gives it, upper-cased: "VARCHAR(255)", "INT(11)"
  bool nullable = true;
  std::optional<std::string> defaultValue;  // none for no default, and for DEFAULT NULL
  std::string generated;  // "AUTO_INCREMENT", "GENERATED ALWAYS AS IDENTITY", ...; "" if plain
  int position = 0;       // 1-based among the table's columns
  // "COLLATE utf8mb4_bin" where it is not the one the column gets by default ("" then): of the
  // database (MySQL, with its character set), of the type (PostgreSQL), BINARY (SQLite).
  std::string collation;

  bool operator==(const ColumnSchema&) const = default;
};

struct IndexSchema {
  std::vector<std::string> keys;  // columns or expressions in index order, "name DESC" if so
  bool unique = false;
  std::string method;  // "btree", "HASH", ...; "" where the database has one kind
  // What the keys do not say: a partial index's condition; "(invalid)" for an index a failed
  // CREATE INDEX CONCURRENTLY left, which the server keeps but does not use.
  std::string definition;

  bool operator==(const IndexSchema&) const = default;
};

enum class ConstraintKind { PrimaryKey, Unique, Check, ForeignKey };

struct ConstraintSchema {
  ConstraintKind kind = ConstraintKind::PrimaryKey;
  std::string name;  // "" where the database keeps none (SQLite)
  // "(id)", "(email)", "(age > 0)", "(author_id) REFERENCES authors (id) ON DELETE CASCADE"
  std::string definition;

  auto operator<=>(const ConstraintSchema&) const = default;
};

struct TableSchema {
  std::vector<ColumnSchema> columns;           // by position
  std::map<std::string, IndexSchema> indexes;  // by name; those behind a constraint left out
  std::vector<ConstraintSchema> constraints;   // sorted

  bool operator==(const TableSchema&) const = default;
};

// A function or procedure: its kind and its whole definition, as the database gives it back.
struct RoutineSchema {
  std::string kind;        // "function", "procedure"
  std::string definition;  // spacing normalised, like a view's

  bool operator==(const RoutineSchema&) const = default;
};

// Names are unqualified in the schema a connection works in (PostgreSQL's current schema),
// "schema.name" elsewhere.
struct SchemaSnapshot {
  std::map<std::string, TableSchema> tables;
  std::map<std::string, std::string> views;      // name -> definition
  std::map<std::string, std::string> sequences;  // name -> definition ("" where none is read)
  // (table or view, trigger name) -> definition, with " (disabled)" for one that does not fire
  std::map<std::pair<std::string, std::string>, std::string> triggers;
  // Read by a whole read only: no typed change makes them.
  std::map<std::string, std::string> extensions;  // name -> "version 1.6" (PostgreSQL)
  // name -> "ENUM ('a', 'b')", "DOMAIN integer NOT NULL CHECK (...)", "COMPOSITE (a integer)"
  std::map<std::string, std::string> types;
  std::map<std::string, RoutineSchema> routines;  // "name(argument types)" -> routine

  bool operator==(const SchemaSnapshot&) const = default;
};

// Reads the schema of the database `connection` works in; `dbType` is a -dbType value
// ("postgres", "mysql", "sqlite3"). The history table `historyTable` and its side tables
// (`<history>_checksums`, `<history>_lock`) are left out with everything that belongs to them.
// Only reads: takes no lock and writes nothing.
Result<SchemaSnapshot> readSchemaSnapshot(Connection& connection, std::string_view dbType,
                                          std::string_view historyTable);

// Only the tables in `onlyTables`, with their columns, indexes, constraints and triggers, and
// every sequence where a column type can make one (PostgreSQL): what a typed change to those
// tables can touch, read at the cost of those tables alone. Views are not read. Names are
// unqualified, of lower-case letters, digits and "_"; when one is not, or onlyTables is nullptr,
// everything is read. A narrow read leaves the triggers out when `withTriggers` is false: for a
// caller that knows those tables can have none.
Result<SchemaSnapshot> readSchemaSnapshot(Connection& connection, std::string_view dbType,
                                          std::string_view historyTable,
                                          const std::set<std::string>* onlyTables,
                                          bool withTriggers = true);

// Whether a narrow read of this database's schema gives the sequences.
bool narrowReadsSequences(std::string_view dbType);

// Whether readSchemaSnapshot can narrow its reading to a table of this name.
bool isScopeName(std::string_view name);

}  // namespace kelvoran
