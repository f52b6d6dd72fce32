/*
 * Turns a test database into the built-in settings with its type and address filled in, checks
 * them, and uses the checked result either to build a run request or to open a connection through
 * the driver module named by its dialect row. A refused check or a failed opening becomes
 * std::runtime_error, so the test stops with the message.
 */
#include "support/test_connection.h"

#include <stdexcept>

#include "app/commands.h"
#include "dialects/connect.h"
#include "dialects/driver_loader.h"

namespace kelvoran::test {

// The one place that knows what a driver module is handed to open a connection.
Config configOfDatabase(const TestDatabase& db) {
  const DatabaseAddress address = db.address();
  Config settings = builtInDefaults();
  settings.DbType = dbKindName(db.kind());
  // For SQLite the host, port, user and password are empty strings, and they replace whatever the
  // defaults held.
  settings.DbHostname = address.host;
  settings.DbPort = address.port;
  settings.DbUsername = address.user;
  settings.DbPassword = address.password;
  settings.DbName = address.name;
  return settings;
}

RunSettings checkedSettings(const Config& config) {
  Result<RunSettings> checked = checkSettings(config);
  if (!checked) throw std::runtime_error("settings refused: " + checked.error().message);
  return std::move(*checked);
}

RunRequest requestFor(const Config& config, std::vector<std::string> words) {
  RunSettings settings = checkedSettings(config);
  // The lookup has to come before the return, which moves the words away. When it finds no
  // command, the request falls back to Command::Up.
  const CommandSpec* command = commandOf(words);
  return {std::move(settings.files), std::move(settings.database), std::move(settings.run),
          std::move(words), command != nullptr ? command->command : Command::Up};
}

std::unique_ptr<Connection> openTestConnection(const TestDatabase& db) {
  return openTestConnection(db, configOfDatabase(db));
}

// `db` only labels the error: where the connection goes is decided by `settings` alone.
std::unique_ptr<Connection> openTestConnection(const TestDatabase& db, const Config& settings) {
  const DatabaseSettings database = checkedSettings(settings).database;
  OpenedConnection opened =
      openWithDriver(database.row().driverModule, connectionFor(database)).opened;
  if (!opened) {
    throw std::runtime_error(std::string("opening ") + dbKindName(db.kind()) + ": " +
                             opened.error().message);
  }
  return std::move(*opened);
}

}  // namespace kelvoran::test
