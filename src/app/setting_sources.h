// The sources of a run's settings besides the options and the configuration file: the
// environment and database URLs.
#pragma once

#include <string_view>

#include "app/config.h"
#include "app/environment.h"
#include "base/result.h"

namespace kelvoran {

// KELVORAN_<FIELD> over the parts of KELVORAN_URL, each normalised as its option's value is. A
// switch's value is any word the option takes ("1", "true", "false", ...), kept as "true" or
// "false".
Result<Config> environmentSettings(const EnvironmentLookup& lookup);

// A database URL as settings: type, host, port, user, password, database, and the TLS and
// timeout parameters; the scheme is one of the -dbType words.
Result<Config> urlSettingsOf(std::string_view url);

// Fields that `over` leaves empty take the value of `under`.
void fillEmpty(Config& over, const Config& under);

}  // namespace kelvoran
