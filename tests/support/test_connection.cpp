#include "support/test_connection.h"

#include <stdexcept>

#include "app/config.h"
#include "dialects/driver_loader.h"

namespace kelvoran::test {

std::unique_ptr<Connection> openConnection(const TestDatabase& db) {
  Config settings = builtInDefaults();
  settings.DbType = dbKindName(db.kind());
  for (const std::string& option : db.options()) {
    auto eq = option.find('=');
    if (eq == std::string::npos) continue;
    std::string name = option.substr(1, eq - 1), value = option.substr(eq + 1);
    if (name == "h") settings.DbHostname = value;
    if (name == "port") settings.DbPort = value;
    if (name == "u") settings.DbUsername = value;
    if (name == "d") settings.DbName = value;
  }
  std::string password = db.passwordInput();
  if (!password.empty()) password.pop_back();  // the line end
  settings.DbPassword = password;
  OpenedConnection opened = openWithDriver(settings.DbType, settings);
  if (!opened.connection) throw std::runtime_error("opening a connection: " + opened.error);
  return std::move(opened.connection);
}

}  // namespace kelvoran::test
