// A connection to a test database through kelvoran's own driver module, opened the way a run
// opens it. The one place tests turn a TestDatabase into connection settings.
#pragma once

#include <memory>

#include "dialects/connection.h"
#include "support/test_database.h"

namespace kelvoran::test {

// Throws std::runtime_error with the driver's text when the connection cannot be opened.
std::unique_ptr<Connection> openConnection(const TestDatabase& db);

}  // namespace kelvoran::test
