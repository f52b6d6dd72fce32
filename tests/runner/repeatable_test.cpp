// Repeatable migrations through the real binary, against every database: re-applied when their
// file changes and only then, ordered by "after", refused when they cannot be ordered, written
// by add, proven by verify and imported from Flyway's R__ files.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// The id of the single versioned migration. writeTable uses it both as the file's stem and as its
// id, and the first test looks for it in what up prints.
const std::string kTable = "20240101000001";

// Each test gets a fresh fixture, so its own empty directory. The program runs inside that
// directory, which is why the files written there show up in its output as ./name.
class Repeatable : public ::testing::TestWithParam<DbKind> {
 protected:
  // Without input the command goes through runOnDatabase. With input the binary is started
  // directly in the same directory and db is not passed on, so that path suits only a command that
  // works without the connection.
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words,
                const std::string& input = {}) {
    if (input.empty()) return runOnDatabase(db, dir.str(), words);
    // add reads no password: its input is the SQL.
    return runProgram(kelvoranBinary(), words, {.cwd = dir.str(), .input = input});
  }

  // users with three rows; its down half as given.
  void writeTable(const std::string& down = "DELETE FROM users") {
    // The default down half empties users but keeps the table, so a view over it can still be
    // queried after down. The text of down is pasted into the JSON unescaped and must hold no
    // double quote or backslash. The raw strings need the delimiter j because the SQL contains a
    // parenthesis followed by a quote, which would end a plain one.
    dir.write(kTable + ".json.klvrn",
              R"j({"id": ")j" + kTable +
                  R"j(", "up": {"sql": "CREATE TABLE users (id INT, name VARCHAR(20)); )j"
                  R"j(INSERT INTO users VALUES (1, 'ann'), (2, 'bob'), (3, 'cy')"},)j"
                  R"j( "down": {"sql": ")j" +
                  down + R"j("}})j");
  }

  // A view's definition as a repeatable: SQLite has no CREATE OR REPLACE VIEW.
  std::string viewSql(const std::string& name, const std::string& select) const {
    // Both forms can be applied any number of times, which a repeatable must withstand: here the
    // drop accepts a missing view, and the create after it never meets an old one.
    if (GetParam() == DbKind::SQLite)
      return "DROP VIEW IF EXISTS " + name + "; CREATE VIEW " + name + " AS " + select;
    return "CREATE OR REPLACE VIEW " + name + " AS " + select;
  }

  // The text of after goes between the brackets as it stands, so callers bring the quotes:
  // "R_z_limit" in quotes becomes "after": ["R_z_limit"]. An empty one leaves the key out. As with
  // writeTable, sql is not escaped.
  void writeRepeatable(const std::string& name, const std::string& sql,
                       const std::string& after = {}) {
    // The name alone decides the file, so a second call with the same name replaces it. That is
    // how the tests change a repeatable.
    dir.write("R_" + name + ".json.klvrn",
              R"({"repeatable": "true", )" +
                  (after.empty() ? "" : R"("after": [)" + after + "], ") + R"("up": {"sql": ")" +
                  sql + R"("}})");
  }

  // The REPEATABLE table of status, header and rows.
  std::string repeatableTable(const RunResult& status) {
    const std::size_t at = status.out.find("REPEATABLE");
    // Status without the heading gives an empty string; going on with npos would make substr
    // throw.
    if (at == std::string::npos) return {};
    // find_first_of looks for either character, so the table ends at the first escape or opening
    // bracket after the heading. With neither, the length is larger than what remains and substr
    // stops at the end of the text.
    return status.out.substr(at, status.out.find_first_of("\x1b[", at) - at);
  }

  TempDir dir;
};

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_P(Repeatable, AViewRedefinedIsAppliedAgainEachTimeAndOnlyThen) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeTable();
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  writeRepeatable("names", viewSql("names", "SELECT name FROM users WHERE id > 1"));

  // Both the versioned file and the view are still due, which -exitCode turns into 3. Once up has
  // run, the same command has to give 0.
  RunResult status = run(*db, {"status", "-exitCode"});
  EXPECT_EQ(status.exitCode, 3) << status.out << status.err;
  // The whole table is compared, spacing included. "new" fits under STATE, while "current" is two
  // characters longer than that heading and moves FILE two columns to the right in the later
  // tables.
  EXPECT_EQ(repeatableTable(status),
            "REPEATABLE  STATE  FILE\nR_names     new    ./R_names.json.klvrn\n");

  RunResult up = run(*db, {"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  // After the versioned migration that makes its table.
  EXPECT_LT(up.out.find(kTable + ".json.klvrn Migrated UP."), up.out.find("R_names"));
  // Of the ids 1, 2 and 3 two are above 1. The count also shows that the view reads the rows the
  // versioned migration inserted.
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM names"),
            (std::vector<std::vector<std::string>>{{"2"}}));
  status = run(*db, {"status", "-exitCode"});
  EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
  EXPECT_EQ(repeatableTable(status),
            "REPEATABLE  STATE    FILE\nR_names     current  ./R_names.json.klvrn\n");

  // Unchanged: nothing is sent (and laying it out anew is no change).
  dir.write("R_names.json.klvrn", "{\n  \"repeatable\": \"true\",\n  \"up\": {\"sql\": \"" +
                                      viewSql("names", "SELECT name FROM users WHERE id > 1") +
                                      "\"}\n}\n");
  up = run(*db, {"up"});
  EXPECT_EQ(up.exitCode, 0) << up.err;
  EXPECT_EQ(up.out.find("RUNNING"), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("Nothing to migrate"), std::string::npos) << up.out;

  // The definition moves from id > 1 to id > 0 and then to id > 2, so each pass is a real change
  // and the row count goes from 2 to 3 to 1. The second pass shows that the record was renewed by
  // the first and not merely written once.
  for (const std::string bound : {"0", "2"}) {
    writeRepeatable("names", viewSql("names", "SELECT name FROM users WHERE id > " + bound));
    status = run(*db, {"status", "-format=json"});
    // parse throws on anything that is not JSON, so a stray line on standard output fails the test
    // here.
    const nlohmann::json object = nlohmann::json::parse(status.out);
    EXPECT_EQ(object["repeatables"][0]["state"], "changed") << status.out;
    EXPECT_EQ(object["repeatablesDue"], 1);
    up = run(*db, {"up"});
    ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
    EXPECT_EQ(count(up.out, "R_names.json.klvrn Migrated UP."), 1u) << up.out;
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM names"),
              (std::vector<std::vector<std::string>>{{bound == "0" ? "3" : "1"}}));
  }
  // The schema as SQL carries the record, in a column wide enough for it.
  const RunResult dumped = run(*db, {"dump", "-history"});
  EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
  EXPECT_NE(dumped.out.find("VALUES ('R_names', '"), std::string::npos) << dumped.out;
  // Compares two truths: the dump must contain VARCHAR(255) on the servers and must not contain it
  // on SQLite.
  EXPECT_EQ(dumped.out.find("VARCHAR(255)") != std::string::npos, GetParam() != DbKind::SQLite)
      << dumped.out;

  // down reverts versions only: the view stays, and so does its record.
  RunResult down = run(*db, {"down"});
  EXPECT_EQ(down.exitCode, 0) << down.out << down.err;
  EXPECT_EQ(down.out.find("R_names"), std::string::npos) << down.out;
  EXPECT_EQ(db->versions(), std::vector<std::string>{});
  // The view can be read because the down half deleted the rows and left the table. Zero rows
  // shows that down did run, and that the view itself was not dropped.
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM names"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(repeatableTable(run(*db, {"status"})),
            "REPEATABLE  STATE    FILE\nR_names     current  ./R_names.json.klvrn\n");
}

// Three stages share one database: sets that cannot be ordered, a first application in the order
// "after" asks for, and a change to the first of the two that must carry over to the second.
TEST_P(Repeatable, AViewOnAFunctionComesAfterItAndAnUnorderableSetSendsNothing) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeTable();
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // By name the view would come first; SQLite has no functions, so a view stands in.
  std::string function;
  // Whatever the database, the object yields 1, so the report built on it always selects the users
  // with an id above 1.
  switch (GetParam()) {
    case DbKind::Postgres:
      function = "CREATE OR REPLACE FUNCTION z_limit() RETURNS INT LANGUAGE sql AS 'SELECT 1'";
      break;
    case DbKind::MariaDB:
      function = "CREATE OR REPLACE FUNCTION z_limit() RETURNS INT DETERMINISTIC RETURN 1";
      break;
    case DbKind::SQLite:
      function = viewSql("z_limits", "SELECT 1 AS n");
      break;
  }
  // The parentheses make the SELECT a scalar value, so that it can stand in the comparison where
  // the servers have a function call.
  const std::string used = GetParam() == DbKind::SQLite ? "(SELECT n FROM z_limits)" : "z_limit()";
  writeRepeatable("z_limit", function);
  writeRepeatable("a_report", viewSql("a_report", "SELECT name FROM users WHERE id > " + used),
                  R"("R_z_limit")");

  // Cycles and unknown names: an ERROR naming them, and not even the versioned file is applied.
  struct Case {
    // Here after belongs to b_loop; c_loop always waits for b_loop. The first row therefore closes
    // a circle of two, and in the second the only thing wrong is a name that no file has.
    std::string name, after, says;
  } cases[] = {
      {"b_loop", R"("R_c_loop")", "R_b_loop, R_c_loop wait for one another"},
      {"b_loop", R"("R_missing")", "\"after\" names \"R_missing\""},
  };
  for (const Case& c : cases) {
    writeRepeatable("b_loop", viewSql("b_loop", "SELECT 1 AS n"), c.after);
    writeRepeatable("c_loop", viewSql("c_loop", "SELECT 1 AS n"), R"("R_b_loop")");
    // status applies nothing, yet it must fail the same way as up instead of showing a table in
    // some arbitrary order.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"up"}, std::vector<std::string>{"status"}}) {
      RunResult refused = run(*db, words);
      EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
      EXPECT_NE((refused.out + refused.err).find(c.says), std::string::npos)
          << refused.out << refused.err;
    }
    EXPECT_EQ(db->versions(), std::vector<std::string>{});
    // Both files have to go: left behind, they would make the up after the loop refuse the whole
    // set as well.
    std::filesystem::remove(dir.path() / "R_b_loop.json.klvrn");
    std::filesystem::remove(dir.path() / "R_c_loop.json.klvrn");
  }

  RunResult up = run(*db, {"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_LT(up.out.find("R_z_limit.json.klvrn Migrated UP."),
            up.out.find("R_a_report.json.klvrn Migrated UP."))
      << up.out;
  // The function gives 1, and bob and cy have ids above it.
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM a_report"),
            (std::vector<std::vector<std::string>>{{"2"}}));
  const RunResult status = run(*db, {"status"});
  // The rows stand in the order of application, not by name: z_limit comes before a_report.
  EXPECT_EQ(repeatableTable(status),
            "REPEATABLE  STATE    FILE\n"
            "R_z_limit   current  ./R_z_limit.json.klvrn\n"
            "R_a_report  current  ./R_a_report.json.klvrn\n");

  // A changed function: the view after it is made again too, in that order.
  writeRepeatable("z_limit", function + " ");
  // One space more inside the SQL string counts as a change, unlike new layout around the JSON
  // keys. The file of a_report is untouched; it runs again because its "after" names R_z_limit.
  up = run(*db, {"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_LT(up.out.find("R_z_limit.json.klvrn Migrated UP."),
            up.out.find("R_a_report.json.klvrn Migrated UP."))
      << up.out;
}

TEST_P(Repeatable, AddWritesOneAndVerifyAppliesItTwiceAfterTheMigrations) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // A down half that undoes the up half completely, where the default would leave the table
  // behind.
  writeTable("DROP TABLE users");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // The definition reaches add on standard input, and being non-empty it sends run down its direct
  // path.
  RunResult added =
      run(*db, {"add", "repeatable", "names"}, viewSql("names", "SELECT name FROM users") + "\n");
  ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  EXPECT_NE(added.out.find("R_names.json.klvrn"), std::string::npos) << added.out;
  // A name already taken must be refused, with the reason on standard error, and not silently
  // given new SQL.
  RunResult again = run(*db, {"add", "repeatable", "names"}, "SELECT 1\n");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;

  RunResult verified = run(*db, {"verify"});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("./R_names.json.klvrn: ok"), std::string::npos) << verified.out;

  // Not re-runnable: verify says so, where up would fail the second time it applied it.
  if (GetParam() != DbKind::SQLite) {
    // Replaces the file add wrote. A plain CREATE VIEW works the first time and fails the second
    // because the name exists, and applying it twice is what brings that out.
    writeRepeatable("names", "CREATE VIEW names AS SELECT name FROM users");
    verified = run(*db, {"verify"});
    EXPECT_EQ(verified.exitCode, 1) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("./R_names.json.klvrn: not re-runnable"), std::string::npos)
        << verified.out;
  }
  // verify leaves no trace: no version recorded and no users table, whether it ended well or with
  // a complaint.
  EXPECT_EQ(db->versions(), std::vector<std::string>{});
  EXPECT_FALSE(db->hasTable("users"));
}

TEST_P(Repeatable, FilesThatAreNoRepeatablesAreRefusedByName) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  struct Case {
    // Each row breaks one rule: a repeatable with an id, a file name without R_, a down half, a
    // value of "repeatable" other than the accepted words, and "after" in a versioned file.
    std::string file, text, says;
  } cases[] = {
      {"R_v.json.klvrn", R"({"repeatable": "true", "id": "1"})", "has no id"},
      {"view.json.klvrn", R"({"repeatable": "true"})", "named R_<name>"},
      {"R_v.json.klvrn", R"({"repeatable": "true", "down": {"sql": "DROP VIEW v"}})",
       "no down half"},
      {"R_v.json.klvrn", R"({"repeatable": "yes"})", "neither"},
      {"1.json.klvrn", R"({"id": "1", "after": ["R_v"]})", "orders repeatable"},
  };
  // The file under test is alone in the directory and removed after its turn, so the complaint
  // found can only be about it.
  for (const Case& c : cases) {
    dir.write(c.file, c.text);
    RunResult status = run(*db, {"status"});
    EXPECT_EQ(status.exitCode, 1) << c.file;
    EXPECT_NE(status.out.find("invalid repeatable"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(c.says), std::string::npos) << status.out;
    RunResult up = run(*db, {"up"});
    EXPECT_EQ(up.exitCode, 1) << up.out;
    std::filesystem::remove(dir.path() / c.file);
  }
  // A versioned file may keep a name that begins with R_.
  dir.write("R_1.json.klvrn", R"j({"id": "1", "up": {"sql": "CREATE TABLE t (id INT)"}})j");
  // The "repeatable" key decides, not the file name: this file has an id and no such key, so it
  // runs as version 1 and is recorded as that.
  EXPECT_EQ(run(*db, {"up"}).exitCode, 0);
  EXPECT_EQ(db->versions(), std::vector<std::string>{"1"});
}

// Flyway's R__ files become repeatables; adopted, up applies them once and records them.
TEST_P(Repeatable, FlywayRepeatablesAreImported) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // PostgreSQL does not take the number 1 for a BOOLEAN column, so both the type and the literal
  // of the success flag depend on the database.
  const std::string boolean = GetParam() == DbKind::Postgres ? "BOOLEAN" : "INTEGER";
  const std::string yes = GetParam() == DbKind::Postgres ? "true" : "1";
  // Sets up by hand what Flyway would have left: the table, the view and its own history, while
  // this program's history does not exist yet.
  db->exec("CREATE TABLE users (id INT, name VARCHAR(20))");
  db->exec(viewSql("user_names", "SELECT name FROM users"));
  db->exec(
      "CREATE TABLE flyway_schema_history (installed_rank INTEGER, version VARCHAR(50), "
      "description VARCHAR(200), type VARCHAR(20), script VARCHAR(1000), success " +
      boolean + ")");
  // Flyway records a repeatable without a version, hence the NULL in the second row.
  db->exec("INSERT INTO flyway_schema_history VALUES (1, '1', 'users', 'SQL', 'V1__users.sql', " +
           yes + "), (2, NULL, 'user names', 'SQL', 'R__user_names.sql', " + yes + ")");
  dir.write("flyway/V1__users.sql", "CREATE TABLE users (id INT, name VARCHAR(20));\n");
  dir.write("flyway/R__user_names.sql", viewSql("user_names", "SELECT name FROM users") + ";\n");
  std::filesystem::create_directories(dir.path() / "mig");

  RunResult imported = run(*db, {"-migDir=mig", "import", "flyway", "flyway", "-adopt"});
  ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
  // The two underscores of Flyway's name become one in the id and in the file name.
  EXPECT_NE(imported.out.find("R__user_names -> R_user_names -> mig/R_user_names.json.klvrn"),
            std::string::npos)
      << imported.out;
  RunResult status = run(*db, {"-migDir=mig", "status"});
  EXPECT_NE(status.out.find("R_user_names  new"), std::string::npos) << status.out;
  RunResult up = run(*db, {"-migDir=mig", "up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  // Exactly one file runs, the view. Had the versioned one not been adopted, its CREATE TABLE
  // would fail on the users table made above.
  EXPECT_EQ(count(up.out, "Migrated UP."), 1u) << up.out;
  status = run(*db, {"-migDir=mig", "status", "-exitCode"});
  EXPECT_EQ(status.exitCode, 0) << status.out;
  EXPECT_NE(status.out.find("R_user_names  current"), std::string::npos) << status.out;
}

// A TEST_P body runs only for the parameters it is instantiated with, so without this line none of
// the tests above would run.
KELVORAN_ON_EVERY_DATABASE(Repeatable);

}  // namespace
}  // namespace kelvoran::test
