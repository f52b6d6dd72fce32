#include "dialects/history_table.h"

namespace kelvoran {
namespace {

std::string firstValue(const DbResult& result) {
  return result.rows.empty() || result.rows[0].empty() ? std::string() : result.rows[0][0];
}

std::string lowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// to_regclass follows the search path exactly as the history statements will; a table not
// there yet resolves to the first schema of the path, where CREATE TABLE would put it.
// Unquoted names fold to lower case.
constexpr const char* kPostgresResolve =
    "SELECT current_database() || '.' || COALESCE("
    "(SELECT n.nspname || '.' || c.relname FROM pg_catalog.pg_class c"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE c.oid = pg_catalog.to_regclass($1::text)),"
    " CASE WHEN strpos($1::text, '.') > 0 THEN lower($1::text)"
    " ELSE COALESCE(current_schema(), 'public') || '.' || lower($1::text) END)";

}  // namespace

Result<std::string> resolvedHistoryTable(const Dialect& dialect, Connection& connection,
                                         const std::string& tableName) {
  switch (dialect.lock) {
    case LockKind::AdvisoryLock: {
      DbResult result = connection.query(kPostgresResolve, {tableName});
      if (!result.ok) return Error::logged(result.error);
      return firstValue(result);
    }
    case LockKind::NamedLock: {
      DbResult result = connection.query("SELECT DATABASE(), @@lower_case_table_names");
      if (!result.ok) return Error::logged(result.error);
      const Row row = result.rows.empty() ? Row{} : result.rows[0];
      const std::string database = row.empty() ? std::string() : row[0];
      const bool foldsCase = row.size() > 1 && row[1] != "0";
      std::string name =
          tableName.find('.') == std::string::npos ? database + "." + tableName : tableName;
      return foldsCase ? lowerCased(std::move(name)) : name;
    }
    case LockKind::ExclusiveFile:
      return tableName;
  }
  return tableName;
}

}  // namespace kelvoran
