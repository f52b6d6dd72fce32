// Column words typed on the command line: "name:type", "name:type(length)" or
// "name:type(precision,scale)", for example age:int, name:varchar(255) or price:decimal(10,2).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "migration/migration.h"

namespace kelvoran {

// The parts of a word that fits the column grammar
//   ^([A-Za-z_0-9$]{2,15}):([A-Za-z]{2,15}([0-9]){0,2})(\(\d+(,\d+)?\)){0,1}$
// Views into the word given to matchColumnGrammar.
struct ColumnWord {
  std::string_view name;
  std::string_view type;    // letters and up to two digits, as typed
  std::string_view length;  // "(11)" or "(10,2)" with its parentheses, or empty
};

std::optional<ColumnWord> matchColumnGrammar(std::string_view word);

// Removes every "," and " " at both ends; inner characters stay.
std::string_view trimCommasAndSpaces(std::string_view word);

// The check name that makes fieldAndDataType strict.
inline constexpr std::string_view kFieldNameCheck = "fieldname";

// Strict when `checks` holds "fieldname": a word outside the grammar is an error. Lenient
// otherwise: such a word becomes a column without a type, and one INFO warning is logged.
// The type of a word inside the grammar must be known to one of the catalogues, and take a
// precision and scale where "(p,s)" is given. One column per word.
Result<std::vector<Column>> fieldAndDataType(const std::vector<std::string>& words,
                                             const std::vector<std::string>& checks);

}  // namespace kelvoran
