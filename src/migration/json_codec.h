// The JSON form of migration documents and of the configuration file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "base/result.h"
#include "migration/migration.h"

namespace kelvoran {

// Exact bytes: one-space prefix, two-space indent, omission of empty fields, no final newline.
std::string encodeJson(const Migration& migration);
std::string encodeJson(const Config& config);

// A key (or element) that is none of the fields: where it stands ("up.createTable[0].colums")
// and the field of that record nearest to it ("columns").
struct UnknownKey {
  std::string path;
  std::string nearest;
  bool operator==(const UnknownKey&) const = default;
};

// Keys match exactly, else ignoring letter case; unknown keys are ignored and, when asked,
// listed. Text that is not JSON as a whole, and an object holding one key twice (letter case
// ignored, so "up" and "UP" count as one), leave the record untouched. The error says what
// went wrong, with a position where known; what could be decoded is still in the record.
Status decodeJson(std::string_view text, Migration& migration,
                  std::vector<UnknownKey>* unknownKeys = nullptr);
Status decodeJson(std::string_view text, Config& config,
                  std::vector<UnknownKey>* unknownKeys = nullptr);

}  // namespace kelvoran
