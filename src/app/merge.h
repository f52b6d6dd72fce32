// Combines the configuration file's values with the parsed options into the settings record.
#pragma once

#include <optional>
#include <string>

#include "app/config.h"
#include "app/options.h"

namespace kelvoran {

// A text option wins when it is not empty and differs from the built-in default; otherwise the
// file's value when it is not empty; otherwise the built-in default. A switch bound to a field
// sets it to "true" when on and leaves the file's value otherwise. A typed password replaces
// the file's, also when empty. DbType "sqlite3" empties the server connection fields.
Config mergeSettings(const Config& fromFile, const ParsedOptions& options,
                     const std::optional<std::string>& typedPassword);

}  // namespace kelvoran
