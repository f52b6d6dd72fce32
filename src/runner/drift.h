// drift: the live schema against the one its history makes.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "runner/run_request.h"
#include "runner/schema_diff.h"

namespace kelvoran {

// Replays the applied migrations into a scratch database and compares the live schema with it,
// reading the live database only. Exit status 1 when they differ.
Status findDrift(const RunRequest& request);

// The glob patterns of a comma-separated -ignore list, empty parts left out.
std::vector<std::string> splitPatterns(const std::string& patterns);
// Whether a non-empty `name` matches one of the glob `patterns`.
bool matchesAnyPattern(const std::vector<std::string>& patterns, const std::string& name);

// The differences whose table or object name (or "table.name") matches none of the glob
// patterns, given comma-separated ("audit_*,tmp_*"; "" for none). A table matches by its name
// with and without its schema (`currentSchema` for one in it): "hack" matches "other.hack",
// "public.tmp_*" matches "tmp_x" of the current schema public.
std::vector<SchemaDifference> withoutIgnored(std::vector<SchemaDifference> differences,
                                             const std::string& patterns,
                                             const std::string& currentSchema = "");

}  // namespace kelvoran
