// Runs started at once against one database: the run lock lets one apply, the others wait and
// then find everything applied. Through the real binary, on every database.
#include <gtest/gtest.h>

#include "dialects/mig_interface.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Also the expected total of " Migrated UP." lines over the output of all runs of a test taken
// together, not of each run.
constexpr int kMigrations = 20;

// version(0) is "20240101000010" and version(19) is "20240101000029": starting at 10 keeps the
// last part two digits wide, so the names sort as text in the order of i.
std::string version(int i) { return "202401010000" + std::to_string(10 + i); }

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// The connection options come first and the words after them, so words may begin with further
// options as long as the command follows them.
std::vector<std::string> withWords(const TestDatabase& db, const std::vector<std::string>& words) {
  std::vector<std::string> args = db.options();
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

// A database with its history table and kMigrations files that each create a table.
struct Prepared {
  // Declared before db so that it is destroyed after it: members go in reverse order, and the
  // database was created with this directory's path.
  TempDir dir;
  std::unique_ptr<TestDatabase> db;
  std::vector<std::string> versions;

  RunResult run(const std::vector<std::string>& words) {
    return runKelvoran(withWords(*db, words), {.cwd = dir.str(), .input = db->passwordInput()});
  }
};

// Returns null when no test database could be created, and leaves it to the caller to skip or
// fail. Each call makes a new directory and database, so tests and rounds share no history.
std::unique_ptr<Prepared> prepare(DbKind kind) {
  auto prepared = std::make_unique<Prepared>();
  prepared->db = TestDatabase::create(kind, prepared->dir.str());
  if (!prepared->db) return nullptr;
  for (int i = 0; i < kMigrations; ++i) {
    const std::string v = version(i);
    prepared->versions.push_back(v);
    // The last piece needs the delimiter j because its text contains )" after INT, which would end
    // a plain raw string. For i = 0 the statement is CREATE TABLE t20240101000010 (x INT), which
    // fails if it is run a second time.
    prepared->dir.write(v + ".json.klvrn", R"({"id": ")" + v +
                                               R"(", "up": {"sql": "CREATE TABLE t)" + v +
                                               R"j( (x INT)"}, "down": {}})j");
  }
  // The history table is made here by a single run, so the runs started later compete over "up"
  // alone. EXPECT is used because ASSERT returns void and cannot stand in a function that returns
  // a value.
  EXPECT_EQ(prepared->run({"create"}).exitCode, 0);
  return prepared;
}

class Concurrency : public testing::TestWithParam<DbKind> {};

// A macro and not a function: FAIL and GTEST_SKIP return from the function they stand in, which
// has to be the test body itself. It also declares the variable in the caller's scope.
#define PREPARED_OR_SKIP(prepared, kind)                                                          \
  auto prepared = prepare(kind);                                                                  \
  if (!prepared) {                                                                                \
    if (envOr("KELVORAN_REQUIRE_SERVERS") == "1") FAIL() << "no server for " << dbKindName(kind); \
    GTEST_SKIP() << "no server for " << dbKindName(kind);                                         \
  }

TEST_P(Concurrency, RunsStartedAtOnceApplyEveryMigrationExactlyOnce) {
  for (int runs : {2, 8}) {
    PREPARED_OR_SKIP(prepared, GetParam());
    std::vector<std::unique_ptr<RunningProgram>> programs;
    for (int i = 0; i < runs; ++i) {
      // Every program is started before the first wait() below; waiting inside this loop would run
      // them one after another and test nothing at once.
      programs.push_back(
          startKelvoran(withWords(*prepared->db, {"up"}),
                        {.cwd = prepared->dir.str(), .input = prepared->db->passwordInput()}));
    }
    std::string allOut;
    for (auto& program : programs) {
      RunResult r = program->wait();
      EXPECT_EQ(r.exitCode, 0) << runs << " runs:\n" << r.out << r.err;
      allOut += r.out;
    }
    // A migration applied twice would fail on the history's key, or show twice in the table.
    EXPECT_EQ(prepared->db->versions(), prepared->versions) << runs << " runs";
    // Summed over all runs, so it does not matter which run applied which migration: 20 lines in
    // total, whether 2 or 8 runs were started.
    EXPECT_EQ(count(allOut, " Migrated UP."), static_cast<std::size_t>(kMigrations)) << allOut;
    for (const std::string& v : prepared->versions) {
      // The query proves that the table exists; the count is 0 because the migrations insert no
      // rows.
      EXPECT_EQ(prepared->db->query("SELECT count(*) FROM t" + v),
                (std::vector<std::vector<std::string>>{{"0"}}));
    }
  }
}

// Two spellings of one history table are one table, so they take one lock.
TEST_P(Concurrency, EverySpellingOfTheHistoryTableTakesTheSameLock) {
  PREPARED_OR_SKIP(prepared, GetParam());
  const std::string database = prepared->db->address().name;
  // The MariaDB spelling differs in letter case as well as in the database prefix.
  const std::string qualified = GetParam() == DbKind::Postgres  ? "public.schema_migrations"
                                : GetParam() == DbKind::MariaDB ? database + ".SCHEMA_MIGRATIONS"
                                                                : "main.schema_migrations";
  std::vector<std::unique_ptr<RunningProgram>> programs;
  for (int i = 0; i < 16; ++i) {
    std::vector<std::string> words = {"up"};
    // Odd runs use the qualified name and even ones the default, 8 of each, so both spellings
    // compete for the lock.
    if (i % 2 == 1) words.insert(words.begin(), "-migTableName=" + qualified);
    programs.push_back(
        startKelvoran(withWords(*prepared->db, words),
                      {.cwd = prepared->dir.str(), .input = prepared->db->passwordInput()}));
  }
  std::string allOut;
  for (auto& program : programs) {
    RunResult r = program->wait();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    allOut += r.out;
  }
  EXPECT_EQ(prepared->db->versions(), prepared->versions);
  EXPECT_EQ(count(allOut, " Migrated UP."), static_cast<std::size_t>(kMigrations)) << allOut;
}

// In WAL mode SQLite meets some locks without calling the busy handler; the run lock still
// waits for the run that holds it.
TEST(SqliteWal, RunsStartedAtOnceWaitForTheLockInWalMode) {
  for (int round = 0; round < 4; ++round) {
    auto prepared = prepare(DbKind::SQLite);
    // SQLite needs no server, so a missing database is a failure here and not a reason to skip.
    ASSERT_TRUE(prepared);
    prepared->db->exec("PRAGMA journal_mode=WAL");
    ASSERT_EQ(prepared->db->query("PRAGMA journal_mode"),
              (std::vector<std::vector<std::string>>{{"wal"}}));
    std::vector<std::unique_ptr<RunningProgram>> programs;
    for (int i = 0; i < 10; ++i) {
      programs.push_back(
          startKelvoran(withWords(*prepared->db, {"up"}), {.cwd = prepared->dir.str()}));
    }
    std::string allOut;
    for (auto& program : programs) {
      RunResult r = program->wait();
      allOut += r.out;
      EXPECT_EQ(r.exitCode, 0) << "round " << round << ":\n" << r.out << r.err;
    }
    EXPECT_EQ(prepared->db->versions(), prepared->versions);
    EXPECT_EQ(count(allOut, " Migrated UP."), static_cast<std::size_t>(kMigrations));
  }
}

TEST_P(Concurrency, HeldLockAndAShortTimeoutEndTheRunClearly) {
  PREPARED_OR_SKIP(prepared, GetParam());
  Config config = builtInDefaults();
  config.DbType = dbKindName(GetParam());
  // Turns the command-line options back into Config fields for the lock holder in this process:
  // "-port=5432" gives the name "port" and the value "5432". Options without "=" are passed over.
  for (const std::string& option : prepared->db->options()) {
    auto eq = option.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = option.substr(1, eq - 1), value = option.substr(eq + 1);
    if (name == "h") config.DbHostname = value;
    if (name == "port") config.DbPort = value;
    if (name == "u") config.DbUsername = value;
    if (name == "d") config.DbName = value;
  }
  if (std::string password = prepared->db->passwordInput(); !password.empty()) {
    // The text meant for standard input has one character after the password, which is cut off
    // here.
    config.DbPassword = password.substr(0, password.size() - 1);
  }
  if (GetParam() == DbKind::SQLite) config.DbHostname = config.DbPort = "";

  {
    // Another run holding the lock, as a migration that takes long would.
    auto holder = setDB(checkedSettings(config).database);
    ASSERT_TRUE(holder) << holder.error().message;
    auto held = (*holder)->LockRun(0);
    ASSERT_TRUE(held) << held.error().message;
    RunResult r = prepared->run({"-lockTimeout=1", "up"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.ends_with(
        "\x1b[97m[\x1b[0;36mINFO\x1b[97m] Waiting up to 1 s for another run to release "
        "the migration lock on schema_migrations...\x1b[0m\n"))
        << r.out;
    EXPECT_TRUE(
        r.err.ends_with("\x1b[97m[\x1b[31mERROR\x1b[97m] another run holds the migration lock on "
                        "schema_migrations; gave up after 1 s (-lockTimeout sets how long to "
                        "wait)\x1b[0m\n"))
        << r.err;
  }
  // The run that gave up must not have applied anything before it asked for the lock.
  EXPECT_EQ(prepared->db->versions(), std::vector<std::string>{});

  RunResult r = prepared->run({"-lockTimeout=1", "up"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(prepared->db->versions(), prepared->versions);

  // A value that is no number of seconds is a usage error before anything is read or sent.
  r = prepared->run({"-lockTimeout=1m", "down"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\x1b[97m[\x1b[31mERROR\x1b[97m] -lockTimeout \"1m\" is not a whole number of "
            "seconds from 0 to 86400\x1b[0m\n");
}

KELVORAN_ON_EVERY_DATABASE(Concurrency);

}  // namespace
}  // namespace kelvoran::test
