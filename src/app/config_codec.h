// The settings record in the configuration file's two formats, through the codecs' record of
// named texts: the codecs below know nothing of the settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "base/result.h"
#include "migration/text_record.h"

namespace kelvoran {

// Every field with its text, in file order, under the root name "Config".
TextRecord textRecordOf(const Config& config);

// As the migration codecs do: exact bytes, empty fields left out; keys matched ignoring letter
// case (JSON) or exactly (XML); what was decoded before an error stays in `config`.
std::string encodeJson(const Config& config);
std::string encodeXml(const Config& config);
Status decodeJson(std::string_view text, Config& config,
                  std::vector<std::string>* unknownKeys = nullptr);
Status decodeXml(std::string_view text, Config& config,
                 std::vector<std::string>* unknownKeys = nullptr);

// Writes the record as "json" or "xml", replacing the file atomically.
Status writeToFile(const std::string& fileName, const Config& record, const std::string& format);

// Every field name of the settings record.
const std::vector<std::string>& configFieldNames();

}  // namespace kelvoran
