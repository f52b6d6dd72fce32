// Options a command takes after its own word (status, plan, check): read with the option
// parser, with that command's listing in every error.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "base/result.h"

namespace kelvoran {

// Parses `words` against `table`; -help prints the listing and ends the run with status 0, an
// error carries the listing.
Result<ParsedOptions> parseCommandOptions(std::span<const OptionSpec> table,
                                          const std::string& command,
                                          const std::vector<std::string>& words);

// -format must be `a` or `b`; otherwise a usage error with the listing.
Status formatIs(const std::string& format, std::string_view a, std::string_view b,
                std::span<const OptionSpec> table, const std::string& command);

}  // namespace kelvoran
