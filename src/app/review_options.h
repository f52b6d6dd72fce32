// The words after `plan` and `check`: their own options, read like the global ones.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "runner/check.h"
#include "runner/plan.h"

namespace kelvoran {

struct PlanWords {
  PlanRequest options;
  std::vector<std::string> words;  // the command planned first, then its own words
};

// `words` are the positional words, "plan" (or "pl") first. Options may stand right after
// "plan" and right after the command planned. Errors are usage errors with plan's listing.
Result<PlanWords> parsePlanOptions(const std::vector<std::string>& words);

// `words` are the positional words, "check" (or "ck") first.
Result<CheckRequest> parseCheckOptions(const std::vector<std::string>& words);

}  // namespace kelvoran
