// The words after `dump` (-history), `baseline` (-baselineVersion) and `squash` (-upTo).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "runner/baseline.h"
#include "runner/squash.h"

namespace kelvoran {

struct DumpRequest {
  bool history = false;
};

// `words` are the positional words, "dump" first. Errors are usage errors with dump's listing.
Result<DumpRequest> parseDumpOptions(const std::vector<std::string>& words);

// `words` are the positional words, "squash" first; -upTo is required.
Result<SquashRequest> parseSquashOptions(const std::vector<std::string>& words);

// `words` are the positional words, "baseline" first.
Result<BaselineRequest> parseBaselineOptions(const std::vector<std::string>& words);

}  // namespace kelvoran
