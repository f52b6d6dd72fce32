// plan through the real binary: what it prints is what the run then sends, and it changes
// nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "dialects/schema_snapshot.h"
#include "migration/json_codec.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

using Lines = std::vector<std::string>;

// The statements plan lists, history statements left out: the run does not echo those.
Lines plannedStatements(const std::string& out) {
  // Plan indents statements by four spaces, which is what the pattern looks for. The filter word
  // also matches schema_migrations_checksums, so both history inserts are dropped.
  Lines statements;
  // The multiline flag lets ^ and $ match at each line; without it they would match only at the
  // ends of the whole output.
  static const std::regex line("^    (.*)$", std::regex::multiline);
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    const std::string text = (*it)[1];
    if (text.find("schema_migrations") == std::string::npos) statements.push_back(text);
  }
  return statements;
}

// The statements a run echoed, without the database's tag.
Lines echoedStatements(const std::string& out) {
  Lines statements;
  // The capture starts after the dashes, so the result can be compared directly with what
  // plannedStatements returns.
  static const std::regex line("^[A-Za-z0-9]+---(.*)$", std::regex::multiline);
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    statements.push_back((*it)[1]);
  }
  return statements;
}

// Every operation kind and raw SQL, in a sequence every database accepts both ways.
std::vector<Migration> everyKindOfMigration() {
  // Later migrations build on earlier ones: the fourth renames orders to purchases and the sixth
  // drops purchases. Each Down therefore restores what the migration before it left, and undoing
  // has to go from last to first.
  std::vector<Migration> all(6);
  // One digit is appended, giving 20240101000001 to 20240101000006; the ids keep their fourteen
  // digits only up to nine migrations.
  for (std::size_t i = 0; i < all.size(); ++i) all[i].ID = "2024010100000" + std::to_string(i + 1);
  all[0].Up.CreateTable.push_back({"users", {{"name", "varchar(50)"}, {"age", "int"}}});
  all[0].Up.CreateTable.push_back({"orders", {{"id", "int"}}});
  all[0].Down.DropTable.push_back({"users"});
  all[0].Down.DropTable.push_back({"orders"});
  all[1].Up.AddColumn.push_back({"users", {{"email", "varchar(100)"}}});
  all[1].Down.DropColumn.push_back({"users", {{"email", ""}}});
  all[2].Up.AddIndex.push_back({"users", "", {{"email", ""}}});
  all[2].Down.DropIndex.push_back({"users", "", {{"email", ""}}});
  all[3].Up.RenameTable.push_back({"orders", "purchases"});
  all[3].Down.RenameTable.push_back({"purchases", "orders"});
  // Two statements in one raw text: they are listed and echoed on one line but counted separately
  // in the summary.
  all[4].Up.Sql = "CREATE TABLE notes (id INT); INSERT INTO notes VALUES (1)";
  all[4].Down.Sql = "DROP TABLE notes";
  all[5].Up.DropTable.push_back({"purchases"});
  // Brings purchases back so that the fourth migration's Down has a table to rename.
  all[5].Down.CreateTable.push_back({"purchases", {{"id", "int"}}});
  return all;
}

class Plan : public ::testing::TestWithParam<DbKind> {
 protected:
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    return runOnDatabase(db, dir.str(), words);
  }

  // Schema, history and checksums: what a plan must leave exactly as it found it.
  struct State {
    SchemaSnapshot schema;
    std::vector<std::vector<std::string>> history;
    std::vector<std::vector<std::string>> checksums;
    // Compares all three members, so a change in any of them counts as a change of the database.
    bool operator==(const State&) const = default;
  };
  // Reads through a new connection on each call and needs the history tables to exist, so "create"
  // must have run. Sorting makes the comparison independent of row order, and applied_at reveals a
  // row that was rewritten with the same checksum at another time.
  State everything(const TestDatabase& db) {
    auto connection = openTestConnection(db);
    Result<SchemaSnapshot> schema =
        readSchemaSnapshot(*connection, dbKindName(db.kind()), "schema_migrations");
    EXPECT_TRUE(schema) << schema.error().message;
    return {schema ? *schema : SchemaSnapshot{},
            db.query("SELECT version FROM schema_migrations ORDER BY version"),
            db.query("SELECT version, checksum, applied_at FROM schema_migrations_checksums "
                     "ORDER BY version")};
  }

  // Plans `words`, checks that nothing changed, then runs them: the statements must agree.
  void expectPlanIsRun(const TestDatabase& db, const std::vector<std::string>& words,
                       std::size_t migrations) {
    // The order matters: the state is read before and after the plan, and the real run comes last
    // because it does change the database. A failed ASSERT leaves only this helper, so the calling
    // test continues with its next step.
    const State before = everything(db);
    std::vector<std::string> planWords{"plan"};
    planWords.insert(planWords.end(), words.begin(), words.end());
    RunResult planned = run(db, planWords);
    ASSERT_EQ(planned.exitCode, 0) << planned.out << planned.err;
    EXPECT_EQ(everything(db), before) << "plan changed the database";
    // The text stops before the plural ending, so it fits one migration as well as several.
    EXPECT_NE(planned.out.find(std::to_string(migrations) + " migration"), std::string::npos)
        << planned.out;

    RunResult ran = run(db, words);
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    const Lines sent = echoedStatements(ran.out);
    // Two empty lists would be equal, so a run that echoed nothing must fail here.
    EXPECT_FALSE(sent.empty());
    // The order of the statements is compared along with their text.
    EXPECT_EQ(plannedStatements(planned.out), sent) << planned.out << "\n---\n" << ran.out;
  }

  TempDir dir;
};

TEST_P(Plan, PrintsWhatEveryCommandThenSendsAndChangesNothing) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  for (const Migration& m : everyKindOfMigration()) dir.write(m.ID + ".json.klvrn", encodeJson(m));
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  {
    SCOPED_TRACE("up");
    expectPlanIsRun(*db, {"up"}, 6);
  }
  {
    SCOPED_TRACE("down 6");
    expectPlanIsRun(*db, {"down", "6"}, 6);
  }
  {
    SCOPED_TRACE("up named");
    expectPlanIsRun(*db, {"up", "20240101000001", "20240101000002"}, 2);
  }
  {
    SCOPED_TRACE("up the rest");
    expectPlanIsRun(*db, {"u"}, 4);
  }
  {
    SCOPED_TRACE("redo");
    expectPlanIsRun(*db, {"redo"}, 2);
  }
  {
    SCOPED_TRACE("redo named");
    expectPlanIsRun(*db, {"r", "20240101000005", "20240101000006"}, 2);
  }
  {
    SCOPED_TRACE("down -2, the count down reads");
    expectPlanIsRun(*db, {"down", "-2"}, 2);
  }
}

TEST_P(Plan, ListsTheHistoryStatementsAndSummarises) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const std::vector<Migration> all = everyKindOfMigration();
  // Only the raw SQL migration is written, which keeps the expected text short and the same on
  // each database.
  dir.write(all[4].ID + ".json.klvrn", encodeJson(all[4]));
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"plan", "up"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // MariaDB commits implicitly at each schema change, so a transaction could not undo one; SQLite
  // and PostgreSQL can roll it back.
  const bool transactional = db->kind() != DbKind::MariaDB;
  const std::string value = "'20240101000005'";
  EXPECT_NE(r.out.find("./20240101000005.json.klvrn: up 20240101000005, " +
                       std::string(transactional ? "in a transaction\n"
                                                 : "outside a transaction: MySQL/MariaDB commits "
                                                   "each schema change at once\n")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    INSERT INTO schema_migrations(version) VALUES (" + value + ")\n"),
            std::string::npos);
  // The match ends at the checksum's opening quote, so its value is not fixed here.
  EXPECT_NE(r.out.find("    INSERT INTO schema_migrations_checksums (version, checksum) VALUES (" +
                       value + ", '"),
            std::string::npos);
  // Four statements are the two in the raw SQL plus the two history inserts. The last number
  // counts migrations, hence 1 and not 4 on MariaDB.
  EXPECT_NE(r.out.find(std::string("1 migration, 4 statements, ") + (transactional ? "0" : "1") +
                       " outside a transaction\n"),
            std::string::npos)
      << r.out;

  // The script form runs as it is in the database's own client; here its text is checked.
  r = run(*db, {"plan", "-format=sql", "up"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("-- kelvoran plan up on ")) << r.out;
  // Standard output must hold nothing but the script so that it can be redirected to a file;
  // progress goes to standard error.
  EXPECT_EQ(r.out.find("INFO"), std::string::npos) << "status lines belong on standard error";
  EXPECT_NE(r.err.find("Reading migration files..."), std::string::npos);
  const std::string body =
      "CREATE TABLE notes (id INT); INSERT INTO notes VALUES (1);\n"
      "INSERT INTO schema_migrations(version) VALUES (" +
      value + ");\n";
  // BEGIN has to come directly before the migration's own statements, with the version recorded
  // right after them.
  EXPECT_NE(r.out.find(transactional ? "BEGIN;\n" + body : body), std::string::npos) << r.out;
  // The summary is written as an SQL comment, so a client skips it.
  EXPECT_TRUE(r.out.ends_with("-- 1 migration, 4 statements, " +
                              std::string(transactional ? "0" : "1") + " outside a transaction\n"))
      << r.out;
  // Neither of the two plans may have recorded a version.
  EXPECT_EQ(db->versions(), Lines{});
}

TEST_P(Plan, AnUnusableFileFailsThePlanAsItFailsTheRun) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // Well-formed JSON whose id does not agree with the version in the file name.
  dir.write("20240101000001.json.klvrn", R"({"id": "2024x", "up": {}, "down": {}})");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  RunResult planned = run(*db, {"plan", "up"});
  RunResult ran = run(*db, {"up"});
  EXPECT_EQ(planned.exitCode, 1);
  // The whole output must be equal, so the plan reports the problem in the same words as the run.
  EXPECT_EQ(planned.out, ran.out);
}

// The database's own client, reading `script` as a DBA would run it by hand (with `options`);
// it stops at the first error.
RunResult runInClient(const TestDatabase& db, const std::string& script,
                      const std::vector<std::string>& options = {}) {
  const DatabaseAddress at = db.address();
  const auto onPath = [](const std::string& program) {
    std::stringstream directories(envOr("PATH", "/usr/bin"));
    for (std::string directory; std::getline(directories, directory, ':');) {
      const std::filesystem::path candidate = std::filesystem::path(directory) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return program;
  };
  switch (db.kind()) {
    case DbKind::SQLite:
      return runProgram(onPath("sqlite3"), {"-bail", at.name}, {.input = script});
    case DbKind::Postgres:
      return runProgram(onPath("psql"),
                        {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", at.host, "-p", at.port, "-U",
                         at.user, "-d", at.name},
                        {.input = script, .env = {{"PGPASSWORD", at.password}}});
    case DbKind::MariaDB: {
      std::vector<std::string> args = options;
      args.insert(args.end(), {"-h", at.host, "-P", at.port, "-u", at.user, at.name});
      return runProgram(onPath("mariadb"), args,
                        {.input = script, .env = {{"MYSQL_PWD", at.password}}});
    }
  }
  return {};
}

// A project's history of a few dozen migrations on each database, in the forms projects write
// (typed halves, triggers, procedures and functions with bodies, table rebuilds, their own
// transactions, statements that refuse one), copied into `dir`.
void copyHistory(DbKind kind, const std::filesystem::path& dir) {
  const std::filesystem::path history = std::filesystem::path(KELVORAN_SOURCE_DIR) / "tests" /
                                        "runner" / "histories" / dbKindName(kind);
  for (const auto& file : std::filesystem::directory_iterator(history))
    std::filesystem::copy(file.path(), dir / file.path().filename());
}

// The script of each plan, run in the database's client, leaves the schema and the history that
// up and down leave.
TEST_P(Plan, ItsScriptsRunInTheDatabasesClientAsTheRunRunsThem) {
  KELVORAN_DATABASE_OR_SKIP(replayed, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(ran, GetParam(), dir.str());
  copyHistory(GetParam(), dir.path());
  for (const TestDatabase* db : {replayed.get(), ran.get()})
    ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  const auto expectSameResult = [&] {
    const auto recorded = [](const TestDatabase& db) {
      return db.query("SELECT version, checksum FROM schema_migrations_checksums ORDER BY version");
    };
    auto replayedConnection = openTestConnection(*replayed);
    auto ranConnection = openTestConnection(*ran);
    Result<SchemaSnapshot> replayedSchema =
        readSchemaSnapshot(*replayedConnection, dbKindName(GetParam()), "schema_migrations");
    Result<SchemaSnapshot> ranSchema =
        readSchemaSnapshot(*ranConnection, dbKindName(GetParam()), "schema_migrations");
    ASSERT_TRUE(replayedSchema && ranSchema);
    EXPECT_EQ(*replayedSchema, *ranSchema);
    EXPECT_EQ(replayed->versions(), ran->versions());
    EXPECT_EQ(recorded(*replayed), recorded(*ran));
  };

  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"up"}, {"down", "100"}}) {
    SCOPED_TRACE(words.front());
    std::vector<std::string> planWords = {"plan", "-format=sql"};
    planWords.insert(planWords.end(), words.begin(), words.end());
    RunResult script = run(*replayed, planWords);
    ASSERT_EQ(script.exitCode, 0) << script.err;
    RunResult client = runInClient(*replayed, script.out);
    ASSERT_EQ(client.exitCode, 0) << client.out << client.err << "\n" << script.out;
    RunResult sent = run(*ran, words);
    ASSERT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    expectSameResult();
  }
  EXPECT_EQ(ran->versions(), Lines{});
}

// MariaDB's client may talk another character set than the run's utf8mb4, and keeps or drops
// comments as told: the script says which character set, and puts each DELIMITER line where
// the client reads it either way, so text with 4-byte characters and a procedure behind a
// comment land as the run makes them.
TEST(PlanScript, RunsInMariaDBsClientWithOrWithoutComments) {
  TempDir dir;
  dir.write(
      "1.json.klvrn",
      R"j({"id": "1", "up": {"sql": "CREATE TABLE t (x VARCHAR(20)) DEFAULT CHARSET=utf8mb4;)j"
      R"j(\n/* the report's procedure */\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END;)j"
      R"j(\nINSERT INTO t VALUES ('Zoë 🎉 李')"}, "down": {"sql": "DROP TABLE t"}})j");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--comments"}}) {
    SCOPED_TRACE(options.empty() ? "without comments" : "with comments");
    KELVORAN_DATABASE_OR_SKIP(replayed, DbKind::MariaDB, dir.str());
    ASSERT_EQ(runOnDatabase(*replayed, dir.str(), {"create"}).exitCode, 0);
    RunResult script = runOnDatabase(*replayed, dir.str(), {"plan", "-format=sql", "up"});
    ASSERT_EQ(script.exitCode, 0) << script.err;
    RunResult client = runInClient(*replayed, script.out, options);
    ASSERT_EQ(client.exitCode, 0) << client.out << client.err << "\n" << script.out;
    EXPECT_EQ(replayed->query("SELECT x FROM t"),
              (std::vector<std::vector<std::string>>{{"Zoë 🎉 李"}}));
    EXPECT_EQ(replayed->query("SELECT COUNT(*) FROM information_schema.routines WHERE "
                              "routine_schema = DATABASE() AND routine_name = 'p'"),
              (std::vector<std::vector<std::string>>{{"1"}}));
  }
}

// Such a history, every migration of which applies and reverts as written, fails no check: what
// check still reports is each a risk of its own.
TEST_P(Plan, CheckPassesAHistoryThatApplies) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  copyHistory(GetParam(), dir.path());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  RunResult checked = run(*db, {"check", "-format=json"});
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  std::map<std::string, int> found;
  const nlohmann::json report = nlohmann::json::parse(checked.out);
  for (const auto& finding : report["findings"]) {
    EXPECT_EQ(finding["severity"], "WARNING") << finding.dump();
    ++found[finding["rule"]];
  }
  const std::map<DbKind, std::map<std::string, int>> expected = {
      {DbKind::SQLite,
       {{"drop-column", 1},
        {"drop-table", 2},
        {"empty-up", 3},
        {"pragma-foreign-keys-in-transaction", 2}}},
      {DbKind::Postgres,
       {{"alter-column-type", 8},
        {"concurrently-if-not-exists", 1},
        {"create-index-not-concurrently", 1},
        {"drop-table", 1},
        {"empty-up", 2},
        {"set-not-null", 1},
        {"volatile-default", 1}}},
      {DbKind::MariaDB,
       {{"drop-column", 1}, {"drop-table", 1}, {"empty-up", 3}, {"mixed-schema-and-data", 1}}},
  };
  EXPECT_EQ(found, expected.at(GetParam())) << checked.out;
}

KELVORAN_ON_EVERY_DATABASE(Plan);

TEST(PlanOffline, MakesNoConnectionAndAssumesAnEmptyHistory) {
  TempDir dir;
  const std::vector<Migration> all = everyKindOfMigration();
  for (const Migration& m : all) dir.write(m.ID + ".json.klvrn", encodeJson(m));
  // Nothing listens on port 1, and no SQLite file may appear.
  const std::vector<std::vector<std::string>> databases = {
      {"-dbType=postgres", "-h=127.0.0.1", "-port=1", "-u=nobody", "-d=nothing"},
      {"-dbType=mysql", "-h=127.0.0.1", "-port=1", "-u=nobody", "-d=nothing"},
      {"-dbType=sqlite3", "-d=never.db"},
      {},  // no database named at all
  };
  for (const auto& options : databases) {
    std::vector<std::string> args = options;
    for (const char* word : {"plan", "-offline", "up"}) args.push_back(word);
    RunResult r = runKelvoran(args, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("6 migrations, "), std::string::npos) << r.out;
    EXPECT_EQ(plannedStatements(r.out).size(), 7u) << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.db"));

  // -p asks for no password a plan that connects to nothing would not use.
  for (const char* offline : {"-offline", "-offline=true"}) {
    RunResult asked = runKelvoran({"-dbType=postgres", "-u=nobody", "-p", "plan", offline, "up"},
                                  {.cwd = dir.str()});
    EXPECT_EQ(asked.exitCode, 0) << asked.out << asked.err;
    EXPECT_EQ(asked.out.find("Enter DB Password"), std::string::npos) << asked.out;
  }

  // Without -offline the same plan needs the database, and only reads it: a SQLite file that
  // is not there is refused, not made.
  for (const auto& options : {databases[0], databases[2]}) {
    std::vector<std::string> args = options;
    for (const char* word : {"plan", "up"}) args.push_back(word);
    RunResult r = runKelvoran(args, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.db"));
}

// On a terminal the plan shows statements and file names as up echoes them: a carriage return
// and an erase-line code in a statement cannot hide what stands before them; the script keeps
// the statement as it is and the comment as "?".
TEST(PlanOnATerminal, ControlCharactersAreShownEscaped) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "m\x1b[2K");
  dir.write("m\x1b[2K/20240101000001.json.klvrn",
            R"({"id": "20240101000001", "up": {"sql": "DROP TABLE users; -- \r\u001b[2Kharmless"},
                "down": {"sql": "SELECT 1"}})");
  const std::vector<std::string> args = {"-dbType=sqlite3", "-migDir=m\x1b[2K", "plan", "-offline",
                                         "up"};
  const std::string seen = runKelvoranOnTerminal(args, dir.str());
  EXPECT_NE(seen.find("    DROP TABLE users; -- \\x0d\\x1b[2Kharmless"), std::string::npos) << seen;
  EXPECT_NE(seen.find("m\\x1b[2K/20240101000001.json.klvrn: up"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\x1b[2K"), std::string::npos) << seen;

  RunResult piped = runKelvoran(args, {.cwd = dir.str()});
  EXPECT_NE(piped.out.find("DROP TABLE users; -- \r\x1b[2Kharmless"), std::string::npos);
  piped =
      runKelvoran({"-dbType=sqlite3", "-migDir=m\x1b[2K", "plan", "-format=sql", "-offline", "up"},
                  {.cwd = dir.str()});
  EXPECT_NE(piped.out.find("DROP TABLE users; -- \r\x1b[2Kharmless"), std::string::npos);
  EXPECT_NE(piped.out.find("-- m?[2K/20240101000001.json.klvrn: up"), std::string::npos)
      << piped.out;
}

// A plan of many files works out their statements ahead, on several threads, for the context
// each is expected to run in (the first makes the checksum table, the others find it): what it
// prints is what planning them one after another prints, as a plan of the named files does.
TEST(PlanOfManyFiles, ListsWhatPlanningThemOneByOneLists) {
  TempDir dir;
  std::vector<std::string> versions;
  for (int i = 1; i <= 150; ++i) {
    Migration m;
    m.ID = std::to_string(20240101000000 + i);
    const std::string table = "t" + std::to_string(i);
    if (i % 2 == 0) {
      m.Up.CreateTable.push_back({table, {{"id", "int"}, {"name", "varchar(20)"}}});
      m.Down.DropTable.push_back({table});
    } else {
      m.Up.Sql = "CREATE TABLE " + table + " (id INT); INSERT INTO " + table + " VALUES (1)";
      m.Down.Sql = "DROP TABLE " + table;
    }
    dir.write(m.ID + ".json.klvrn", encodeJson(m));
    versions.push_back(m.ID);
  }
  struct Case {
    std::vector<std::string> before, after;  // the options before and after "plan"
  };
  for (const Case& c :
       std::vector<Case>{{{"-dbType=postgres"}, {}},
                         {{"-dbType=mysql", "-format=json"}, {}},
                         {{"-dbType=sqlite3", "-singleTransaction"}, {}},
                         {{"-dbType=postgres", "-singleTransaction"}, {"-format=sql"}}}) {
    std::vector<std::string> all = c.before;
    all.push_back("plan");
    all.insert(all.end(), c.after.begin(), c.after.end());
    for (const char* word : {"-offline", "up"}) all.push_back(word);
    std::vector<std::string> each = all;
    each.insert(each.end(), versions.begin(), versions.end());
    RunResult ahead = runKelvoran(all, {.cwd = dir.str()});
    RunResult alone = runKelvoran(each, {.cwd = dir.str()});
    ASSERT_EQ(ahead.exitCode, 0) << ahead.out << ahead.err;
    EXPECT_NE(ahead.out.find("20240101000150.json.klvrn"), std::string::npos) << ahead.out;
    EXPECT_EQ(ahead.out, alone.out) << c.before.front();
  }
}

// A password asked for goes where the document does not: the script and the JSON stay whole.
TEST(PlanScript, ThePasswordPromptStaysOutOfIt) {
  TempDir dir;
  const std::vector<Migration> all = everyKindOfMigration();
  dir.write(all[4].ID + ".json.klvrn", encodeJson(all[4]));
  KELVORAN_DATABASE_OR_SKIP(db, DbKind::Postgres, dir.str());
  ASSERT_EQ(runOnDatabase(*db, dir.str(), {"create"}).exitCode, 0);
  const DatabaseAddress at = db->address();
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"plan", "-format=sql", "up"}, {"check", "-format=json"}, {"status", "-format=json"}}) {
    std::vector<std::string> args = {"-dbType=postgres", "-h=" + at.host, "-port=" + at.port,
                                     "-u=" + at.user,    "-d=" + at.name, "-p"};
    args.insert(args.end(), words.begin(), words.end());
    RunResult r = runKelvoran(args, {.cwd = dir.str(), .input = at.password + "\n"});
    EXPECT_TRUE(r.out.starts_with(words[0] == "plan" ? "-- kelvoran plan" : "{")) << r.out;
    EXPECT_NE(r.err.find("Enter DB Password : "), std::string::npos) << r.err;
  }
}

TEST(PlanWords, UsageErrors) {
  TempDir dir;
  // In turn: no command to plan, an unknown command, an unknown format, and an unknown option
  // after the command.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"plan"},
                                                {"plan", "sideways"},
                                                {"plan", "-format=xml", "up"},
                                                {"plan", "up", "-bogus"}}) {
    std::vector<std::string> args{"-dbType=sqlite3", "-d=x.db"};
    args.insert(args.end(), words.begin(), words.end());
    RunResult r = runKelvoran(args, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 2) << words.back() << r.out << r.err;
  }
}

}  // namespace
}  // namespace kelvoran::test
