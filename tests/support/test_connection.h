// A connection to a test database through its real driver module, loaded as a run loads it.
#pragma once

#include <memory>

#include "dialects/connection.h"
#include "support/test_database.h"

namespace kelvoran::test {

// A new connection on each call; throws std::runtime_error with the driver's error when the
// module cannot be loaded or the database refuses the connection.
std::unique_ptr<Connection> openTestConnection(const TestDatabase& db);

}  // namespace kelvoran::test
