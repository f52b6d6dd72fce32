// The JSON form of migration documents and of the configuration file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "migration/migration.h"

namespace kelvoran {

// Empty error: decoded completely. Otherwise what went wrong, with a position where known.
struct DecodeStatus {
  std::string error;
  // Keys that name no field, as paths ("up.statement", "up.createTable[0].colums"): ignored
  // by the decoder, named so a typo does not go unseen.
  std::vector<std::string> unknownKeys;
  bool ok() const { return error.empty(); }
};

// Exact bytes: one-space prefix, two-space indent, omission of empty fields, no final newline.
std::string encodeJson(const Migration& migration);
std::string encodeJson(const Config& config);

// Keys match exactly, else ignoring letter case; unknown keys are skipped and listed. Text that
// is not JSON as a whole leaves the record untouched.
DecodeStatus decodeJson(std::string_view text, Migration& migration);
DecodeStatus decodeJson(std::string_view text, Config& config);

}  // namespace kelvoran
