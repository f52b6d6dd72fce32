// Combines the sources of a run's settings into the settings record.
#pragma once

#include <optional>
#include <string>

#include "app/config.h"
#include "app/options.h"
#include "app/run_settings.h"

namespace kelvoran {

// Each source as a record whose empty fields it leaves to the sources below it.
struct SettingSources {
  Config file;         // the configuration file, its values as they are
  Config environment;  // KELVORAN_<FIELD>, over the parts of KELVORAN_URL
  Config options;      // the options given with a value (givenOptions), over the parts of -url
  std::optional<std::string> typedPassword;  // -p: replaces every other password, also when empty
};

// Per field, highest first: the options, the environment, the file, the built-in default. A
// switch ends "true", or empty when an option or the environment turned it off. A database
// without a server empties the host, port, user and password.
Config mergeSettings(const SettingSources& sources);

// Which source each field of mergeSettings' result comes from; `fileName` names the file.
SettingOrigins settingOrigins(const SettingSources& sources, std::string fileName);

// The options given on the command line with a non-empty value, normalised ("-migDir=.//" is
// "./"), whatever their value: an option typed is the user's last word, also when it equals the
// built-in default. A switch given is "true" or "false".
Config givenOptions(const ParsedOptions& options);

}  // namespace kelvoran
