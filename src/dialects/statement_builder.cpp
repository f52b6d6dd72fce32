/*
 * Builds SQL text from the operation lists of one migration half. ReturnQueries walks the lists in
 * a fixed order, has dataTypeConversion turn the types of added and created columns into the
 * dialect's own, and passes names and types to the small builders; ReturnQuery joins the outcome
 * into one text. An unknown type ends the walk with an error, so a caller gets the full list or
 * none of it. Creating and dropping an index both take the name from indexName, which is how a
 * drop finds the index. The half's raw Sql is not read here.
 */
#include "dialects/statement_builder.h"

#include <algorithm>

#include "base/text.h"

namespace kelvoran {
namespace {

// False for empty text, so the arguments of "VARCHAR()" and "DECIMAL(10,)" are refused. A space or
// a second comma fails too: "10,2,3" leaves "2,3" after the first comma.
bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char ch) { return isAsciiDigit(ch); });
}

bool listed(std::span<const std::string_view> types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Document column names enter statements followed by one space.
std::vector<std::string> fieldNames(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const auto& column : columns) names.push_back(column.FieldName + " ");
  return names;
}

// `column` arrives with its trailing space, so two spaces stand before the type: "ALTER TABLE
// users ADD age  INTEGER".
std::string addColumn(const std::string& table, const std::string& column,
                      const std::string& type) {
  return "ALTER TABLE " + table + " ADD " + column + " " + type;
}

std::string dropColumn(const std::string& table, const std::string& column) {
  return "ALTER TABLE " + table + " DROP " + column;
}

std::string createTable(const std::string& table, const std::vector<std::string>& definitions) {
  return "CREATE TABLE " + table + " (" + joinText(definitions, ",") + ")";
}

// The columns go in the order typed, since that order is what a composite index is for; only
// the name is built from them sorted.
std::string addIndex(const std::string& table, const std::string& indexType,
                     const std::vector<std::string>& fields, const IndexAffixes& affixes) {
  std::string name = indexName(fields, affixes);
  // Each field still has its trailing space: age and name give "( age ,name  )".
  return "CREATE " + asciiUpper(indexType) + " INDEX " + name + " ON " + table + "( " +
         joinText(fields, ",") + " )";
}

// An index type plays no part in removal: the index is found by its name.
std::string dropIndex(const Dialect& dialect, const std::string& table,
                      const std::vector<std::string>& fields, const IndexAffixes& affixes) {
  std::string name = indexName(fields, affixes);
  if (dialect.dropIndexOnTable) return "ALTER TABLE " + table + " DROP INDEX " + name;
  return "DROP INDEX " + name;
}

std::string dropTable(const std::string& table) { return "DROP TABLE " + table; }

std::string renameTable(const Dialect& dialect, const std::string& from, const std::string& to) {
  return "ALTER TABLE " + from + (dialect.renameWithTo ? " RENAME TO " : " RENAME ") + to;
}

}  // namespace

// The whole key is tried first, so a catalogue entry that has parentheses itself wins over
// splitting. An entry with an empty value counts as unknown in both lookups.
std::optional<std::string> dataTypeConversion(const Dialect& dialect, std::string_view dataType) {
  const std::string key = asciiUpper(dataType);
  const DataTypeMap& catalogue = *dialect.catalogue;
  if (auto found = catalogue.find(key); found != catalogue.end() && !found->second.empty()) {
    return found->second;
  }
  // "NAME(n)" or "NAME(p,s)": the name is looked up, the length judged against the result.
  auto open = key.find('(');
  // The npos test comes first and keeps key.back() off an empty key. "(10)" has no name and
  // "INT(10" no closing parenthesis, so both are unknown.
  if (open == std::string::npos || open == 0 || key.back() != ')') return std::nullopt;
  // For "DECIMAL(10,2)" open is 7 and the size 13, which gives the 4 characters "10,2" from
  // position 8.
  std::string_view arguments(key.data() + open + 1, key.size() - open - 2);
  auto comma = arguments.find(',');
  bool single = allDigits(arguments);
  bool pair = comma != std::string_view::npos && allDigits(arguments.substr(0, comma)) &&
              allDigits(arguments.substr(comma + 1));
  auto found = catalogue.find(std::string_view(key).substr(0, open));
  if ((!single && !pair) || found == catalogue.end() || found->second.empty()) {
    return std::nullopt;
  }
  const std::string& canonical = found->second;
  // The catalogue's type may carry a length of its own. Cutting at "(" leaves the bare name for
  // the list lookup, and a typed length then replaces the catalogue's; a type that is not listed
  // comes back exactly as the catalogue has it.
  std::string_view base = std::string_view(canonical).substr(0, canonical.find('('));
  bool kept = single ? listed(dialect.typesWithLength, base)
                     : listed(dialect.typesWithPrecisionScale, base);
  if (!kept) return canonical;
  return std::string(base) + "(" + std::string(arguments) + ")";
}

Error unsupportedDataType(const Dialect& dialect, std::string_view table, std::string_view column,
                          std::string_view dataType) {
  std::string nearest;
  for (std::string_view name : nearestDataTypes(*dialect.catalogue, dataType)) {
    nearest.append(nearest.empty() ? "" : ", ").append(name);
  }
  Error error = Error::logged("unsupported data type " + quoteText(dataType) + " in table " +
                              quoteText(table) + ", column " + quoteText(column) + ": " +
                              std::string(dialect.name) + " knows no such type; nearest " +
                              std::string(dialect.name) + " types: " + nearest);
  // Kept apart from the message, so a file name put in front of the message leaves this line as it
  // is.
  error.outputLine = kUnsupportedDataType;
  return error;
}

// With prefix "idx", an empty suffix and the fields "name " and "age ", the joined text is
// "idx_age _name _" and the result "idx_age_name". Sorting goes by byte and comes before
// lower-casing, so "a" and "B" give "b_a" in either order.
std::string indexName(std::vector<std::string> fields, const IndexAffixes& affixes) {
  // Sorted, as it always was: the down halves of files already written drop the index by this
  // name, whatever order their columns are in.
  std::sort(fields.begin(), fields.end());
  std::string name = affixes.prefix + "_" + joinText(fields, "_") + "_" + affixes.suffix;
  std::string result;
  result.reserve(name.size());
  for (char ch : name) {
    if (ch != ' ') result += asciiLower(ch);
  }
  auto first = result.find_first_not_of('_');
  // Empty affixes and no fields leave only "__". Without this return, substr would throw on a
  // start of npos.
  if (first == std::string::npos) return "";
  return result.substr(first, result.find_last_not_of('_') - first + 1);
}

Result<std::vector<std::string>> ReturnQueries(const Dialect& dialect, const UpDown& mig,
                                               const IndexAffixes& affixes) {
  std::vector<std::string> statements;
  for (const auto& entry : mig.AddColumn) {
    for (const auto& column : entry.Columns) {
      std::optional<std::string> type = dataTypeConversion(dialect, column.DataType);
      if (!type)
        return unsupportedDataType(dialect, entry.TableName, column.FieldName, column.DataType);
      statements.push_back(addColumn(entry.TableName, column.FieldName + " ", *type));
    }
  }
  // An index entry gives a statement even without columns, whereas entries that add or drop
  // columns give one per column and so none when empty.
  for (const auto& entry : mig.AddIndex) {
    statements.push_back(
        addIndex(entry.TableName, entry.IndexType, fieldNames(entry.Columns), affixes));
  }
  for (const auto& entry : mig.CreateTable) {
    std::vector<std::string> definitions;
    for (const auto& column : entry.Columns) {
      std::optional<std::string> type = dataTypeConversion(dialect, column.DataType);
      if (!type)
        return unsupportedDataType(dialect, entry.TableName, column.FieldName, column.DataType);
      definitions.push_back(column.FieldName + " " + *type);
    }
    statements.push_back(createTable(entry.TableName, definitions));
  }
  for (const auto& entry : mig.DropColumn) {
    for (const auto& column : entry.Columns) {
      statements.push_back(dropColumn(entry.TableName, column.FieldName + " "));
    }
  }
  for (const auto& entry : mig.DropIndex) {
    statements.push_back(dropIndex(dialect, entry.TableName, fieldNames(entry.Columns), affixes));
  }
  for (const auto& entry : mig.DropTable) statements.push_back(dropTable(entry.TableName));
  for (const auto& entry : mig.RenameTable) {
    statements.push_back(renameTable(dialect, entry.OldTableName, entry.NewTableName));
  }
  return statements;
}

Result<std::string> ReturnQuery(const Dialect& dialect, const UpDown& mig,
                                const IndexAffixes& affixes) {
  Result<std::vector<std::string>> statements = ReturnQueries(dialect, mig, affixes);
  if (!statements) return std::move(statements).error();
  return joinText(*statements, ";\n");
}

}  // namespace kelvoran
