// Runs against a real PostgreSQL hot standby (KELVORAN_PG_STANDBY_*) of the test primary:
// every write command is refused there before anything is sent, a host list reaches the
// primary, and status reads the standby and says how far it lags.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Queries on the standby as the test user, in the database "postgres" (where the test servers
// let that user pause and resume replay).
class StandbySession {
 public:
  // The address is taken by value so its database name can be replaced. Host and login come from
  // it, and only the port from the standby variable.
  explicit StandbySession(DatabaseAddress address) {
    address.name = "postgres";
    const std::string port = envOr("KELVORAN_PG_STANDBY_PORT");
    // Keys and values are matched by position and both end in a null pointer, so an entry added to
    // one needs its partner in the other.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {address.host.c_str(),
                            port.c_str(),
                            address.user.c_str(),
                            address.password.c_str(),
                            address.name.c_str(),
                            "disable",
                            nullptr};
    // The final 0 makes libpq take dbname as a plain name and not as a connection string. A failed
    // connection still yields an object, so callers check ok() first.
    conn_ = PQconnectdbParams(keys, values, 0);
  }
  // libpq wants PQfinish after a failed connection too, so there is no check of the status.
  ~StandbySession() { PQfinish(conn_); }
  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  // Returns the first column of the first row, or "?" and the error text. A failed query thus
  // compares unequal to an expected "t" or "1", and the test's message shows the reason.
  std::string value(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    std::string text = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                           ? PQgetvalue(result, 0, 0)
                           : std::string("?").append(PQerrorMessage(conn_));
    // The text has been copied by now; the pointer from PQgetvalue dies with the result.
    PQclear(result);
    return text;
  }

 private:
  // Owned by this object and closed in the destructor, so sessions are passed by reference.
  PGconn* conn_;
};

class Standby : public testing::Test {
 protected:
  void SetUp() override {
    // The primary is needed as well: migrations are applied there and reach the standby by
    // replication.
    if (envOr("KELVORAN_PG_STANDBY_PORT").empty() || envOr("KELVORAN_PG_HOST").empty()) {
      if (envOr("KELVORAN_REQUIRE_SERVERS") == "1")
        FAIL() << "no PostgreSQL standby (KELVORAN_PG_STANDBY_*): scripts/test-servers "
                  "start DIR --with-standby";
      GTEST_SKIP() << "no PostgreSQL standby (KELVORAN_PG_STANDBY_*): scripts/test-servers "
                      "start DIR --with-standby";
    }
    db_ = TestDatabase::create(DbKind::Postgres, dir_.str());
    for (int i = 1; i <= 3; ++i) {
      // The prefix has 13 digits and i adds one, giving 20240101000001 to 20240101000003.
      const std::string v = "2024010100000" + std::to_string(i);
      versions_.push_back(v);
      // Each file has a down part as well, so that down and redo have something to run if the
      // standby does not refuse them.
      dir_.write(v + ".json.klvrn", R"({"id": ")" + v + R"(", "up": {"sql": "CREATE TABLE t)" + v +
                                        R"j( (x INT)"}, "down": {"sql": "DROP TABLE t)j" + v +
                                        R"("}})");
    }
  }

  // Swaps the host and port in the test database's own options and keeps the rest in order. Both
  // may be comma-separated lists.
  std::vector<std::string> options(const std::string& host, const std::string& port) const {
    std::vector<std::string> args;
    for (const std::string& option : db_->options()) {
      if (option.starts_with("-port=")) {
        args.push_back("-port=" + port);
      } else if (option.starts_with("-h=")) {
        args.push_back("-h=" + host);
      } else {
        args.push_back(option);
      }
    }
    return args;
  }
  // The target is a full option list from primary(), standby() or options(), and the command words
  // follow it.
  RunResult run(const std::vector<std::string>& target, const std::vector<std::string>& words) {
    std::vector<std::string> args = target;
    args.insert(args.end(), words.begin(), words.end());
    return runKelvoran(
        args, {.cwd = dir_.str(), .input = db_->passwordInput(), .env = {{"NO_COLOR", "1"}}});
  }
  std::vector<std::string> primary() const {
    return options(db_->address().host, db_->address().port);
  }
  std::vector<std::string> standby() const {
    return options(envOr("KELVORAN_PG_STANDBY_HOST"), envOr("KELVORAN_PG_STANDBY_PORT"));
  }

  // Whether the standby's `position` function has reached the primary's WAL position `lsn`.
  static bool reached(StandbySession& session, const char* position, const std::string& lsn) {
    // The server compares the positions as pg_lsn values, since comparing them as text would order
    // them wrongly. A true result reads "t"; an error or a null position counts as not reached.
    return session.value(
               std::string("SELECT ").append(position).append("() >= '").append(lsn).append(
                   "'::pg_lsn")) == "t";
  }

  // Waits until the standby's `position` has reached all the primary has written so far. The
  // tests prove what the standby holds, not how soon: on a loaded machine replaying a new
  // database takes many seconds, so the limit is a minute.
  void waitFor(StandbySession& session, const char* position) {
    const std::string lsn = db_->query("SELECT pg_current_wal_lsn()").at(0).at(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached(session, position, lsn)) {
      if (std::chrono::steady_clock::now() > deadline) FAIL() << "the standby did not catch up";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void waitForReplay(StandbySession& session) { waitFor(session, "pg_last_wal_replay_lsn"); }

  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::vector<std::string> versions_;
};

TEST_F(Standby, EveryWriteCommandIsRefusedAndChangesNothing) {
  ASSERT_EQ(run(primary(), {"create"}).exitCode, 0);
  // One applied version gives down, redo and mark pending something to act on, and the other two
  // stay free for up and mark applied.
  ASSERT_EQ(run(primary(), {"up", versions_[0]}).exitCode, 0);
  StandbySession session(db_->address());
  ASSERT_TRUE(session.ok());
  // Without this the standby might not have the database or its history yet, and a command could
  // fail for that reason instead.
  waitForReplay(session);
  const std::vector<std::vector<std::string>> commands{{"up"},
                                                       {"up", versions_[1]},
                                                       {"down"},
                                                       {"redo"},
                                                       {"create"},
                                                       {"mark", "applied", versions_[1]},
                                                       {"mark", "pending", versions_[0]},
                                                       {"mark", "applied", "-upTo", versions_[2]}};
  for (const auto& words : commands) {
    RunResult r = run(standby(), words);
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.exitCode, 1) << words[0] << ": " << all;
    EXPECT_NE(all.find("[ERROR] the server is a read-only standby (PostgreSQL in recovery, a hot "
                       "standby) and takes no writes: point -h (and -port) at the primary"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("partly applied"), std::string::npos) << all;
    // "Executing ID" must be absent, as the refusal has to come before the first migration starts.
    EXPECT_EQ(all.find("Executing ID"), std::string::npos) << all;
  }
  // Read from the primary: still just the one version applied in the setup.
  EXPECT_EQ(db_->versions(), std::vector<std::string>{versions_[0]});
  // The one table is that of the first migration, so neither an up nor a down got through.
  EXPECT_EQ(db_->query("SELECT count(*) FROM pg_tables WHERE tablename LIKE 't2024%'"),
            (Rows{{"1"}}));
}

TEST_F(Standby, AHostListTakesThePrimaryForWritesAndReadsTheFirst) {
  StandbySession session(db_->address());
  ASSERT_TRUE(session.ok());
  waitForReplay(session);  // the new database is there too
  const std::string host = db_->address().host;
  const auto both =
      options(host + "," + host, envOr("KELVORAN_PG_STANDBY_PORT") + "," + db_->address().port);
  RunResult created = run(both, {"create"});
  EXPECT_EQ(created.exitCode, 0) << created.out << created.err;
  // The same list in a URL, as libpq writes it.
  const DatabaseAddress a = db_->address();
  const std::string url = "-url=postgres://" + a.user + ":" + percentEncoded(a.password) + "@" +
                          host + ":" + envOr("KELVORAN_PG_STANDBY_PORT") + "," + host + ":" +
                          a.port + "/" + a.name + "?target_session_attrs=read-write";
  RunResult up = run({url}, {"up"});
  EXPECT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_EQ(db_->versions(), versions_);
  waitForReplay(session);
  // status reads the first host that answers: here the standby, which says so.
  RunResult status = run(both, {"status"});
  EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
  EXPECT_NE(status.out.find("[INFO] Reading a standby: replay is running"), std::string::npos)
      << status.out;
}

TEST_F(Standby, StatusOnAPausedStandbySaysItLags) {
  ASSERT_EQ(run(primary(), {"create"}).exitCode, 0);
  ASSERT_EQ(run(primary(), {"up", versions_[0]}).exitCode, 0);
  StandbySession session(db_->address());
  ASSERT_TRUE(session.ok());
  waitForReplay(session);
  // The standby is shared: replay goes on however the test ends.
  struct Resume {
    StandbySession& session;
    ~Resume() { session.value("SELECT count(*) FROM (SELECT pg_wal_replay_resume()) resumed"); }
  } resume{session};
  ASSERT_EQ(session.value("SELECT count(*) FROM (SELECT pg_wal_replay_pause()) paused"), "1");

  ASSERT_EQ(run(primary(), {"up"}).exitCode, 0);
  // Received, not replayed: the lag status reports.
  ASSERT_NO_FATAL_FAILURE(waitFor(session, "pg_last_wal_receive_lsn"));
  RunResult r = run(standby(), {"status"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[INFO] Reading a standby: replay is paused, "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" 0 bytes of received WAL not yet replayed"), std::string::npos) << r.out;
  // What the standby has replayed: the first migration only.
  EXPECT_NE(r.out.find(versions_[0] + "  applied"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(versions_[2] + "  pending"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kelvoran::test
