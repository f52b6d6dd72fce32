// How `check` shows its findings: one line each for people, one JSON document for machines.
#pragma once

#include <span>
#include <string>

#include "runner/check_rules.h"

namespace kelvoran {

// One line per finding, each ending in "\n":
//   SEVERITY FILE [RULE] MESSAGE; instead: SAFER FORM
// FILE is the path as given (control characters escaped), or "version V" for a recorded
// version without a file.
std::string renderFindingsText(std::span<const Finding> findings);

// {"findings": [{"severity", "file", "version", "rule", "message", "saferForm"}...],
//  "errors": N, "warnings": M}, two-space indented, with a final line feed.
std::string renderFindingsJson(std::span<const Finding> findings);

// The finding as a "finding" event: the object renderFindingsJson lists it as.
void emitFinding(const Finding& finding);

// "3 migration files checked: 1 error, 2 warnings."
std::string findingsSummary(std::span<const Finding> findings, std::size_t files);

// Whether the findings fail the check: any error, or with `strict` any finding at all.
bool findingsFail(std::span<const Finding> findings, bool strict);

}  // namespace kelvoran
