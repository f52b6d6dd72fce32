// The primary stops in the middle of a run and its streaming standby is promoted: the next run,
// given both hosts (a multi-host URL, then -h and -port lists), finds the new primary and
// applies the rest, each version once. On a primary and standby of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/private_postgres.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

using Server = PrivatePostgres::Server;

TEST(Failover, TheRunAfterThePrimaryStoppedAndTheStandbyTookOverAppliesTheRestOnce) {
  PRIVATE_POSTGRES_OR_SKIP(pair, std::vector<std::string>{}, true);
  TempDir dir;
  auto db = pair.database(dir.str());
  ASSERT_TRUE(db);
  const DatabaseAddress a = db->address();
  const auto add = [&](int i, const std::string& sql) {
    const std::string v = "2024010100000" + std::to_string(i);
    dir.write(v + ".json.klvrn",
              R"({"id": ")" + v + R"(", "up": {"sql": ")" + sql + R"("}, "down": {}})");
    return v;
  };
  const std::string v1 = add(1, "CREATE TABLE one (id int)");
  // Waits on the first primary only, so that it can be stopped during the run.
  const std::string v2 = add(2,
                             "CREATE TABLE two (id int); SELECT pg_sleep(30) WHERE "
                             "inet_server_port() = " +
                                 pair.port());
  const std::string v3 = add(3, "CREATE TABLE three (id int)");
  std::vector<std::string> hostList;
  for (const std::string& option : db->options()) {
    if (option.starts_with("-h="))
      hostList.push_back("-h=127.0.0.1,127.0.0.1");
    else if (option.starts_with("-port="))
      hostList.push_back("-port=" + pair.port() + "," + pair.standbyPort());
    else
      hostList.push_back(option);
  }
  const RunOptions options{
      .cwd = dir.str(), .input = db->passwordInput(), .env = {{"NO_COLOR", "1"}}};
  const auto withHostList = [&](const std::vector<std::string>& words) {
    std::vector<std::string> args = hostList;
    args.insert(args.end(), words.begin(), words.end());
    return args;
  };
  ASSERT_EQ(runKelvoran(withHostList({"create"}), options).exitCode, 0);

  auto run = startKelvoran(withHostList({"up"}), options);
  ASSERT_TRUE(run->waitForOutput("[RUNNING] ./" + v2 + ".json.klvrn - ", 20)) << run->out();
  // The standby has what the primary committed before it stops (replication is asynchronous:
  // what it has not received is lost with the primary, as in production).
  const std::string recorded =
      "SELECT count(*) FROM schema_migrations WHERE version = '" + v1 + "'";
  for (int i = 0; i < 100 && pair.superuserValue(recorded, Server::Standby, a.name) != "1"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pair.stopPrimaryAtOnce();
  RunResult cut = run->wait();
  EXPECT_EQ(cut.exitCode, 1) << cut.out << cut.err;
  EXPECT_EQ(pair.superuserValue("SELECT pg_promote(true, 30)", Server::Standby), "t");

  // A multi-host URL with target_session_attrs, then the -h list with one more migration.
  const std::string url = "postgres://" + percentEncoded(a.user) + ":" +
                          percentEncoded(a.password) + "@127.0.0.1:" + pair.port() +
                          ",127.0.0.1:" + pair.standbyPort() + "/" + a.name +
                          "?target_session_attrs=read-write";
  RunResult rest = runKelvoran({"-url=" + url, "up"}, options);
  EXPECT_EQ(rest.exitCode, 0) << rest.out << rest.err;
  const std::string v4 = add(4, "CREATE TABLE four (id int)");
  RunResult more = runKelvoran(withHostList({"up"}), options);
  EXPECT_EQ(more.exitCode, 0) << more.out << more.err;
  EXPECT_EQ(more.out.find("Executing ID :  " + v2), std::string::npos) << more.out;

  RunResult status = runKelvoran(withHostList({"status"}), options);
  EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
  EXPECT_EQ(status.out.find("pending"), std::string::npos) << status.out;
  EXPECT_EQ(pair.superuserValue("SELECT string_agg(version || ':' || n, ',' ORDER BY version) "
                                "FROM (SELECT version, count(*) AS n FROM schema_migrations "
                                "GROUP BY version) v",
                                Server::Standby, a.name),
            v1 + ":1," + v2 + ":1," + v3 + ":1," + v4 + ":1");
  EXPECT_EQ(pair.superuserValue("SELECT count(*) FROM pg_tables WHERE tablename IN ('one', 'two', "
                                "'three', 'four')",
                                Server::Standby, a.name),
            "4");
}

}  // namespace
}  // namespace kelvoran::test
