// The configuration file: the one -config names, else "kelvoran.conf.json", else
// "kelvoran.conf.xml" in the working directory.
#pragma once

#include <string>

#include "app/config.h"
#include "base/result.h"

namespace kelvoran {

// Fills `record` with the fields the file sets and `currentConfFileFormat` with the format of
// the file found; both stay as they are without a file. The error names the file and what is
// wrong when it exists but cannot be read or decoded completely.
Status checkConfigFileExists(Config& record, std::string& currentConfFileFormat);

// -config=FILE: JSON or XML by the file's extension, else by its first character ("<" is XML).
// A file that does not exist is an error too.
Status readNamedConfigFile(const std::string& path, Config& record, std::string& format);

}  // namespace kelvoran
