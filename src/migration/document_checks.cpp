/*
 * Judges a migration document without changing it, and words what is found for the user.
 * halfWarnings goes through the operations of one half and documentWarnings joins both halves;
 * column types are judged only when the caller names a database. Separately, the document's field
 * names are gathered from the record types themselves, so that unknownKey can suggest a near one
 * for a key that matches no field.
 */
#include "migration/document_checks.h"

#include <set>
#include <type_traits>

#include "base/console.h"
#include "base/nearest_names.h"
#include "base/text.h"
#include "migration/record_codec.h"

namespace kelvoran {
namespace {

// An empty answer from columnTypeProblem means the type is accepted. Any other answer is worded to
// follow the half and the table in the sentence.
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
  // Column types are not judged for indexes, nor for dropped columns below: the statements built
  // for them hold column names only.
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
  // The loop keeps the temporary vector alive to its end, so its strings can be moved out instead
  // of copied.
  for (std::string& warning : halfWarnings(document.Down, "down", database)) {
    warnings.push_back(std::move(warning));
  }
  return warnings;
}

namespace {

// Walks the record types, not a document: the default-made record only gives fields() something to
// visit. Its lists are empty, so the walk goes on through the list's element type rather than
// through elements. A record type that held a list of itself would make this recurse without end.
template <class Record>
void collectFieldNames(std::set<std::string>& names) {
  Record record{};
  Record::fields(record, [&](std::string_view key, auto& field) {
    names.emplace(key);
    using Field = std::remove_cvref_t<decltype(field)>;
    if constexpr (codec::kIsList<Field> && !codec::kIsTextList<Field>) {
      collectFieldNames<typename Field::value_type>(names);
    } else if constexpr (codec::kIsRecord<Field>) {
      collectFieldNames<Field>(names);
    }
  });
}

// Passing through a set sorts the names and keeps a key that several records share only once.
template <class Record>
std::vector<std::string> fieldNamesOf() {
  std::set<std::string> names;
  collectFieldNames<Record>(names);
  return {names.begin(), names.end()};
}

}  // namespace

const std::vector<std::string>& migrationFieldNames() {
  static const std::vector<std::string> names = fieldNamesOf<Migration>();
  return names;
}

// A path without a dot comes back whole. The result is a view into `path`, whose text must outlive
// it.
std::string_view lastKey(std::string_view path) {
  if (auto dot = path.rfind('.'); dot != std::string_view::npos) path.remove_prefix(dot + 1);
  return path;
}

// Only the last key is compared, because `fieldNames` holds bare names: for "up.statement" the
// search is for "statement", while the finding still shows the full path.
UnknownKey unknownKey(const std::string& path, const std::vector<std::string>& fieldNames) {
  const std::vector<std::string> nearest = nearestNames(lastKey(path), fieldNames, 1);
  return {"the key " + quoteText(path) + " is none of the fields and is ignored",
          nearest.empty() ? "use only the fields: " + joinText(fieldNames)
                          : "did you mean " + quoteText(nearest.front()) + "?"};
}

void reportUnknownKeys(const std::string& fileName, const std::vector<std::string>& unknownKeys,
                       const std::vector<std::string>& fieldNames) {
  for (const std::string& path : unknownKeys) {
    const UnknownKey said = unknownKey(path, fieldNames);
    printStatus(Tag::Info, shown(fileName) + ": " + said.finding + "; " + said.remedy);
  }
}

}  // namespace kelvoran
