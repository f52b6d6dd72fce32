// Decoding a migration document straight from the JSON parser's events, without building the
// document tree first: the reading of many files at once spends most of its time there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "migration/migration.h"

namespace kelvoran {

// decodeJson of a migration, with the same verdict, message, record and unknown keys as the
// tree-building decoder (decodeJsonTree) for every input.
Status decodeJsonStreaming(std::string_view text, Migration& migration,
                           std::vector<std::string>* unknownKeys = nullptr);

}  // namespace kelvoran
