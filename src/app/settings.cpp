#include "app/settings.h"

namespace kelvoran {

// Placeholder until the option parser lands: no options, built-in defaults.
Settings initializeDefaults(const std::vector<std::string>& args, std::string_view programName) {
  Settings settings;
  settings.config = builtInDefaults();
  settings.argArray = args;
  settings.dbType = "mysql";
  settings.programName = std::string(programName);
  return settings;
}

int createConfigurationFile(const Settings&) { return 1; }

}  // namespace kelvoran
