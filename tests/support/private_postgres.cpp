/*
 * Starts a PostgreSQL server in a temporary directory through a script, learns its ports from the
 * env file found there afterwards, and runs superuser SQL over its Unix socket with libpq. When
 * the script exits with an error, the constructor records the text instead of throwing and leaves
 * the variable map empty; port() would then throw, so callers check error() first. The stop script
 * runs only for a server that started, and once at most, whether stop() or the destructor comes
 * first.
 */
#include "support/private_postgres.h"

#include <libpq-fe.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/process.h"

namespace kelvoran::test {
namespace {

// The source tree's scripts/test-servers, found from this file's path as the compiler saw it.
std::string testServersScript() {
  // One parent_path() drops the file name, the second `support`, the third `tests`, which leaves
  // the root; moving this file to another depth breaks the path.
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" /
          "test-servers")
      .string();
}

}  // namespace

PrivatePostgres::PrivatePostgres(const std::vector<std::string>& settings, bool withStandby) {
  std::vector<std::string> args{"start", dir_.str(), "--postgres-only"};
  if (withStandby) args.push_back("--with-standby");
  for (const std::string& setting : settings) args.insert(args.end(), {"-c", setting});
  RunResult started = runProgram(testServersScript(), args, {.timeoutSeconds = 90});
  if (started.exitCode != 0) {
    error_ = "scripts/test-servers failed (exit " + std::to_string(started.exitCode) +
             "): " + started.out + started.err;
    // running_ stays false, so stop() and the destructor have nothing to do.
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
    // "export " is 7 characters long. For "export KELVORAN_PG_PORT='5433'" eq is 23, so the name
    // is the 16 characters from 7 on, and the value loses its quotes to become 5433.
    env_[line.substr(7, eq - 7)] = value;
  }
}

std::unique_ptr<TestDatabase> PrivatePostgres::database(const std::string& dir) {
  std::map<std::string, std::string> saved;
  // The environment belongs to the whole process, so this server's values are in place only around
  // create() and the former ones are put back after it.
  for (const auto& [name, value] : env_) {
    saved[name] = envOr(name.c_str());
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  auto db = TestDatabase::create(DbKind::Postgres, dir);
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  return db;
}

void PrivatePostgres::superuserExec(const std::string& sql) {
  superuserValue(sql, Server::Primary);
}

std::string PrivatePostgres::superuserValue(const std::string& sql, Server server,
                                            const std::string& database) {
  const bool standby = server == Server::Standby;
  // libpq takes a host that begins with a slash as a socket directory; the port still picks the
  // socket file in it.
  const std::string socket = (dir_.path() / (standby ? "pg-standby" : "pg") / "sock").string();
  const std::string port = standby ? standbyPort() : this->port();
  const char* keys[] = {"host", "port", "user", "dbname", nullptr};
  const char* values[] = {socket.c_str(), port.c_str(), "postgres", database.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  std::string error, value;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    // A statement without rows, or a NULL in the first field, yields an empty string.
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
      error = PQerrorMessage(conn);
    else if (PQntuples(result) > 0 && PQnfields(result) > 0)
      value = PQgetvalue(result, 0, 0);
    PQclear(result);
  }
  PQfinish(conn);
  // Thrown only after PQclear and PQfinish have freed what libpq holds; `error` is a copy, as the
  // message itself goes with the connection.
  if (!error.empty()) throw std::runtime_error("postgres superuser: " + error + " in " + sql);
  return value;
}

void PrivatePostgres::stopPrimaryAtOnce() {
  std::ifstream file(dir_.path() / "pg.pid");
  pid_t pid = 0;
  file >> pid;
  if (pid <= 0) throw std::runtime_error("no pid of the primary in " + dir_.str());
  ::kill(pid, SIGQUIT);
  // Gone, or a zombie that init has yet to reap.
  const auto gone = [pid] {
    // The file starts like "1234 (postgres) S", so the third word is the state; a failed read
    // means the process has no entry any more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    return !(stat >> pidField >> name >> state) || state == "Z";
  };
  // At most 200 rounds of 20 ms, about 4 seconds.
  for (int i = 0; i < 200 && !gone(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void PrivatePostgres::stop() {
  if (!running_) return;
  runProgram(testServersScript(), {"stop", dir_.str()});
  running_ = false;
}

}  // namespace kelvoran::test
