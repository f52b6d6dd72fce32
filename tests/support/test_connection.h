// A connection to a test database through its real driver module, loaded as a run loads it.
#pragma once

#include <memory>

#include "app/config.h"
#include "app/run_settings.h"
#include "dialects/connection.h"
#include "runner/run_request.h"
#include "support/test_database.h"

namespace kelvoran::test {

// The built-in settings with `db`'s type and address: what a run against it is given.
Config configOfDatabase(const TestDatabase& db);

// The settings parsed and checked as a run does; throws std::runtime_error when they fail.
RunSettings checkedSettings(const Config& config);

// What dispatch gives a runner command for these settings and positional words.
RunRequest requestFor(const Config& config, std::vector<std::string> words);

// A new connection on each call; throws std::runtime_error with the driver's error when the
// module cannot be loaded or the database refuses the connection.
std::unique_ptr<Connection> openTestConnection(const TestDatabase& db);
// The same with other settings, such as time limits (`settings` from configOfDatabase).
std::unique_ptr<Connection> openTestConnection(const TestDatabase& db, const Config& settings);

}  // namespace kelvoran::test
