#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"

namespace kelvoran {

// One whole run: settings, the two entry checks, the command, the completion line.
// Returns the exit status; may also throw ExitRequest.
int runKelvoran(const std::vector<std::string>& args, std::string_view programName);

// Empty when MigrationDirectory can be examined; else "<dir> doesn't exists.".
std::string migrationDirectoryExists(const Config& config);

}  // namespace kelvoran
