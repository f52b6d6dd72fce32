// A PostgreSQL server of the test's own (scripts/test-servers --postgres-only), which it may
// configure and stop while other tests use the shared ones; with a streaming hot standby of
// its own if asked, which it may promote.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {

class PrivatePostgres {
 public:
  // Starts the server with these settings ("NAME=VALUE", passed as -c); error() says why not.
  explicit PrivatePostgres(const std::vector<std::string>& settings = {}, bool withStandby = false);
  ~PrivatePostgres() { stop(); }
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  const std::string& error() const { return error_; }

  // A fresh database on this server.
  std::unique_ptr<TestDatabase> database(const std::string& dir);

  // Runs one statement as the server's superuser (through its socket): what the test user may
  // not do, such as creating roles. Throws std::runtime_error when it fails.
  void superuserExec(const std::string& sql);
  // The first value of one statement run as the superuser on the primary or the standby, in
  // `database`. Throws std::runtime_error when it fails.
  enum class Server { Primary, Standby };
  std::string superuserValue(const std::string& sql, Server server,
                             const std::string& database = "postgres");

  const std::string& port() const { return env_.at("KELVORAN_PG_PORT"); }
  const std::string& standbyPort() const { return env_.at("KELVORAN_PG_STANDBY_PORT"); }
  // Stops the primary at once, as a crash would (SIGQUIT: an immediate shutdown), and returns
  // once it is gone; the standby goes on.
  void stopPrimaryAtOnce();

  void stop();

 private:
  TempDir dir_;
  bool running_ = false;
  std::string error_;
  std::map<std::string, std::string> env_;
};

// In a TEST body: declares `server`, skipping (or failing under KELVORAN_REQUIRE_SERVERS=1)
// when it cannot start.
#define PRIVATE_POSTGRES_OR_SKIP(server, ...)                                                 \
  ::kelvoran::test::PrivatePostgres server{__VA_ARGS__};                                      \
  if (!server.error().empty()) {                                                              \
    if (::kelvoran::test::envOr("KELVORAN_REQUIRE_SERVERS") == "1") FAIL() << server.error(); \
    GTEST_SKIP() << server.error();                                                           \
  }

}  // namespace kelvoran::test
