#include "support/private_postgres.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/process.h"

namespace kelvoran::test {
namespace {

// The source tree's scripts/test-servers, found from this file's path as the compiler saw it.
std::string testServersScript() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" /
          "test-servers")
      .string();
}

}  // namespace

PrivatePostgres::PrivatePostgres(const std::vector<std::string>& settings) {
  std::vector<std::string> args{"start", dir_.str(), "--postgres-only"};
  for (const std::string& setting : settings) args.insert(args.end(), {"-c", setting});
  RunResult started = runProgram(testServersScript(), args, {.timeoutSeconds = 90});
  if (started.exitCode != 0) {
    error_ = "scripts/test-servers failed (exit " + std::to_string(started.exitCode) +
             "): " + started.out + started.err;
    return;
  }
  running_ = true;
  // Lines "export NAME='value'"; the values hold no quote.
  std::ifstream env(dir_.path() / "env");
  for (std::string line; std::getline(env, line);) {
    auto eq = line.find('=');
    if (!line.starts_with("export ") || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
    env_[line.substr(7, eq - 7)] = value;
  }
}

std::unique_ptr<TestDatabase> PrivatePostgres::database(const std::string& dir) {
  std::map<std::string, std::string> saved;
  for (const auto& [name, value] : env_) {
    saved[name] = envOr(name.c_str());
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  auto db = TestDatabase::create(DbKind::Postgres, dir);
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  return db;
}

void PrivatePostgres::stop() {
  if (!running_) return;
  runProgram(testServersScript(), {"stop", dir_.str()});
  running_ = false;
}

}  // namespace kelvoran::test
