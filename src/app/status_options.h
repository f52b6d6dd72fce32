// The words after `status`: -exitCode and -format=table|json, read like the global options.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "runner/status.h"

namespace kelvoran {

// `words` are the positional words, "status" (or "st") first. Errors are usage errors that
// carry the message and the listing of status's own options.
Result<StatusRequest> parseStatusOptions(const std::vector<std::string>& words);

}  // namespace kelvoran
