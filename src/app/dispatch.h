#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "base/result.h"
#include "migration/migration_settings.h"

namespace kelvoran {

// One whole run: settings, the two entry checks, the command, the completion line. The error
// is what the entry point still has to show, with the exit status it calls for.
// With -format=json its events are written as JSON Lines instead of the human lines.
Status runKelvoran(const std::vector<std::string>& args, std::string_view programName);

// The command of settings.argArray with settings already read and checked: what runKelvoran
// does after the settings, and what the library runs.
Status runCommand(Settings& settings, std::string_view programName);

// The error "<dir> doesn't exists." when the migration directory cannot be examined.
Status migrationDirectoryExists(const MigrationFileSettings& files);

}  // namespace kelvoran
