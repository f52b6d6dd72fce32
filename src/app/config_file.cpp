#include "app/config_file.h"

#include <string_view>

#include "base/files.h"
#include "migration/document_checks.h"
#include "migration/json_codec.h"
#include "migration/xml_codec.h"

namespace kelvoran {

Status checkConfigFileExists(Config& record, std::string& currentConfFileFormat) {
  for (std::string_view format : {"json", "xml"}) {
    std::string name = "kelvoran.conf." + std::string(format);
    if (!pathExists(name)) continue;

    currentConfFileFormat = format;
    std::string reason;
    Result<std::string> text = readWholeFile(name, &reason);
    if (!text) return Error::plain("cannot read configuration file " + name + ": " + reason);
    std::vector<std::string> unknownKeys;
    Status status = format == "json" ? decodeJson(*text, record, &unknownKeys)
                                     : decodeXml(*text, record, &unknownKeys);
    if (!status.ok()) {
      return Error::plain("cannot decode configuration file " + name + ": " +
                          status.error().message);
    }
    reportUnknownKeys(name, unknownKeys, configFieldNames());
    return {};
  }
  return {};
}

}  // namespace kelvoran
