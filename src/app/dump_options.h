// The words after `dump`: -history.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace kelvoran {

struct DumpRequest {
  bool history = false;
};

// `words` are the positional words, "dump" first. Errors are usage errors with dump's listing.
Result<DumpRequest> parseDumpOptions(const std::vector<std::string>& words);

}  // namespace kelvoran
