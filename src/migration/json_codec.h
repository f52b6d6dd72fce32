// The JSON form of migration documents and of the configuration file.
#pragma once

#include <string>
#include <string_view>

#include "app/config.h"
#include "base/result.h"
#include "migration/migration.h"

namespace kelvoran {

// Exact bytes: one-space prefix, two-space indent, omission of empty fields, no final newline.
std::string encodeJson(const Migration& migration);
std::string encodeJson(const Config& config);

// Keys match exactly, else ignoring letter case; unknown keys are ignored. Text that is not
// JSON as a whole leaves the record untouched. The error says what went wrong, with a position
// where known; what could be decoded is still in the record.
Status decodeJson(std::string_view text, Migration& migration);
Status decodeJson(std::string_view text, Config& config);

}  // namespace kelvoran
