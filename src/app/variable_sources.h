// The values of ${name} in migration SQL, from the three places a user keeps them: the
// configuration file's "Vars" object, KELVORAN_VAR_<name>, and -var name=value (highest first:
// option, environment, file).
#pragma once

#include <string>
#include <string_view>

#include "app/environment.h"
#include "base/result.h"
#include "migration/variables.h"

namespace kelvoran {

// The "Vars" object of a JSON configuration file, or the children of a <Vars> element of an XML
// one: every member's text. Empty when the file has none.
Result<VariableValues> variablesOfConfigText(std::string_view format, const std::string& text);

// `fromFile`, overridden by the KELVORAN_VAR_<name> variables of `environ`, overridden by the
// -var values (one "name=value" a line). A -var without "=" or with a name that is not a
// variable name is a usage error.
Result<VariableValues> mergeVariables(VariableValues fromFile, char** environ,
                                      const std::string& optionLines);

}  // namespace kelvoran
