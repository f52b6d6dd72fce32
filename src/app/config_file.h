// The configuration file: the one -config names, else "kelvoran.conf.json", else
// "kelvoran.conf.xml" in the working directory.
#pragma once

#include <string>

#include "app/config.h"
#include "base/result.h"
#include "migration/variables.h"

namespace kelvoran {

// Fills `record` with the fields the file sets and `currentConfFileFormat` with the format of
// the file found; both stay as they are without a file. The error names the file and what is
// wrong when it exists but cannot be read or decoded completely. `variables`, when given, gets
// the file's "Vars" (the values of ${name} in migration SQL), which are no field of the record.
Status checkConfigFileExists(Config& record, std::string& currentConfFileFormat,
                             VariableValues* variables = nullptr);

// -config=FILE: JSON or XML by the file's extension, else by its first character ("<" is XML).
// A file that does not exist is an error too.
Status readNamedConfigFile(const std::string& path, Config& record, std::string& format,
                           VariableValues* variables = nullptr);

}  // namespace kelvoran
