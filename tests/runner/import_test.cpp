// import -adopt after the real tools: dbmate (npm), sql-migrate and sqitch (Debian) each apply
// their own migrations to a real database; kelvoran then takes over, and status, down, up and
// verify work on what it wrote. Histories that must not be adopted are refused with nothing
// written or recorded.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// One of kelvoran's three statuses for a small history, in every tool's words.
struct Step {
  // Each text ends in a newline, so a tool's next marker or COMMIT can be appended and still start
  // on its own line.
  std::string up, down;
};
// The order matters: the third step alters the table the first one creates. adoptAndUse expects
// figures that belong to exactly three steps, so a step added here changes them too.
const std::vector<Step> kSteps = {
    {"CREATE TABLE users (id INTEGER PRIMARY KEY, name VARCHAR(100));\n", "DROP TABLE users;\n"},
    {"CREATE TABLE items (id INTEGER PRIMARY KEY, user_id INTEGER);\n", "DROP TABLE items;\n"},
    {"ALTER TABLE users ADD COLUMN email VARCHAR(255);\n",
     "ALTER TABLE users DROP COLUMN email;\n"},
};

// The program's path on PATH, "" when it is not there.
std::string onPath(const std::string& program) {
  // command -v is built into the shell, so it has to go through sh; it exits with an error when
  // the program is not found.
  RunResult found = runProgram("/bin/sh", {"-c", "command -v " + program});
  while (!found.out.empty() && found.out.back() == '\n') found.out.pop_back();
  return found.exitCode == 0 ? found.out : std::string();
}

class ImportAfterTool : public ::testing::TestWithParam<DbKind> {
 protected:
  RunResult kelvoran(const TestDatabase& db, std::vector<std::string> words) {
    // The options go in front of the subcommand. The separate history table keeps kelvoran's
    // records away from a tool's table of the same name; the clash check in Dbmate calls
    // runOnDatabase directly to do without it.
    words.insert(words.begin(), {"-migDir=mig", "-migTableName=kelvoran_migrations"});
    return runOnDatabase(db, dir.str(), words);
  }

  void requireTool(const std::string& program) {
    if (!onPath(program).empty()) return;
    if (envOr("KELVORAN_REQUIRE_SERVERS") == "1") {
      FAIL() << program << " is required (scripts/install-deps --test installs it)";
    }
    GTEST_SKIP() << program << " is not installed";
  }

  void runTool(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    // The tool runs in the test's directory, so src and dbconfig.yml can be given as relative
    // paths.
    RunResult ran = runProgram(onPath(program), args, {.cwd = dir.str(), .env = env});
    // A failed assertion leaves only this helper, so each caller checks HasFatalFailure() before
    // going on to the import.
    ASSERT_EQ(ran.exitCode, 0) << program << ":\n" << ran.out << ran.err;
  }

  // After the tool applied kSteps: kelvoran adopts them, and status, down, up, verify work.
  void adoptAndUse(const TestDatabase& db, const std::string& format,
                   const std::vector<std::string>& extra = {}) {
    // The converted migrations go to mig while the tool's own files stay in src.
    std::filesystem::create_directories(dir.path() / "mig");
    std::vector<std::string> words = {"import", format, "src", "-adopt"};
    words.insert(words.end(), extra.begin(), extra.end());
    RunResult imported = kelvoran(db, words);
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    // The tool's name is part of the expected message, so one check serves every format.
    EXPECT_NE(imported.out.find("3 of them " + format + " shows applied"), std::string::npos)
        << imported.out;
    RunResult status = kelvoran(db, {"status"});
    ASSERT_EQ(status.exitCode, 0) << status.out << status.err;
    EXPECT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 5) << status.out;
    // Nothing pending shows that the import recorded the steps as applied and did not merely write
    // their files.
    EXPECT_EQ(status.out.find("pending"), std::string::npos) << status.out;
    // Going down and up again runs the converted SQL in both directions against tables the other
    // tool made.
    RunResult down = kelvoran(db, {"down"});
    ASSERT_EQ(down.exitCode, 0) << down.out << down.err;
    RunResult up = kelvoran(db, {"up"});
    ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
    RunResult verify = kelvoran(db, {"-all", "verify"});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("3 migrations checked: 3 ok"), std::string::npos) << verify.out;
  }

  TempDir dir;
};

TEST_P(ImportAfterTool, Dbmate) {
  requireTool("dbmate");
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    // The names run from 20240101000001_step.sql to 20240101000003_step.sql; dbmate takes the
    // digits in front as the version.
    dir.write("src/2024010100000" + std::to_string(i + 1) + "_step.sql",
              "-- migrate:up\n" + kSteps[i].up + "\n-- migrate:down\n" + kSteps[i].down);
  }
  const DatabaseAddress a = db->address();
  std::string url;
  switch (db->kind()) {
    case DbKind::SQLite:
      url = "sqlite:" + a.name;
      break;
    case DbKind::Postgres:
      // The user and password are percent-encoded because a character such as @ or : in them would
      // otherwise split the URL in the wrong place.
      url = "postgres://" + percentEncoded(a.user) + ":" + percentEncoded(a.password) + "@" +
            a.host + ":" + a.port + "/" + a.name + "?sslmode=disable";
      break;
    case DbKind::MariaDB:
      url = "mysql://" + percentEncoded(a.user) + ":" + percentEncoded(a.password) + "@" + a.host +
            ":" + a.port + "/" + a.name;
      break;
  }
  // Without --no-dump-schema dbmate would also write a schema file after migrating.
  runTool("dbmate", {"--migrations-dir", "src", "--no-dump-schema", "migrate"},
          {{"DATABASE_URL", url}});
  if (HasFatalFailure()) return;

  // Its history table has the name kelvoran would use: refused until kelvoran gets another.
  RunResult clash =
      runOnDatabase(*db, dir.str(), {"-migDir=src", "import", "dbmate", "src", "-adopt"});
  // This run names no -migTableName, so kelvoran's default table meets the one dbmate made. The
  // message must point to -historyTable as the way out.
  EXPECT_EQ(clash.exitCode, 2) << clash.out << clash.err;
  EXPECT_NE(clash.out.find("-historyTable"), std::string::npos) << clash.out;
  // Here src is both the source and the migration directory, so a report left by a refused import
  // would appear in it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "src" / "kelvoran-import-dbmate.tsv"));

  adoptAndUse(*db, "dbmate");
}

TEST_P(ImportAfterTool, SqlMigrate) {
  requireTool("sql-migrate");
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    dir.write("src/" + std::to_string(i + 1) + "_step.sql",
              "-- +migrate Up\n" + kSteps[i].up + "\n-- +migrate Down\n" + kSteps[i].down);
  }
  const DatabaseAddress a = db->address();
  std::string dialect, source;
  switch (db->kind()) {
    case DbKind::SQLite:
      dialect = "sqlite3";
      source = a.name;
      break;
    case DbKind::Postgres:
      dialect = "postgres";
      // This is libpq's key=value form and not a URL, so the password is quoted instead of
      // percent-encoded.
      source = "host=" + a.host + " port=" + a.port + " user=" + a.user + " password='" +
               a.password + "' dbname=" + a.name + " sslmode=disable";
      break;
    case DbKind::MariaDB:
      dialect = "mysql";
      // The Go MySQL driver hands over dates as raw bytes unless parseTime=true is set, and
      // sql-migrate reads its history's timestamps as time values.
      source = a.user + ":" + a.password + "@tcp(" + a.host + ":" + a.port + ")/" + a.name +
               "?parseTime=true";
      break;
  }
  // The top-level key test is the environment that -env=test selects below.
  dir.write("dbconfig.yml",
            "test:\n  dialect: " + dialect + "\n  datasource: \"" + source + "\"\n  dir: src\n");
  runTool("sql-migrate", {"up", "-config=dbconfig.yml", "-env=test"}, {});
  if (HasFatalFailure()) return;
  adoptAndUse(*db, "sql-migrate");
}

TEST_P(ImportAfterTool, Sqitch) {
  requireTool("sqitch");
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const DatabaseAddress a = db->address();
  // A registry of this database's own: the MariaDB server is shared by parallel tests.
  const std::string registry = db->kind() == DbKind::SQLite ? "sqitch" : a.name + "_sqitch";
  std::string plan = "%syntax-version=1.0.0\n%project=shop\n\n";
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    const std::string change = "step" + std::to_string(i + 1);
    // The order of the plan's lines is the order of deployment, and each change name must match
    // its script, as step1 does deploy/step1.sql and revert/step1.sql.
    plan += change + " 2024-01-0" + std::to_string(i + 1) + "T00:00:00Z Tester <t@example.com>\n";
    dir.write("src/deploy/" + change + ".sql", "BEGIN;\n" + kSteps[i].up + "COMMIT;\n");
    dir.write("src/revert/" + change + ".sql", "BEGIN;\n" + kSteps[i].down + "COMMIT;\n");
  }
  dir.write("src/sqitch.plan", plan);
  std::string target;
  switch (db->kind()) {
    case DbKind::SQLite:
      target = "db:sqlite:" + a.name;
      break;
    case DbKind::Postgres:
      // The target carries no password; it is passed in SQITCH_PASSWORD below.
      target = "db:pg://" + a.user + "@" + a.host + ":" + a.port + "/" + a.name;
      break;
    case DbKind::MariaDB:
      target = "db:mysql://" + a.user + "@" + a.host + ":" + a.port + "/" + a.name;
      break;
  }
  // With --chdir the plan and its scripts are found under src. HOME points into the test's
  // directory, so a sqitch configuration of the user running the test has no effect.
  runTool("sqitch", {"--chdir", "src", "deploy", "--registry", registry, "--target", target},
          {{"SQITCH_PASSWORD", a.password},
           {"SQITCH_FULLNAME", "Tester"},
           {"SQITCH_EMAIL", "t@example.com"},
           {"HOME", dir.str()}});
  if (HasFatalFailure()) return;
  std::vector<std::string> extra;
  // The registry has a name of its own on the servers, so the import must be told where the
  // changes table is. On SQLite it keeps the name sqitch and the import is run without the option.
  if (db->kind() != DbKind::SQLite) extra.push_back("-historyTable=" + registry + ".changes");
  adoptAndUse(*db, "sqitch", extra);
  // On MariaDB the registry is a database beside the test's own and has to be dropped separately;
  // on Postgres it is a schema inside the test's database.
  if (db->kind() == DbKind::MariaDB) db->exec("DROP DATABASE IF EXISTS " + registry);
}

// The tools whose history this refuses: nothing written, nothing recorded.
TEST_P(ImportAfterTool, DirtyOrFailedHistoriesAreRefused) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // Postgres does not take the integers 1 and 0 for a BOOLEAN column, so the type and both
  // literals are chosen together.
  const std::string boolean = db->kind() == DbKind::Postgres ? "BOOLEAN" : "INTEGER";
  const std::string yes = db->kind() == DbKind::Postgres ? "true" : "1";
  const std::string no = db->kind() == DbKind::Postgres ? "false" : "0";
  db->exec("CREATE TABLE golang_history (version BIGINT NOT NULL PRIMARY KEY, dirty " + boolean +
           " NOT NULL)");
  // golang-migrate keeps a single row with the current version, so (2, dirty) stands for a history
  // that stopped in its second migration.
  db->exec("INSERT INTO golang_history VALUES (2, " + yes + ")");
  db->exec(
      "CREATE TABLE flyway_schema_history (installed_rank INTEGER, version VARCHAR(50), "
      "description VARCHAR(200), type VARCHAR(20), script VARCHAR(1000), success " +
      boolean + ")");
  // Flyway keeps a row for each migration: version 1 succeeded, version 2 failed, and that one row
  // must be enough to refuse the whole history.
  db->exec("INSERT INTO flyway_schema_history VALUES (1, '1', 'init', 'SQL', 'V1__init.sql', " +
           yes + "), (2, '2', 'more', 'SQL', 'V2__more.sql', " + no + ")");
  dir.write("golang/1_init.up.sql", kSteps[0].up);
  dir.write("golang/2_more.up.sql", kSteps[1].up);
  dir.write("flyway/V1__init.sql", kSteps[0].up);
  dir.write("flyway/V2__more.sql", kSteps[1].up);
  // The directory must exist, since is_empty below throws on a path that does not.
  std::filesystem::create_directories(dir.path() / "mig");
  // Only the first case names its history table, golang_history being the test's own choice;
  // flyway_schema_history is Flyway's default. The cases also put -adopt in different places.
  struct Case {
    std::vector<std::string> words;
    std::string says;
  } cases[] = {
      {{"import", "golang-migrate", "golang", "-adopt", "-historyTable=golang_history"},
       "it is dirty: version 2 failed halfway"},
      {{"import", "-adopt", "flyway", "flyway"}, "its row of version \"2\" (SQL) failed"},
  };
  for (const Case& c : cases) {
    RunResult refused = kelvoran(*db, c.words);
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find(c.says), std::string::npos) << refused.out << refused.err;
    // Checked after each case, so a file left behind is reported with the import that wrote it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "mig"));
  }
  EXPECT_TRUE(db->versions("kelvoran_migrations").empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, ImportAfterTool,
                         ::testing::Values(DbKind::SQLite, DbKind::Postgres, DbKind::MariaDB));

}  // namespace
}  // namespace kelvoran::test
