// A database's SQL differences as a table of values.
#pragma once

#include <span>
#include <string_view>

#include "datatypes/catalogue.h"
#include "dialects/sql_script.h"

namespace kelvoran {

struct Dialect {
  std::string_view echoTag;      // printed before every statement sent: "MySQL---"
  const DataTypeMap* catalogue;  // type names accepted and what they become
  bool dropIndexOnTable;         // "ALTER TABLE t DROP INDEX i" rather than "DROP INDEX i"
  bool renameWithTo;             // "RENAME TO" rather than "RENAME"
  std::string_view parameter;    // the marker of a statement's one bound parameter: "?", "$1"
  // Canonical types that keep a given length "(n)", and those that keep "(p,s)"; any other
  // length is dropped, because the database would reject it for that type.
  std::span<const std::string_view> typesWithLength;
  std::span<const std::string_view> typesWithPrecisionScale;
  std::string_view name;  // in messages: "PostgreSQL"
  bool transactionalDdl;  // schema changes roll back, so a migration runs in a transaction
  SqlSyntax syntax;       // how raw SQL is read for statement boundaries
};

const Dialect& mysqlDialect();
const Dialect& postgresDialect();
const Dialect& sqlite3Dialect();

}  // namespace kelvoran
