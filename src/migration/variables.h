// ${name} in the raw SQL of a document that asks for it ("vars": "true"): the values come from
// the user's own settings, like the SQL itself. The checksum is of the document as written, so
// the substitution is made only on the way to the database, and a new value is no edit.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvoran {

using VariableValues = std::map<std::string, std::string, std::less<>>;

// A name of letters, digits and "_", not starting with a digit.
bool isVariableName(std::string_view name);

// A value never shown: the name ends in "_secret" or "_password" (any letter case).
bool isSecretVariable(std::string_view name);

// `sql` with every ${name} replaced by its value and every $${name} written as a literal
// ${name}; a "${" not followed by a name and "}" stays as it is. An error names every variable
// that has no value, in order of first use, and nothing is replaced.
Result<std::string> substituteVariables(std::string_view sql, const VariableValues& values);

// The values of secret-named variables that `sql` uses: what the console masks.
std::vector<std::string> secretValuesUsed(std::string_view sql, const VariableValues& values);

}  // namespace kelvoran
