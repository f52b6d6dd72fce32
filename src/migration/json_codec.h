// The JSON form of migration documents and of records of named texts (the configuration file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "migration/migration.h"
#include "migration/text_record.h"

namespace kelvoran {

// Exact bytes: one-space prefix, two-space indent, omission of empty fields, no final newline.
std::string encodeJson(const Migration& migration);
std::string encodeJson(const TextRecord& record);

// Keys match exactly, else ignoring letter case. A key that names no field is skipped; with
// `unknownKeys` given, its path ("up.statement", "up.createTable[0].colums") is added there, so
// a typo does not go unseen. Text that is not JSON as a whole, and an object holding one key
// twice (letter case ignored: "up" and "UP" are one key), leave the record untouched. The
// error says what went wrong, with a position where known; what could be decoded is still in
// the record.
Status decodeJson(std::string_view text, Migration& migration,
                  std::vector<std::string>* unknownKeys = nullptr);
Status decodeJson(std::string_view text, TextRecord& record,
                  std::vector<std::string>* unknownKeys = nullptr);

// decodeJson of a migration through the whole document tree: what the streaming decoder that
// decodeJson uses is checked against.
Status decodeJsonTree(std::string_view text, Migration& migration,
                      std::vector<std::string>* unknownKeys = nullptr);

}  // namespace kelvoran
