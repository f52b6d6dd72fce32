// The runner and the backend over a connection without a server: which migrations a run sends,
// what it refuses before sending anything, how it keeps a cluster lease, and what it reports
// when the database refuses a statement. The same runs against real servers are in
// migrate_up_down_test, atomicity_test and cluster_galera_test.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "base/console.h"
#include "dialects/cluster_lease.h"
#include "dialects/sql_backend.h"
#include "runner/failure_report.h"
#include "runner/migrate_up_down.h"
#include "support/captured.h"
#include "support/fake_connection.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"

namespace kelvoran::test {
namespace {

using Versions = std::vector<std::string>;

// These are beginnings of statements: the fake picks its answers by them and sentStarting its
// matches. They have to follow the text the backend sends, or the scripted answers are no longer
// met.
constexpr const char* kHistoryRead = "SELECT version FROM schema_migrations";
// The parenthesis right after the table name keeps the inserts into schema_migrations_checksums
// from matching.
constexpr const char* kVersionInsert = "INSERT INTO schema_migrations(version)";
constexpr const char* kVersionDelete = "DELETE FROM schema_migrations WHERE";
// Taking and renewing update the same table, and the column set first is what tells them apart.
constexpr const char* kLeaseTake = "UPDATE schema_migrations_lock SET owner";
constexpr const char* kLeaseRenew = "UPDATE schema_migrations_lock SET expires_at";

// Removes the date and time at the start of every line, not just the first, since multiline lets ^
// match after each line break. What is left is the same from run to run and can be compared as
// text.
std::string withoutTimes(const std::string& err) {
  static const std::regex stamp("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ",
                                std::regex::multiline);
  return std::regex_replace(err, stamp, "");
}

// The parameter of each statement sent that starts with `prefix`: "INSERT ... [7]" gives "7".
Versions boundValues(const FakeConnection& fake, std::string_view prefix) {
  Versions values;
  for (const std::string& statement : fake.sentStarting(prefix)) {
    // The last " [" is taken, so a bracket within the SQL does no harm. The statements chosen must
    // carry parameters. For "[7]" the value starts two characters after open and is one long; for
    // "[7, x]" the comma ends it and the result is again "7".
    const std::size_t open = statement.rfind(" [");
    values.push_back(statement.substr(open + 2, statement.find_first_of(",]", open) - open - 2));
  }
  return values;
}

// A case writes its files and settings, calls open(), scripts further answers on the fake it
// returns, and then calls run(). config and the directory last for the whole test, so a loop over
// cases has to set or clear them itself.
class OnAFakeConnection : public testing::Test {
 protected:
  OnAFakeConnection() {
    config = builtInDefaults();
    config.DbName = "shop";
    config.DbUsername = "app";
    // The slash at the end is needed: path() puts the file name straight after the directory.
    config.MigrationDirectory = dir.str() + "/";
  }

  // The backend of config.DbType over a fresh fake connection whose history holds `recorded`.
  FakeConnection& open(const Versions& recorded, ServerRole role = {}) {
    // After a run it is run_ that holds the old backend, so both owners are emptied before a new
    // one is made. The reference from an earlier open() is dead from here on.
    run_ = RunContext();
    backend.reset();
    auto connection = std::make_unique<FakeConnection>();
    // Taken before the pointer is moved away. The object itself does not move, so tests can go on
    // reading what was sent even after run() has passed the backend on.
    FakeConnection& fake = *connection;
    std::vector<Row> rows;
    for (const std::string& version : recorded) rows.push_back({version});
    fake.answer(kHistoryRead, FakeConnection::rows(std::move(rows)));
    // The settings are read from config at this point, so a test has to change DbType or the time
    // limits before it calls open().
    backend = SqlBackend::onConnection(checkedSettings(config).database, std::move(connection),
                                       std::move(role));
    return fake;
  }

  // A migration that creates table t<version> and drops it again; `down` "" for none.
  void file(const std::string& version, const std::string& down = "DROP TABLE t") {
    // The version is added to the given text: "DROP TABLE t" and version 3 make DROP TABLE t3.
    // With an empty text the "down" key stays and holds no SQL.
    const std::string downHalf = down.empty() ? "{}" : "{\"sql\": \"" + down + version + "\"}";
    dir.write(version + ".json.klvrn", "{\"id\": \"" + version +
                                           "\", \"up\": {\"sql\": \"CREATE TABLE t" + version +
                                           " (id INT)\"}, \"down\": " + downHalf + "}");
  }

  // up, down or redo with their words, on the backend open() made, which the run then keeps.
  Captured run(const std::vector<std::string>& words) {
    // The first word must be up, down or redo, since anything other than up is run downwards.
    RunRequest request = requestFor(config, words);
    // Leaves the fixture's backend null, so every further run needs its own open(). The backend
    // then lives in run_, which keeps the fake readable after the run.
    run_.db = std::move(backend);
    const bool redo = words[0] == "redo";
    return captured([&]() -> Status {
      Status done =
          migrateUpDown(request, run_, words[0] == "up" ? Direction::Up : Direction::Down);
      // redo is a down followed by an up on the same context. A down that was refused ends it, so
      // nothing is applied again after a failure.
      if (done && redo) done = migrateUpDown(request, run_, Direction::Up);
      return done;
    });
  }

  std::string path(const std::string& version) const {
    return config.MigrationDirectory + version + ".json.klvrn";
  }

  TempDir dir;
  Config config;
  std::unique_ptr<SqlBackend> backend;
  // Owns the backend from run() until the next open().
  RunContext run_;
};

// A plain up takes only files newer than the newest recorded version and reports the older ones
// without a record. Naming a version is the way to run such a file.
TEST_F(OnAFakeConnection, UpRunsThePendingFilesAndNamesTheOlderOnes) {
  struct Case {
    const char* name;
    Versions recorded;
    Versions files;
    std::vector<std::string> words;
    Versions applied;  // versions recorded by the run, in order
    Versions older;    // files named as never applied
  };
  // Traced for the gap: with 1 and 3 recorded and files 1 to 4, the newest record is 3, so 4 runs
  // and 2 is merely named. With only 5 recorded, files 1 and 2 are both older, so nothing runs and
  // both are named.
  const Case cases[] = {
      {"nothing recorded", {}, {"1", "2"}, {"up"}, {"1", "2"}, {}},
      {"a gap stays a gap", {"1", "3"}, {"1", "2", "3", "4"}, {"up"}, {"4"}, {"2"}},
      {"all applied", {"1", "2"}, {"1", "2"}, {"up"}, {}, {}},
      {"recorded without a file", {"5"}, {"1", "2"}, {"up"}, {}, {"1", "2"}},
      {"a named older file runs", {"1", "3"}, {"1", "2", "3"}, {"up", "2"}, {"2"}, {}},
      {"a named applied file does not", {"1", "3"}, {"1", "2", "3"}, {"up", "3"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is shared by all cases, so files of the previous one would count as pending or
    // older in this one.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove(entry.path());
    for (const std::string& version : c.files) file(version);
    FakeConnection& fake = open(c.recorded);
    Captured r = run(c.words);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The lists are compared in order, so this also proves that the versions are recorded oldest
    // first.
    EXPECT_EQ(boundValues(fake, kVersionInsert), c.applied);
    Versions created;
    for (const std::string& version : c.applied)
      created.push_back("CREATE TABLE t" + version + " (id INT)");
    // Built from the same list as the inserts: SQL goes out for exactly the versions that get
    // recorded, and in the same order.
    EXPECT_EQ(fake.sentStarting("CREATE TABLE t"), created);
    std::string names;
    for (const std::string& version : c.older) names += (names.empty() ? "" : ", ") + path(version);
    if (c.older.empty()) {
      EXPECT_EQ(r.out.find("were never applied"), std::string::npos) << r.out;
    } else {
      // All the older files belong in one message, joined by commas, with the hint on how to apply
      // them.
      EXPECT_NE(r.out.find("were never applied: " + names + " (name them to apply: up VERSION)"),
                std::string::npos)
          << r.out;
    }
  }
}

// The run has to look at everything it is asked to revert before it sends the first statement, so
// that a refusal leaves the database as it was.
TEST_F(OnAFakeConnection, DownRefusesWhatItCannotRevertAndSendsNothing) {
  struct Case {
    const char* name;
    Versions recorded;
    Versions files;  // the last one's down half empty when `emptyDown`
    bool emptyDown;
    std::vector<std::string> words;
    std::string allowEmptyDown;
    std::string error;  // "" when the run reverts
  };
  // A version without a file is not passed over in favour of an older one. In the second row down
  // 2 means 3 and then 2; the file of 2 is missing, so 3 is not reverted either, although its own
  // file is there.
  const Case cases[] = {
      {"the newest has no file",
       {"1", "2", "3"},
       {"1", "2"},
       false,
       {"down"},
       "",
       "cannot revert 3, the newest applied version to revert: no migration file"},
      {"one of the newest two has no file",
       {"1", "2", "3"},
       {"1", "3"},
       false,
       {"down", "2"},
       "",
       "cannot revert 2, the newest applied version to revert"},
      {"an empty down half",
       {"1", "2"},
       {"1", "2"},
       true,
       {"down"},
       "",
       "the migration has no down half and cannot be reverted"},
      {"an empty down half, allowed", {"1", "2"}, {"1", "2"}, true, {"down"}, "true", ""},
      {"redo of an empty down half",
       {"1", "2"},
       {"1", "2"},
       true,
       {"redo", "2"},
       "",
       "the migration has no down half and cannot be reverted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove(entry.path());
    for (const std::string& version : c.files)
      file(version, c.emptyDown && version == c.files.back() ? "" : "DROP TABLE t");
    // Set anew for each case and before open(), so the permission of one case does not carry over
    // to the next.
    config.AllowEmptyDown = c.allowEmptyDown;
    FakeConnection& fake = open(c.recorded);
    Captured r = run(c.words);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      // With nothing to execute, the version still leaves the history: its row is deleted just as
      // after a down half with SQL.
      EXPECT_EQ(boundValues(fake, kVersionDelete), Versions{c.files.back()});
      continue;
    }
    EXPECT_EQ(r.status, kExitFailure) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.error), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Nothing was reverted"), std::string::npos) << r.out << r.err;
    // Neither a down half nor a history row was touched, which covers the versions that could have
    // been reverted on their own.
    EXPECT_TRUE(fake.sentStarting("DROP").empty());
    EXPECT_TRUE(fake.sentStarting(kVersionDelete).empty());
  }
}

// A Galera run holds a lease row, taken for 30 s; its heartbeat renews it on a second
// connection, so the run's own connection sends nothing for it between migrations. A lease the
// heartbeat could not renew stops the run before the next migration sends anything.
TEST_F(OnAFakeConnection, AClusterLeaseIsKeptByItsHeartbeatOnASecondConnection) {
  config.DbType = "mysql";
  for (const bool renewed : {true, false}) {
    SCOPED_TRACE(renewed ? "renewed" : "taken by another run");
    // The role says Galera, and that is what makes LockRun take a lease row here.
    FakeConnection& fake = open({}, ServerRole{.galera = true, .osuMethod = "TOI"});
    // One row changed means the lease is ours.
    fake.answer(kLeaseTake, FakeConnection::affected(1));
    // Filled in by the opener below. The connection belongs to whoever receives the returned
    // pointer; this one is just for reading what was sent on it.
    FakeConnection* second = nullptr;
    // Has to be given before LockRun, which opens the second connection before it returns, as the
    // check on second shows.
    backend->openSecondWith([&]() -> OpenedConnection {
      auto connection = std::make_unique<FakeConnection>();
      // A renewal that changes no row means that the owner in the row is no longer this run.
      connection->answer(kLeaseRenew, FakeConnection::affected(renewed ? 1 : 0));
      second = connection.get();
      return std::unique_ptr<Connection>(std::move(connection));
    });
    Result<std::unique_ptr<RunLock>> lock = backend->LockRun(0);
    ASSERT_TRUE(lock) << lock.error().message;
    ASSERT_EQ(fake.sentStarting(kLeaseTake).size(), 1u);
    EXPECT_NE(fake.sentStarting(kLeaseTake)[0].find(", 30]"), std::string::npos)
        << fake.sentStarting(kLeaseTake)[0];
    // The last statement of locking. With this setting Galera lets a read wait until the node has
    // caught up with the cluster, so the history read afterwards is not an outdated one.
    EXPECT_EQ(fake.sent().back(), "SET SESSION wsrep_sync_wait = 1");
    ASSERT_NE(second, nullptr);
    // The first beat comes 5 s after the lease was taken.
    for (int i = 0; i < 80 && second->sentStarting(kLeaseRenew).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loop waits up to 80 times 100 ms, 8 s in all, which leaves room beyond the first beat,
    // and it ends as soon as a renewal shows up.
    ASSERT_FALSE(second->sentStarting(kLeaseRenew).empty());
    EXPECT_NE(second->sentStarting(kLeaseRenew)[0].find("[30, "), std::string::npos);

    Migration m;
    m.ID = "7";
    m.Up.Sql = "CREATE TABLE a (x INT)";
    // Goes to the backend directly, without files or a runner, so the check of the lease is the
    // one made for each migration.
    Captured r = captured([&] { return backend->ProcessNow(m, m.Up, Direction::Up); });
    EXPECT_TRUE(fake.sentStarting(kLeaseRenew).empty());
    if (renewed) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, kExitFailure);
      EXPECT_NE(r.err.find("expired and another run took it; stopping before the next migration"),
                std::string::npos)
          << r.err;
      // The lost lease is noticed before the migration's SQL is sent, so the run that took the
      // lease over is not disturbed.
      EXPECT_TRUE(fake.sentStarting("CREATE TABLE a").empty());
    }
    // Letting go of the lock gives the lease back by clearing the owner, and that is the last
    // statement on the run's own connection, also when a renewal had failed.
    lock->reset();
    EXPECT_NE(fake.sent().back().find("SET owner = ''"), std::string::npos) << fake.sent().back();
  }
}

TEST(ClusterLeaseOnAFakeConnection, TakesCreatesWaitsAndRenewsAsTheAnswersSay) {
  struct Take {
    const char* name;
    DbResult first;  // the answer to the first attempt; every later one takes the lease
    // Three outcomes: true for taken, false for held by another, and no value when take returns an
    // error.
    std::optional<bool> taken;
    std::string error;  // when not taken at all
    bool tableMade;
  };
  const DbResult held = FakeConnection::affected(0);
  const Take takes[] = {
      {"free", FakeConnection::affected(1), true, "", false},
      {"no lock table yet", FakeConnection::failure(FailureCause::MissingTable), true, "", true},
      // Held, or the other run writing the row meanwhile: not taken within no wait.
      {"held", held, false, "", false},
      {"busy", FakeConnection::failure(FailureCause::LockBusy), false, "", false},
      {"refused", FakeConnection::failure(FailureCause::ReadOnly, "read only"), std::nullopt,
       "read only", false},
  };
  for (const Take& c : takes) {
    SCOPED_TRACE(c.name);
    FakeConnection fake;
    // The row exists: a second attempt needs no wait, and a held row stays held.
    fake.answer(kLeaseTake, c.taken == false ? held : FakeConnection::affected(1));
    // Valid for one statement and used ahead of the standing answer. With a missing table the
    // first attempt fails, the table is made, and the second attempt changes one row.
    fake.answer(kLeaseTake, c.first, 1);
    ClusterLease lease(fake, mysqlDialect(), "schema_migrations");
    // No waiting, and a lease of 20 seconds; the 20 comes back as the last parameter of the
    // statement checked below.
    Result<bool> taken = lease.take(0, 20);
    // Asks whether a value is present, not whether it is false: "held" and "busy" go on to the
    // comparison below, and only "refused" ends here.
    if (!c.taken) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(*taken, *c.taken);
    // The table is created on demand, after an attempt has found it missing. In the other cases no
    // such statement may be sent.
    EXPECT_EQ(fake.sentStarting("CREATE TABLE IF NOT EXISTS schema_migrations_lock").size(),
              c.tableMade ? 1u : 0u);
    EXPECT_NE(fake.sentStarting(kLeaseTake)[0].find("[" + lease.owner() + ", 20]"),
              std::string::npos);
  }

  struct Renewal {
    const char* name;
    int busyAnswers;  // before the last answer
    DbResult last;
    std::string error;  // "" when renewed
  };
  // A busy answer is tried again, up to six statements in all. Five busy answers leave the sixth
  // to succeed; six use up every attempt, and the last answer is never reached. A renewal that
  // changes no row is final and not repeated.
  const Renewal renewals[] = {
      {"renewed", 0, FakeConnection::affected(1), ""},
      {"renewed after a lost race", 5, FakeConnection::affected(1), ""},
      {"taken by another run", 0, FakeConnection::affected(0),
       "the migration lock's lease in schema_migrations_lock expired and another run took it"},
      {"busy every time", 6, FakeConnection::affected(1),
       "could not renew the migration lock's lease in schema_migrations_lock: busy"},
  };
  for (const Renewal& c : renewals) {
    SCOPED_TRACE(c.name);
    FakeConnection fake;
    fake.answer(kLeaseRenew, c.last);
    // The busy answers go ahead of the standing one and run out after busyAnswers statements. With
    // zero there is nothing to script, and the first statement meets the last answer at once.
    if (c.busyAnswers > 0) {
      fake.answer(kLeaseRenew, FakeConnection::failure(FailureCause::LockTimeout, "busy"),
                  c.busyAnswers);
    }
    ClusterLease lease(fake, mysqlDialect(), "schema_migrations");
    Status renewed = lease.renew(40);
    EXPECT_EQ(renewed.ok(), c.error.empty());
    if (!renewed.ok()) {
      EXPECT_TRUE(renewed.error().message.starts_with(c.error)) << renewed.error().message;
    }
    // One statement plus one for each repeat, at most five: 0 busy answers give 1, 5 give 6, and 6
    // give 6 too.
    EXPECT_EQ(fake.sentStarting(kLeaseRenew).size(),
              static_cast<std::size_t>(std::min(c.busyAnswers, 5) + 1));
    // Both times come from the database's clock, so runs on different machines need not agree on
    // the time. The condition on the owner is what turns a lost lease into zero changed rows.
    EXPECT_EQ(fake.sent()[0], std::string(kLeaseRenew) +
                                  " = UTC_TIMESTAMP(6) + INTERVAL ? SECOND, renewed_at = "
                                  "UTC_TIMESTAMP(6) WHERE id = 1 AND owner = ? [40, " +
                                  lease.owner() + "]");
  }
}

// What becomes of a migration whose statement the database refuses, by database and by where
// the refusal comes, and the lines that say so.
TEST_F(OnAFakeConnection, ARefusedStatementIsReportedWithWhatBecameOfTheMigration) {
  struct Case {
    const char* name;
    const char* dbType;
    const char* refused;  // the start of the statement refused
    FailureCause cause;
    FailureEffect effect;
    std::vector<std::string> lines;  // on standard error, in order
  };
  // Two things decide the outcome. Where DDL commits at once, what ran before the failure stays;
  // where it is transactional, it is rolled back. At the commit, a clear refusal still means
  // rolled back, but a lost connection or a time limit leaves open whether the commit took place,
  // so the message sends the user to check.
  const Case cases[] = {
      {"its SQL, without transactional DDL",
       "mysql",
       "CREATE TABLE t1",
       FailureCause::Other,
       FailureEffect::PartlyApplied,
       {"failed; MySQL/MariaDB commits each schema change at once, so it may be partly applied: "
        "what the "
        "statements before the failing one did stays, and the history is unchanged.",
        "failed statement: CREATE TABLE t1 (id INT)", "refused by the script"}},
      {"its checksum row",
       "mysql",
       "INSERT INTO schema_migrations_checksums",
       FailureCause::Other,
       FailureEffect::PartlyApplied,
       {"not able to record the checksum in schema_migrations_checksums",
        "failed; MySQL/MariaDB commits each schema change at once, so it may be partly applied: "
        "what the "
        "statements before the failing one did stays, its version row in the history among "
        "them, but not its checksum row."}},
      {"the connection, during its SQL",
       "mysql",
       "CREATE TABLE t1",
       FailureCause::ConnectionLost,
       FailureEffect::Interrupted,
       {"lost the connection during a statement: what the statements before it did stays, and "
        "the statement itself may have been applied; the history is unchanged."}},
      {"its SQL, in a transaction",
       "postgres",
       "CREATE TABLE t1",
       FailureCause::Other,
       FailureEffect::RolledBack,
       {"failed and was rolled back: nothing of it is applied and the history is unchanged."}},
      {"the commit, with the connection",
       "postgres",
       "COMMIT",
       FailureCause::ConnectionLost,
       FailureEffect::Unknown,
       {"lost the connection while committing: the database may or may not have applied and "
        "recorded it; check with kelvoran status, and settle the history with kelvoran mark."}},
      {"the commit, by the time limit",
       "postgres",
       "COMMIT",
       FailureCause::StatementTimeout,
       FailureEffect::Unknown,
       {"was stopped while committing: the database may or may not have applied and recorded "
        "it;",
        "the statement ran longer than -statementTimeout=5 s allows"}},
      {"the commit, refused",
       "postgres",
       "COMMIT",
       FailureCause::Other,
       FailureEffect::RolledBack,
       {"failed and was rolled back"}},
      {"a lock wait",
       "sqlite3",
       "CREATE TABLE t1",
       FailureCause::LockTimeout,
       FailureEffect::RolledBack,
       {"the statement waited longer than -tableLockTimeout=2 s for a table lock another "
        "session holds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove(entry.path());
    // Version 1 creates t1, the table the refused statements name.
    file("1");
    config.DbType = c.dbType;
    // Both limits are set for all cases, though just two rows look for them: a message about a
    // timeout names the option with its value, 5 s or 2 s.
    config.StatementTimeout = "5";
    config.TableLockTimeout = "2";
    FakeConnection& fake = open({});
    // Scripted after open() and before the run, so the migration is the first thing that can meet
    // it.
    fake.answer(c.refused, FakeConnection::failure(c.cause));
    Captured r = run({"up"});
    EXPECT_EQ(r.status, kExitFailure) << r.out << r.err;
    const std::string err = withoutTimes(r.err);
    EXPECT_NE(err.find(statusLine(Tag::Error, path("1") + " ", false)), std::string::npos) << err;
    // Each search starts where the previous line was found, so the lines must come in the order
    // given. A line that is missing leaves the position alone, and the ones after it are still
    // looked for and reported.
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = err.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << err;
      if (found != std::string::npos) at = found;
    }
    // Rolled back, or ended with the connection: no transaction is left open.
    EXPECT_FALSE(fake.inTransaction());
    // A migration that failed at any of these points, the commit included, must not be announced
    // as done.
    EXPECT_EQ(r.out.find("Migrated UP"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace kelvoran::test
