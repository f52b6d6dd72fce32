#include "migration/document_checks.h"

#include "base/console.h"
#include "base/text.h"

namespace kelvoran {
namespace {

void checkTypes(std::vector<std::string>& warnings, std::string_view halfName,
                const std::string& table, const std::vector<Column>& columns,
                const ColumnTypeRules* database) {
  if (database == nullptr) return;
  for (const Column& column : columns) {
    std::string problem = columnTypeProblem(*database, column.FieldName, column.DataType);
    if (!problem.empty()) {
      warnings.push_back("the " + std::string(halfName) + " half, table " + quoteText(table) +
                         ", " + problem);
    }
  }
}

}  // namespace

std::vector<std::string> halfWarnings(const UpDown& half, std::string_view halfName,
                                      const ColumnTypeRules* database) {
  std::vector<std::string> warnings;
  const std::string inHalf = "the " + std::string(halfName) + " half ";
  for (const AddColumn& entry : half.AddColumn) {
    if (entry.Columns.empty()) {
      warnings.push_back(inHalf + "adds no column to table " + quoteText(entry.TableName) +
                         ": it will do nothing");
    }
    checkTypes(warnings, halfName, entry.TableName, entry.Columns, database);
  }
  for (const AddIndex& entry : half.AddIndex) {
    if (entry.Columns.empty()) {
      warnings.push_back(inHalf + "creates an index on table " + quoteText(entry.TableName) +
                         " with no columns: every database refuses that statement");
    }
  }
  for (const CreateTable& entry : half.CreateTable) {
    if (entry.Columns.empty()) {
      warnings.push_back(inHalf + "creates table " + quoteText(entry.TableName) +
                         " with no columns: only PostgreSQL accepts that; MySQL/MariaDB and "
                         "SQLite refuse it");
    }
    checkTypes(warnings, halfName, entry.TableName, entry.Columns, database);
  }
  for (const DropColumn& entry : half.DropColumn) {
    if (entry.Columns.empty()) {
      warnings.push_back(inHalf + "drops no column from table " + quoteText(entry.TableName) +
                         ": it will do nothing");
    }
  }
  return warnings;
}

std::vector<std::string> documentWarnings(const Migration& document,
                                          const ColumnTypeRules* database) {
  std::vector<std::string> warnings = halfWarnings(document.Up, "up", database);
  for (std::string& warning : halfWarnings(document.Down, "down", database)) {
    warnings.push_back(std::move(warning));
  }
  return warnings;
}

void reportUnknownKeys(const std::string& fileName, const std::vector<UnknownKey>& unknownKeys) {
  for (const UnknownKey& key : unknownKeys) {
    std::string line =
        shown(fileName) + ": the key " + quoteText(key.path) + " is none of the fields";
    if (!key.nearest.empty()) line += " (nearest: " + quoteText(key.nearest) + ")";
    printStatus(Tag::Info, line + "; it is ignored.");
  }
}

}  // namespace kelvoran
