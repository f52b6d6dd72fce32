/*
 * Replaces the variables in a migration's raw SQL with their values, either for one half as a new
 * string or in place for a replay.
 */
#include "runner/file_variables.h"

#include "base/console.h"

namespace kelvoran {

Result<std::string> sqlWithVariables(const RunFile& file, const UpDown& half,
                                     const VariableValues& values) {
  Result<std::string> sql = substituteVariables(half.Sql, values);
  if (!sql) return Error::statusLine(shown(file.path) + ": " + sql.error().message);
  // Looks in the original text, where the variables are still named; the substituted SQL holds
  // only their values.
  for (std::string& secret : secretValuesUsed(half.Sql, values)) maskInOutput(std::move(secret));
  return sql;
}

Status putVariablesIn(RunFile& file, ReplayedHalves halves, const VariableValues& values) {
  Migration& migration = file.migration;
  if (migration.Vars != "true") return {};
  Result<std::string> up = sqlWithVariables(file, migration.Up, values);
  if (!up) return std::move(up).error();
  // Both halves are substituted before either is stored, so an error leaves the file unchanged.
  if (halves == ReplayedHalves::Both) {
    Result<std::string> down = sqlWithVariables(file, migration.Down, values);
    if (!down) return std::move(down).error();
    migration.Down.Sql = std::move(*down);
  }
  migration.Up.Sql = std::move(*up);
  migration.Vars.clear();
  return {};
}

}  // namespace kelvoran
