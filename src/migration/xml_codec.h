// The XML form of migration documents and of records of named texts (the configuration file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migration/json_codec.h"
#include "migration/migration.h"
#include "migration/text_record.h"

namespace kelvoran {

// Exact bytes: root named after the record, one-space prefix, two-space indent, no declaration,
// no final newline.
std::string encodeXml(const Migration& migration);
std::string encodeXml(const TextRecord& record);

// Whether XML 1.0 can carry the character (the encoder writes U+FFFD for any other).
bool inXmlCharacterRange(char32_t codePoint);

// Element names match exactly, else ignoring letter case (as decodeJson matches keys); the root
// element may have any name. An element that names no field is skipped, and its path added to
// `unknownKeys` when given (as decodeJson does). A text or record element given twice in one
// element, in any letter case (only list items repeat), leaves the record untouched.
Status decodeXml(std::string_view text, Migration& migration,
                 std::vector<std::string>* unknownKeys = nullptr);
Status decodeXml(std::string_view text, TextRecord& record,
                 std::vector<std::string>* unknownKeys = nullptr);

}  // namespace kelvoran
