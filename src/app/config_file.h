// The configuration file of the working directory: "kelvoran.conf.json", else
// "kelvoran.conf.xml".
#pragma once

#include <string>

#include "app/config.h"
#include "base/result.h"

namespace kelvoran {

// Fills `record` with the fields the file sets and `currentConfFileFormat` with the format of
// the file found; both stay as they are without a file. The error names the file and what is
// wrong when it exists but cannot be read or decoded completely.
Status checkConfigFileExists(Config& record, std::string& currentConfFileFormat);

}  // namespace kelvoran
