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

// Element names match exactly; the root element may have any name; unknown elements ignored.
Status decodeXml(std::string_view text, Migration& migration);
Status decodeXml(std::string_view text, Config& config);

}  // namespace kelvoran
