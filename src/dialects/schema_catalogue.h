// Where each database keeps its schema: one catalogue query per kind of object, each giving
// rows in the one layout below, so reading and normalising them is written once
// (schema_snapshot.cpp).
//
// A database's catalogue is a schema_catalogue_<db>.cpp defining its SchemaCatalogue, every
// query in the layout below (values as text; flags "1"/"0", "t"/"f" or "YES"/"NO"), named by
// its `Dialect` row.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

struct NamedCheck {
  std::string name;  // "" for a check without CONSTRAINT name
  std::string expression;
};

// What a CREATE TABLE statement alone says of a column.
struct ColumnExtras {
  std::string collation;   // "COLLATE NOCASE"; "" for none
  std::string expression;  // of a generated column, "(a + b)"; "" for none
};

// A type name the catalogue spells out, and the name users write for it.
struct TypeSpelling {
  std::string_view catalogue;  // upper-cased prefix: "CHARACTER VARYING"
  std::string_view usual;      // "VARCHAR"
};

struct SchemaCatalogue {
  std::string currentSchema;  // one value: the schema whose names stay unqualified
  std::string tables;         // table, its CREATE statement where the catalogue keeps it
  // table, column, type, nullable, has default, default, generated, position, collation ("" for
  // the default one)
  std::string columns;
  // One row per key part: table, index, unique, method, definition, part number, key text,
  // descending. Indexes behind a primary key or unique constraint are left out.
  std::string indexes;
  // One row per column of a constraint (one row for a check): table, kind ("p", "u", "f", "c"),
  // constraint id (unique within the table and kind), name, part number, column, referenced
  // table, referenced column, ON UPDATE action, ON DELETE action, check expression.
  std::string constraints;
  std::string views;       // view, definition
  std::string sequences;   // sequence, owning table ("" for none), definition; "" if no sequences
  std::string triggers;    // table or view, trigger, definition
  std::string extensions;  // extension, definition; "" where the database has none
  std::string types;       // type, definition; "" where the database has none
  std::string routines;    // name with argument types, kind, definition; "" for none
  // The quote around a schema name the database writes into view definitions ("`db`.t"),
  // removed so that the same view in another database reads the same; "" for none.
  std::string_view selfQualifierQuote;
  std::span<const TypeSpelling> typeSpellings;
  // For a database whose catalogue keeps checks only inside the CREATE TABLE statement.
  std::vector<NamedCheck> (*checksInTableSql)(std::string_view createTable) = nullptr;
  // For one that keeps a column's collation and generation expression only there.
  std::map<std::string, ColumnExtras> (*columnExtrasInTableSql)(std::string_view createTable) =
      nullptr;
  // A column type can make a sequence (PostgreSQL's serial), so a change to a table can too.
  bool columnsMakeSequences = false;
  // Where a query narrowed to some tables writes "$SCOPE(condition)", the condition's "$TABLES"
  // stands for them: this parameter ("$1::name[]"), bound to an array of their names, so that
  // the text stays the same for every set of tables; "" for a list of literals "('a', 'b')".
  std::string_view scopeParameter;
};

const SchemaCatalogue& postgresSchemaCatalogue();

// What a dump of PostgreSQL needs beyond the snapshot: the server's own rendering of each
// object. Names as the snapshot writes them ("name", "schema.name" outside the current
// schema), then the name quoted for a statement; objects of extensions left out.
struct PostgresDumpCatalogue {
  std::string extensions;   // name, schema (quoted)
  std::string types;        // order (1 enum, 2 domain, 3 composite), name, quoted, CREATE ...;
  std::string sequences;    // name, quoted, definition, owning column quoted ("" for none)
  std::string functions;    // name(args), kind ("function", "procedure"), quoted name(args),
                            // definition
  std::string constraints;  // table, name, kind, definition
  std::string indexes;      // table, index, definition
};
const PostgresDumpCatalogue& postgresDumpCatalogue();
const SchemaCatalogue& mysqlSchemaCatalogue();
const SchemaCatalogue& sqlite3SchemaCatalogue();

// The CHECK clauses of an SQLite CREATE TABLE statement, column and table level alike.
std::vector<NamedCheck> sqliteChecksInCreateTable(std::string_view createTable);

// The collation and generation expression of each column of an SQLite CREATE TABLE statement
// that has either, by column name.
std::map<std::string, ColumnExtras> sqliteColumnExtrasInCreateTable(std::string_view createTable);

}  // namespace kelvoran
