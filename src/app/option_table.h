// kelvoran's options, in declaration order. A new option is one more row here; the parser,
// the usage listing and the settings merge all walk this table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/options.h"

namespace kelvoran {

std::span<const OptionSpec> kelvoranOptions();

// -migDir: trailing "/"s become one, a run of leading "/"s stays one, an empty value is "./".
std::string normalizeMigrationDirectory(std::string_view value);

}  // namespace kelvoran
