#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "migration/migration_settings.h"

namespace kelvoran {

// One whole run: settings, the two entry checks, the command, the completion line. The error
// is what the entry point still has to show, with the exit status it calls for.
Status runKelvoran(const std::vector<std::string>& args, std::string_view programName);

// The error "<dir> doesn't exists." when the migration directory cannot be examined.
Status migrationDirectoryExists(const MigrationFileSettings& files);

}  // namespace kelvoran
