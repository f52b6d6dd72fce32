// A database's SQL differences as a table of values.
#pragma once

#include <string_view>

#include "datatypes/catalogue.h"

namespace kelvoran {

struct Dialect {
  std::string_view echoTag;        // printed before every statement sent: "MySQL---"
  const DataTypeMap* catalogue;    // type names accepted and what they become
  bool dropIndexOnTable;           // "ALTER TABLE t DROP INDEX i" rather than "DROP INDEX i"
  bool renameWithTo;               // "RENAME TO" rather than "RENAME"
};

const Dialect& mysqlDialect();
const Dialect& postgresDialect();
const Dialect& sqlite3Dialect();

}  // namespace kelvoran
