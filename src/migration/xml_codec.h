// The XML form of migration documents and of the configuration file.
#pragma once

#include <string>
#include <string_view>

#include "app/config.h"
#include "migration/json_codec.h"
#include "migration/migration.h"

namespace kelvoran {

// Exact bytes: root named after the record, one-space prefix, two-space indent, no declaration,
// no final newline.
std::string encodeXml(const Migration& migration);
std::string encodeXml(const Config& config);

// Whether XML 1.0 can carry the character (the encoder writes U+FFFD for any other).
bool inXmlCharacterRange(char32_t codePoint);

// Element names match exactly; the root element may have any name; unknown elements ignored
// and, when asked, listed. A text or record element given twice in one element leaves the
// record untouched (only list elements repeat).
Status decodeXml(std::string_view text, Migration& migration,
                 std::vector<UnknownKey>* unknownKeys = nullptr);
Status decodeXml(std::string_view text, Config& config,
                 std::vector<UnknownKey>* unknownKeys = nullptr);

}  // namespace kelvoran
