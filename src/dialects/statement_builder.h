// Turns one half of a migration into SQL text for a dialect. Pure text: sends nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dialects/dialect.h"
#include "migration/migration.h"
#include "migration/migration_settings.h"

namespace kelvoran {

// A column type the dialect's catalogue does not know is an error that prints
// "UnSupported DataType" on standard output, then a logger line naming the table, the column, the
// type, the database and the nearest types it knows (kUnsupportedDataType); status 1. Whoever
// knows the file puts its name in front of the message.
inline constexpr std::string_view kUnsupportedDataType = "UnSupported DataType";

// One statement per operation, entry and column, in the fixed operation order; entries and
// columns in document order. Index names take the affixes.
Result<std::vector<std::string>> ReturnQueries(const Dialect& dialect, const UpDown& mig,
                                               const IndexAffixes& affixes);

// The same statements joined by ";\n" (a single statement exactly as built).
Result<std::string> ReturnQuery(const Dialect& dialect, const UpDown& mig,
                                const IndexAffixes& affixes);

// The dialect's type for a column type as typed, case ignored: "int" -> "INTEGER" on MySQL.
// A length "(n)" or "(p,s)" is carried over where the dialect's type takes one ("varchar(100)"
// -> "VARCHAR(100)", "string(100)" -> "VARCHAR(100)") and dropped where it does not.
// nullopt for a type the catalogue does not know.
std::optional<std::string> dataTypeConversion(const Dialect& dialect, std::string_view dataType);

// The error of an unsupported type in a table's column (see kUnsupportedDataType).
Error unsupportedDataType(const Dialect& dialect, std::string_view table, std::string_view column,
                          std::string_view dataType);

// The index name for the columns (each with its trailing space): prefix, "_", the names sorted
// and joined by "_", "_", suffix; lower case, no spaces, no leading or trailing "_". The index
// itself lists its columns in document order.
std::string indexName(std::vector<std::string> fields, const IndexAffixes& affixes);

}  // namespace kelvoran
