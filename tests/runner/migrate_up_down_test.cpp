// up, down and redo through the real binary, against every database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "support/expected_output.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Tests write files for these as they need them. The literal 20240101000009 used further down
// follows all three and mostly stands for a version that has no file.
const std::string kV1 = "20240101000001";
const std::string kV2 = "20240101000002";
const std::string kV3 = "20240101000003";

// Most tests compare the whole standard output, colours included, with a text put together from
// these pieces. A single extra or missing line therefore fails them.
const std::string kReading = info("Reading migration files...");
const std::string kDone = statusText(Tag::Done, "Completed.");

// The output of one migration that runs: the statements echoed between RUNNING and SUCCESS.
std::string ran(const std::string& version, const std::string& sql, const std::string& direction) {
  // The echo starts with ECHO---, the neutral tag that normalised() puts in place of each
  // database's own. The expected text is therefore the same for every database.
  return colouredStatus(Tag::Running, path(version)) + " - Executing ID :  " + version +
         "\nECHO---" + sql + "\n" +
         statusText(Tag::Success, path(version) + " Migrated " + direction + ".");
}

// The version is part of the table name, so a test can tell which migrations ran by asking which
// tables exist.
std::string createSql(const std::string& version) {
  return "CREATE TABLE t" + version + " (id INT)";
}
std::string dropSql(const std::string& version) { return "DROP TABLE t" + version; }
// up() and down() give the expected output of a file written by writeTableMigration. Joined in the
// order of the run, they also check that order.
std::string up(const std::string& version) { return ran(version, createSql(version), "UP"); }
std::string down(const std::string& version) { return ran(version, dropSql(version), "DOWN"); }

// Each database names itself in the statement echo; the tests only care that it is there.
std::string normalised(const std::string& out) {
  // With multiline, ^ matches at the start of every line, so each echo in the output is rewritten
  // and not just the first: "MySQL---DROP TABLE t1" becomes "ECHO---DROP TABLE t1".
  static const std::regex echoTag("^[A-Za-z0-9]+---", std::regex::multiline);
  std::string text = out;
  // The longer prompt has to be tried first. The shorter one is its beginning, so it would match
  // as well and leave a stray newline at the front of the text. At most one prompt is removed.
  for (const char* prompt : {"Enter DB Password : \n", "Enter DB Password : "}) {
    if (text.starts_with(prompt)) {
      text.erase(0, std::string_view(prompt).size());
      break;
    }
  }
  return std::regex_replace(text, echoTag, "ECHO---");
}

// Logger lines without their time stamps.
std::string withoutTimes(const std::string& err) {
  // Removes a prefix such as "2024/01/02 03:04:05 " from each line, so that logger output can be
  // compared with fixed text.
  static const std::regex stamp("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ",
                                std::regex::multiline);
  return std::regex_replace(err, stamp, "");
}

using Versions = std::vector<std::string>;

// Each test gets its own directory, where the binary runs and finds its migration files. The test
// opens a database of the kind given by its parameter and runs create before the first up.
class Runner : public ::testing::TestWithParam<DbKind> {
 protected:
  // Only standard output is normalised. Standard error keeps its time stamps, and a test that
  // compares it whole passes it through withoutTimes first.
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    std::vector<std::string> args = db.options();
    args.insert(args.end(), words.begin(), words.end());
    RunResult result = runKelvoran(args, {.cwd = dir.str(), .input = db.passwordInput()});
    result.out = normalised(result.out);
    return result;
  }

  // A migration whose up half creates table t<version> and whose down half drops it.
  void writeTableMigration(const std::string& version) {
    writeSqlMigration(version, createSql(version), dropSql(version));
  }
  // The SQL is pasted into a JSON string as it stands. A caller must therefore write a line break
  // as "\\n" in C++, which the JSON parser turns into a newline, and a double quote in the SQL
  // would end the string early.
  void writeSqlMigration(const std::string& version, const std::string& upSql,
                         const std::string& downSql) {
    dir.write(version + ".json.klvrn", R"({"id": ")" + version + R"(", "up": {"sql": ")" + upSql +
                                           R"("}, "down": {"sql": ")" + downSql + R"("}})");
  }

  // The versions must be given in ascending order, because the list is compared with what the
  // history returns. A failed ASSERT leaves only this helper: the calling test goes on after it.
  void createAndUp(const TestDatabase& db, const Versions& versions) {
    for (const auto& v : versions) writeTableMigration(v);
    ASSERT_EQ(run(db, {"create"}).exitCode, 0);
    RunResult r = run(db, {"up"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(db.versions(), versions);
  }

  // As run, killed after `seconds`: for inputs that could make a run wait forever.
  RunResult runWithin(const TestDatabase& db, const std::vector<std::string>& words, int seconds) {
    // Builds the same command line as run() and adds the time limit, so a binary that blocks on
    // its input ends in a failed test and does not hang the suite.
    std::vector<std::string> args = db.options();
    args.insert(args.end(), words.begin(), words.end());
    RunResult result = runKelvoran(
        args, {.cwd = dir.str(), .input = db.passwordInput(), .timeoutSeconds = seconds});
    result.out = normalised(result.out);
    return result;
  }

  TempDir dir;
};

TEST_P(Runner, UpAppliesEveryPendingFileInOrderOnce) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // The newer file is written first, so the order in which the files were created cannot explain
  // the order expected below.
  for (const auto& v : {kV2, kV1}) writeTableMigration(v);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kReading + up(kV1) + up(kV2) + kDone);
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2}));

  writeTableMigration(kV3);
  // "u" is the short form of up. kV1 and kV2 are recorded by now, so only the new file may appear
  // in the output.
  r = run(*db, {"u"});
  EXPECT_EQ(r.out, kReading + up(kV3) + kDone);

  r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0);
  // Having nothing to do is a success: the run exits with 0 and still ends with the Completed
  // line.
  EXPECT_EQ(r.out, kReading + info("Nothing to migrate: every migration file is applied.") + kDone);
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2, kV3}));
  // An answer of 0 rows proves that the table exists, since a missing table would make the query
  // throw.
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM t" + kV3), (std::vector<Versions>{{"0"}}));
}

// Covers migrations made of typed operations instead of raw SQL. Each file builds on the one
// before it: a table, then a column in it, then an index on that column.
TEST_P(Runner, SchemaOperationsApplyAndRevert) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // Type lengths hold ")", so these raw strings use a delimiter.
  dir.write(kV1 + ".json.klvrn", R"j({"id": ")j" + kV1 + R"j(",
   "up": {"createTable": [{"tableName": "users", "columns": [
       {"fieldname": "name", "datatype": "varchar(255)"}, {"fieldname": "age", "datatype": "int"}]}]},
   "down": {"dropTable": [{"tableName": "users"}]}})j");
  dir.write(kV2 + ".json.klvrn", R"j({"id": ")j" + kV2 + R"j(",
   "up": {"addColumn": [{"tableName": "users", "columns": [{"fieldname": "email", "datatype": "varchar(100)"}]}]},
   "down": {"dropColumn": [{"tableName": "users", "columns": [{"fieldname": "email"}]}]}})j");
  dir.write(kV3 + ".json.klvrn", R"j({"id": ")j" + kV3 + R"j(",
   "up": {"addIndex": [{"tableName": "users", "columns": [{"fieldname": "email"}]}]},
   "down": {"dropIndex": [{"tableName": "users", "columns": [{"fieldname": "email"}]}]}})j");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"up"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The row fills name, age and email, so the insert succeeds only if the column of the second
  // migration was really added to the table of the first.
  db->exec("INSERT INTO users (name, age, email) VALUES ('ann', 30, 'ann@example.org')");
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2, kV3}));

  // The three down halves must run newest first: the index goes before its column, and the column
  // before its table.
  r = run(*db, {"down", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(db->versions(), Versions{});
  // The table is gone once kV1 is reverted, so reading from it has to fail.
  EXPECT_ANY_THROW(db->query("SELECT * FROM users"));
}

TEST_P(Runner, UpWithNamedVersionsSkipsRecordedOnes) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  for (const auto& v : {kV1, kV2, kV3}) writeTableMigration(v);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"up", kV2});
  // Naming kV2 runs it alone. The older kV1 stays pending and is not pulled in with it.
  EXPECT_EQ(r.out, kReading + up(kV2) + kDone);
  EXPECT_EQ(db->versions(), Versions{kV2});

  // Named in any order, run in version order; a trailing comma is harmless.
  r = run(*db, {"up", kV2 + ",", kV1});
  EXPECT_EQ(r.exitCode, 0);
  // The recorded kV2 gets a plain line in its place in version order, after the output of kV1,
  // with no RUNNING or SUCCESS status. It does not make the run fail.
  EXPECT_EQ(r.out, kReading + up(kV1) + kV2 + " -> Its already executed.\n" + kDone);
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2}));

  // up, verify and mark checksum name the file looked for alike.
  for (const Versions& words :
       {Versions{"up", kV3, "20240101000009"}, Versions{"verify", kV3, "20240101000009"},
        Versions{"mark", "checksum", "20240101000009"}}) {
    // The up and verify cases put the usable kV3 before the version without a file. Every name has
    // to be found before anything runs, or kV3 would be applied by the time the error is printed.
    r = run(*db, words);
    EXPECT_EQ(r.exitCode, 1) << words[0];
    // mark prints no "Reading migration files..." line, so its expected output begins with the
    // first error.
    EXPECT_EQ(r.out, (words[0] == "mark" ? "" : kReading) +
                         error("Any one of the version number of the file mentioned is wrong.") +
                         error("no migration file for version \"20240101000009\": looked for "
                               "\"./20240101000009.json.klvrn\""))
        << words[0];
  }
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2}));
}

TEST_P(Runner, DownRevertsTheNewestRecordedMigration) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createAndUp(*db, {kV1, kV2, kV3});

  RunResult r = run(*db, {"down"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kReading + down(kV3) + kDone);
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2}));

  // A count larger than the history is no error: 5 is asked for, two versions are left, and both
  // are reverted, newest first.
  r = run(*db, {"d", "5"});
  EXPECT_EQ(r.out, kReading + down(kV2) + down(kV1) + kDone);
  EXPECT_EQ(db->versions(), Versions{});

  r = run(*db, {"down"});
  EXPECT_EQ(r.exitCode, 0);
  // With an empty history down has nothing to do, says so and exits with 0.
  EXPECT_EQ(r.out, kReading + info("Nothing to revert: no applied migration has a file.") + kDone);
}

TEST_P(Runner, DownCountRules) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createAndUp(*db, {kV1, kV2, kV3});

  struct Case {
    std::string count;
    Versions left;
  };
  // Three versions are recorded before each case. "-2", "2-" and "+2" each revert two and leave
  // kV1, while "1-2" leaves none. The extra word after the count has no effect.
  for (const Case& c : std::vector<Case>{
           {"0", {kV1, kV2, kV3}}, {"-2", {kV1}}, {"2-", {kV1}}, {"+2", {kV1}}, {"1-2", {}}}) {
    RunResult r = run(*db, {"down", c.count, "ignored"});
    EXPECT_EQ(r.exitCode, 0) << c.count << r.err;
    EXPECT_EQ(db->versions(), c.left) << c.count;
    if (c.count == "0") {
      EXPECT_EQ(r.out, kReading + info("Nothing to revert: the count is 0.") + kDone);
    }
    // Applies whatever the case reverted, so that the next one starts from three recorded versions
    // again.
    ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  }

  // Unlike most errors in these tests, this one goes to standard error, and standard output ends
  // after the reading line.
  const std::string countError =
      "\x1b[97m[\x1b[31mERROR\x1b[97m] Wrong count to be reversed, only integer values "
      "accepted.\x1b[0m\n";
  struct Bad {
    std::string count;
    std::string parserError;
  };
  // The quoted text is what was left to parse: "-" leaves nothing, and the space in "2 " is kept.
  // A version given as the count is out of range, so down never takes it for the version to
  // revert.
  for (const Bad& c : std::vector<Bad>{{"abc", "parsing \"abc\": invalid syntax\n"},
                                       {"-", "parsing \"\": invalid syntax\n"},
                                       {"2 ", "parsing \"2 \": invalid syntax\n"},
                                       {kV1, "parsing \"" + kV1 + "\": value out of range\n"}}) {
    RunResult r = run(*db, {"down", c.count});
    EXPECT_EQ(r.exitCode, 1) << c.count;
    EXPECT_EQ(r.out, kReading) << c.count;
    EXPECT_EQ(withoutTimes(r.err), countError + c.parserError) << c.count;
  }
  // None of the bad counts reverted anything, not even a part of the history.
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2, kV3}));
}

TEST_P(Runner, FilesOlderThanTheNewestAppliedAreNeverRunImplicitly) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // Leaves a gap between kV1 and kV3. The kV2 file written next is pending but older than the
  // newest applied version, as a file merged late from another branch would be.
  createAndUp(*db, {kV1, kV3});
  writeTableMigration(kV2);

  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            kReading +
                info("1 migration file(s) older than the newest applied version " + kV3 +
                     " were never applied: " + path(kV2) + " (name them to apply: up VERSION)") +
                kDone);
  // The run succeeds, but kV2 is only reported: it is neither run nor recorded.
  EXPECT_EQ(db->versions(), (Versions{kV1, kV3}));

  // Its down half would drop a table it never made.
  r = run(*db, {"down", "2"});
  // The count goes over recorded versions, not over files. Two means kV3 and kV1, although kV2
  // lies between them in the directory.
  EXPECT_EQ(r.out, kReading + down(kV3) + down(kV1) + kDone);
  EXPECT_EQ(db->versions(), Versions{});

  // Naming the version is what allows it to run. The history is empty at this point, so no newer
  // version stands in the way either.
  r = run(*db, {"up", kV2});
  EXPECT_EQ(r.out, kReading + up(kV2) + kDone);
  EXPECT_EQ(db->versions(), Versions{kV2});
}

TEST_P(Runner, OutOfOrderPolicyDecidesWhatUpDoesWithAnOlderFile) {
  // The refusal and the default notice share this beginning and differ only in the advice that
  // follows it.
  const std::string older = "1 migration file(s) older than the newest applied version " + kV3 +
                            " were never applied: " + path(kV2);
  // policy is the value for -outOfOrder, with "" for no option at all. errHas is a piece of text
  // that standard error must hold, and after is the history once the run has ended.
  struct Case {
    std::string policy;
    int exitCode;
    std::string out;
    std::string errHas;
    Versions after;
  } cases[] = {
      {"",
       0,
       kReading + info(older + " (name them to apply: up VERSION)") + kDone,
       "WARNING: " + older + "; they stay pending (-outOfOrder=apply applies them",
       {kV1, kV3}},
      {"refuse",
       1,
       kReading + error(older + " (-outOfOrder=refuse; apply them with -outOfOrder=apply or "
                                "-outOfOrder=verify, or name them: up VERSION). Nothing was run."),
       "",
       {kV1, kV3}},
      {"apply",
       0,
       kReading +
           info(path(kV2) + " is out of order: older than the newest applied version " + kV3 +
                ".") +
           up(kV2) + kDone,
       "",
       {kV1, kV2, kV3}},
  };
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createAndUp(*db, {kV1, kV3});
  writeTableMigration(kV2);
  // In this order: the first two leave the database as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    std::vector<std::string> words{"up"};
    // The option is placed before the word "up", as the command line expects options first.
    if (!c.policy.empty()) words.insert(words.begin(), "-outOfOrder=" + c.policy);
    RunResult r = run(*db, words);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty errHas is found in any text, so this line proves nothing for those cases. The check
    // below it covers them by requiring that no warning was printed.
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    if (c.errHas.empty()) {
      EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    }
    EXPECT_EQ(db->versions(), c.after);
  }
}

// verify replays the history both ways in a scratch database: independent tables give one
// schema and are applied; two branches that both change table t give two, and are refused.
TEST_P(Runner, OutOfOrderVerifyAppliesOnlyWhatTheOrderDoesNotChange) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // Table t starts with column a only. The second half of the test adds one column to it from each
  // of two branches.
  writeSqlMigration(kV1, "CREATE TABLE t (a INT)", "DROP TABLE t");
  writeTableMigration(kV3);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  // kV2 makes a table that nothing else uses, so replaying it before or after kV3 ends in the same
  // schema. That is why it is applied here.
  writeTableMigration(kV2);
  RunResult r = run(*db, {"-outOfOrder=verify", "up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(info("Both orders give the same schema: applying them out of order.")),
            std::string::npos)
      << r.out;
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2, kV3}));

  const std::string kV4 = "20240101000004", kV5 = "20240101000005", kV6 = "20240101000006";
  // kV5 is the first branch's change to t and is applied at once. kV6 then becomes the newest
  // applied version, so the later kV4 is older than both of them.
  writeSqlMigration(kV5, "ALTER TABLE t ADD COLUMN c INT", "ALTER TABLE t DROP COLUMN c");
  r = run(*db, {"up"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  writeTableMigration(kV6);
  r = run(*db, {"up"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // From the other branch: in version order t is (a, b, c); run now it would be (a, c, b).
  writeSqlMigration(kV4, "ALTER TABLE t ADD COLUMN b INT", "ALTER TABLE t DROP COLUMN b");
  r = run(*db, {"-outOfOrder=verify", "up"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The text is searched for and not compared whole, because the list of differences is printed
  // before this error.
  EXPECT_NE(r.out.find("ERROR\x1b[97m] " + path(kV4) +
                       ": run after the newer migrations they give another schema than in "
                       "version order (1 difference(s) above), -outOfOrder=verify refuses them."),
            std::string::npos)
      << r.out;
  // The two schemas hold the same columns and differ only in their order. That alone counts as a
  // difference and is enough for the refusal.
  EXPECT_NE(r.out.find("\nrun now, after the newer migrations, they leave t column order (a, c, "
                       "b), version order leaves it (a, b, c)\n"),
            std::string::npos)
      << r.out;
  // kV4 is missing from the history, and the five versions applied before it stay.
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2, kV3, kV5, kV6}));
}

// ${name} is replaced only where the document says "vars": "true"; values come from -var, the
// environment and the configuration file; a secret-named value is never printed.
TEST_P(Runner, VariablesGoIntoTheSqlOfADocumentThatAsksForThem) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // The SQL uses ${table}, which is replaced, and $${table}, where the doubled dollar sign keeps
  // the text as ${table}. The R"x(...)x" delimiter is needed because the SQL itself holds
  // parentheses next to quotes.
  dir.write(
      kV1 + ".json.klvrn",
      R"x({"id": ")x" + kV1 +
          R"x(", "vars": "true", "up": {"sql": "CREATE TABLE ${table} )x"
          R"x((a INT, note VARCHAR(40) DEFAULT '${api_secret} $${table}')"}, "down": {"sql": )x"
          R"x("DROP TABLE ${table}"}})x");
  // Without "vars" the text is the user's own: sent as written.
  writeSqlMigration(kV2, "CREATE TABLE t2 (note VARCHAR(20) DEFAULT '${table}')", "DROP TABLE t2");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  // api_secret has a value but table has none. The whole run is refused before any SQL is sent, so
  // kV2, which needs no variable, is not applied either.
  RunResult r = run(*db, {"-var", "api_secret=k3y", "up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kReading + error(path(kV1) +
                                    ": variable table has no value: give it with -var "
                                    "NAME=VALUE, KELVORAN_VAR_NAME or the configuration file's "
                                    "\"Vars\". Nothing was run."));
  EXPECT_EQ(db->versions(), Versions{});

  // This is the text as echoed, not as sent: *** stands where the value of api_secret goes. The
  // doubled dollar sign has become a single one.
  const std::string created =
      "CREATE TABLE orders (a INT, note VARCHAR(40) DEFAULT '*** ${table}')";
  // table now has three values: "wrong" here, "also_wrong" in the environment and "orders" from
  // -var. The echoed statement shows orders, so -var wins over the other two. api_secret comes
  // from this file alone.
  dir.write("kelvoran.conf.json", R"({"Vars": {"table": "wrong", "api_secret": "k3y"}})");
  std::vector<std::string> args = db->options();
  args.insert(args.end(), {"-var", "table=orders", "up"});
  r = runKelvoran(args, {.cwd = dir.str(),
                         .input = db->passwordInput(),
                         .env = {{"KELVORAN_VAR_table", "also_wrong"}}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(normalised(r.out),
            kReading + ran(kV1, created, "UP") +
                ran(kV2, "CREATE TABLE t2 (note VARCHAR(20) DEFAULT '${table}')", "UP") + kDone);
  // The secret must not turn up in the log output either. Standard output is covered by the exact
  // comparison above, which has *** in its place.
  EXPECT_EQ(r.err.find("k3y"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Vars"), std::string::npos) << r.err;  // no unknown-key warning
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2}));

  // A new value is no edit of the file: no changed-file warning, and plan masks the secret too.
  r = run(*db, {"-var", "table=orders", "-var", "api_secret=other", "plan", "down", "2"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("changed since they were applied"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("DROP TABLE orders"), std::string::npos) << r.out;
}

TEST_P(Runner, RedoRevertsAndReappliesTheNewest) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createAndUp(*db, {kV1, kV2});
  writeTableMigration(kV3);  // pending: redo leaves it alone

  RunResult r = run(*db, {"redo"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The reading line appears twice because redo reverts first and then reads the files again to
  // apply. The Completed line is printed once, at the end.
  EXPECT_EQ(r.out, kReading + down(kV2) + kReading + up(kV2) + kDone);
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2}));
}

TEST_P(Runner, RedoWithNamedVersionsRevertsTheSmallest) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createAndUp(*db, {kV1, kV2});
  writeTableMigration(kV3);

  // kV1 is reverted although the newer kV2 is still applied, since with names given the smallest
  // one is chosen. The second half then works as up with both names, so kV2 is reported as already
  // executed.
  RunResult r = run(*db, {"r", kV2, kV1});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kReading + down(kV1) + kReading + up(kV1) + kV2 + " -> Its already executed.\n" +
                       kDone);
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2}));

  // The smallest is not applied: nothing to revert, and the named ones are applied.
  r = run(*db, {"redo", kV3});
  EXPECT_EQ(r.out, kReading + info("Nothing to revert: " + kV3 + " is not applied.") + kReading +
                       up(kV3) + kDone);
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2, kV3}));

  // kV1 could be reverted, but the other name has no file. The check covers all the names first,
  // so kV1 is not taken down and left unapplied.
  r = run(*db, {"redo", kV1, "20240101000009"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kReading + error("Version number of the file mentioned is wrong.") +
                       error("no migration file for version \"20240101000009\": looked for "
                             "\"./20240101000009.json.klvrn\""));
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2, kV3}));
}

TEST_P(Runner, FailingStatementStopsTheRunAndKeepsEarlierOnes) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeTableMigration(kV1);
  // The parenthesis is never closed, so each database rejects the statement itself. The file is
  // valid JSON and passes every check made before the run.
  writeSqlMigration(kV2, "CREATE TABLE broken (", "");
  writeTableMigration(kV3);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 1);
  // Only the beginning is compared, because what follows the RUNNING status depends on the
  // database and its error.
  EXPECT_TRUE(
      r.out.starts_with(kReading + up(kV1) + "\x1b[97m[\x1b[33mRUNNING\x1b[97m] " + path(kV2)))
      << r.out;
  // The search starts after the output of kV1, which holds "Migrated UP." with good reason. Any
  // later one would mean that kV2 or kV3 was reported as applied.
  EXPECT_EQ(r.out.find("Migrated UP.", (kReading + up(kV1)).size()), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Completed."), std::string::npos);
  EXPECT_FALSE(r.err.empty());
  // kV1 was finished before the failure and keeps its row. kV3 comes after the failing file and is
  // not tried.
  EXPECT_EQ(db->versions(), Versions{kV1});
}

TEST_P(Runner, UnusableFileStopsTheRunBeforeAnythingIsSent) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeTableMigration(kV1);
  // The document breaks off inside a string, so it cannot be parsed. kV1 is sound and comes first,
  // yet it must not run: all pending files are read before the first statement is sent.
  dir.write(kV2 + ".json.klvrn", R"({"id": ")");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 1);
  // The end of the message is left out of the comparison because it gives the parser's own reason.
  EXPECT_TRUE(r.out.starts_with(kReading +
                                "\x1b[97m[\x1b[31mERROR\x1b[97m] cannot use migration file \"" +
                                path(kV2) + "\": "))
      << r.out;
  EXPECT_EQ(r.out.find("RUNNING"), std::string::npos);
  EXPECT_EQ(db->versions(), Versions{});

  struct Case {
    std::string json;
    std::string shown;
  };
  // "0000" is made of digits but is zero, and 1234567890123456 has 16 digits, one more than
  // allowed. The last id holds an escape character, which the message must show as the visible
  // text \x1b.
  for (const Case& c : std::vector<Case>{{"abc", R"("abc")"},
                                         {"0000", R"("0000")"},
                                         {"1234567890123456", R"("1234567890123456")"},
                                         {R"(1\u001b[31m)", R"("1\x1b[31m")"}}) {
    dir.write(kV2 + ".json.klvrn", R"({"id": ")" + c.json + R"(", "up": {}, "down": {}})");
    r = run(*db, {"up"});
    EXPECT_EQ(r.exitCode, 1) << c.json;
    EXPECT_EQ(r.out, kReading + error("cannot use migration file \"" + path(kV2) + "\": id " +
                                      c.shown + " is not a version (1 to 15 digits, not zero)"));
  }
  // noTransaction takes the strings "true" and "false" only. Another word makes the file unusable
  // and is not quietly read as one of the two.
  dir.write(kV2 + ".json.klvrn",
            R"({"id": ")" + kV2 + R"(", "noTransaction": "yes", "up": {}, "down": {}})");
  r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kReading + error("cannot use migration file \"" + path(kV2) +
                                    "\": noTransaction \"yes\" is neither \"true\" nor \"false\""));
  EXPECT_EQ(db->versions(), Versions{});
}

// XML element names match in any letter case, as JSON keys do; an up half that is empty only
// because its keys were misspelt is refused rather than recorded as applied.
TEST_P(Runner, KeysMatchInAnyCaseAndAnUpOfUnknownKeysIsRefused) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // Each element is written in a different case, and the opening and closing tags still agree as
  // XML requires. Only the match with the field names ignores case.
  dir.write(kV1 + ".xml.klvrn", "<Migration><ID>" + kV1 + "</ID><Up><SQL>" + createSql(kV1) +
                                    "</SQL></Up><DOWN><Sql>" + dropSql(kV1) +
                                    "</Sql></DOWN></Migration>");
  RunResult r = run(*db, {"-migOutput=xml", "up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string ranXml = ran(kV1, createSql(kV1), "UP");
  // path() builds names for JSON files, so the expected text is changed to the XML name. ".json."
  // has six characters, and the loop ends because ".xml." brings in no new match.
  for (std::size_t at; (at = ranXml.find(".json.")) != std::string::npos;)
    ranXml.replace(at, 6, ".xml.");
  EXPECT_EQ(r.out, kReading + ranXml + kDone);
  EXPECT_EQ(db->versions(), Versions{kV1});
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM t" + kV1),
            (std::vector<std::vector<std::string>>{{"0"}}));

  // reason is the part of the message that names the stray key and, where there is one, the
  // advice: a key close to a known one, or a key that belongs one level deeper.
  struct Case {
    std::string format, content, reason;
  } cases[] = {
      {"xml",
       "<Migration><id>" + kV2 + "</id><up><statement>" + createSql(kV2) +
           "</statement></up></Migration>",
       "\"up.statement\""},
      {"json", R"({"id": ")" + kV2 + R"(", "upp": {"sql": ")" + createSql(kV2) + R"("}})",
       "\"upp\" (nearest: \"up\")"},
      {"json", R"({"id": ")" + kV2 + R"(", "sql": ")" + createSql(kV2) + R"("})",
       "\"sql\" (a key of \"up\", not of the document)"},
  };
  for (const Case& c : cases) {
    const std::string name = kV2 + "." + c.format + ".klvrn";
    dir.write(name, c.content);
    r = run(*db, {"-migOutput=" + c.format, "up"});
    EXPECT_EQ(r.exitCode, 1) << c.content;
    EXPECT_EQ(r.out, kReading + error("cannot use migration file \"./" + name +
                                      "\": the up half is empty and the keys meant for it name "
                                      "no field: " +
                                      c.reason + "; up would record the version and run nothing"))
        << c.content;
    // The version must not be recorded: a later up would then skip the file, and its table would
    // never be made.
    EXPECT_EQ(db->versions(), Versions{kV1}) << c.content;
    // Takes the file away so that the next case, which may use another format, has only its own
    // file for kV2.
    std::filesystem::remove(dir.path() / name);
  }
}

// After a branch switch the newest recorded version may have no file: down reverts exactly the
// newest recorded versions or nothing, never an older one in its place.
TEST_P(Runner, DownRevertsNothingWhenANewestRecordedVersionHasNoFile) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createAndUp(*db, {kV1, kV2, kV3});
  // The history still has kV3 as its newest version, but its down half is gone with the file.
  std::filesystem::remove(dir.path() / (kV3 + ".json.klvrn"));
  const std::string refusal = error(
      "cannot revert " + kV3 +
      ", the newest applied version to revert: no migration file has that version (removed, or "
      "on another branch?). Nothing was reverted. Restore its file, or take it out of the "
      "history without reverting it: kelvoran mark pending " +
      kV3);
  // "down 2" must not pass over kV3 and revert kV2 and kV1 in its place, nor revert kV2 alone.
  // redo starts with the same step and is refused in the same way.
  for (const std::vector<std::string>& words :
       {Versions{"down"}, Versions{"down", "2"}, Versions{"redo"}}) {
    RunResult r = run(*db, words);
    EXPECT_EQ(r.exitCode, 1) << words.size();
    EXPECT_EQ(r.out, kReading + refusal);
    EXPECT_EQ(db->versions(), (Versions{kV1, kV2, kV3}));
  }
  // The table of kV2 is still there, so no down half was run before the refusal.
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM t" + kV2), (std::vector<Versions>{{"0"}}));

  // Once the file is back, the same command works and reverts kV3 and then kV2.
  writeTableMigration(kV3);
  RunResult r = run(*db, {"down", "2"});
  EXPECT_EQ(r.out, kReading + down(kV3) + down(kV2) + kDone);
}

// A piped `add sql` leaves the down half empty: reverting it would drop the history row and
// keep the schema, so the next up would fail. A down half of comments or bare ";" sends
// nothing either.
TEST_P(Runner, AnEmptyDownHalfIsRevertedOnlyWhenAllowed) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeTableMigration(kV1);
  // The up half creates a table, so an empty down half would leave a real change behind.
  writeSqlMigration(kV2, createSql(kV2), "");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  const std::string refusal =
      error("cannot revert " + path(kV2) +
            ": the migration has no down half and cannot be reverted (only its history row "
            "would go, its schema change would stay). Nothing was reverted; -allowEmptyDown "
            "reverts it anyway.");
  // Each of these leaves no statement to send. The doubled backslashes reach the file as JSON
  // escapes, so " \\n\\t" is white space, and in the last one the newline ends the -- comment
  // before the semicolon.
  for (const char* downSql :
       {"", " \\n\\t", "-- nothing to undo", ";", " ; ;", "/* later */ -- nothing\\n;"}) {
    writeSqlMigration(kV2, createSql(kV2), downSql);
    // In "down 2" the refusal for kV2 also protects kV1, whose down half is usable: either both
    // are reverted or neither is.
    for (const Versions& words :
         {Versions{"down"}, Versions{"down", "2"}, Versions{"redo"}, Versions{"redo", kV2}}) {
      RunResult r = run(*db, words);
      EXPECT_EQ(r.exitCode, 1) << downSql << " " << words.back();
      EXPECT_EQ(r.out, kReading + refusal) << downSql << " " << words.back();
      EXPECT_EQ(db->versions(), (Versions{kV1, kV2}));
    }
  }
  writeSqlMigration(kV2, createSql(kV2), "");

  RunResult r = run(*db, {"-allowEmptyDown", "down"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // There is no echo line between RUNNING and SUCCESS, since no statement was sent. That is why
  // the text is written out here and not built with ran().
  EXPECT_EQ(r.out, kReading + "\x1b[97m[\x1b[33mRUNNING\x1b[97m] " + path(kV2) +
                       "\x1b[0m - Executing ID :  " + kV2 + "\n\x1b[97m[\x1b[32mSUCCESS\x1b[97m] " +
                       path(kV2) + " Migrated DOWN.\x1b[0m\n" + kDone);
  EXPECT_EQ(db->versions(), Versions{kV1});
  // This is what the option accepts: the history row is gone, but the table the migration made is
  // still there.
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM t" + kV2), (std::vector<Versions>{{"0"}}));
}

// A migration empty in both halves (a version kept on purpose) changed nothing: reverting it
// takes only its history row, without -allowEmptyDown.
TEST_P(Runner, AMigrationEmptyInBothHalvesIsReverted) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeTableMigration(kV1);
  // A comment in the up half counts as empty too, so the file is held to have changed nothing.
  writeSqlMigration(kV2, "-- kept for its version: the change moved on", "");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  // redo comes first because it records the version again at its end, which leaves down something
  // to revert.
  for (const Versions& words : {Versions{"redo"}, Versions{"down"}}) {
    RunResult r = run(*db, words);
    EXPECT_EQ(r.exitCode, 0) << words.front() << ": " << r.out << r.err;
  }
  EXPECT_EQ(db->versions(), Versions{kV1});
}

// Versions are numbers: 11 comes after 10 and 9, in up, down and status alike.
TEST_P(Runner, VersionsAreOrderedAsNumbers) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // Sorted as text, 10 would come before 9, and 100000000000000 before 99999999999999. The last
  // set also uses the full 15 digits a version may have.
  for (const Versions& versions : {Versions{"9", "10", "11"}, Versions{"1", "2", "10", "100"},
                                   Versions{"99999999999999", "100000000000000"}}) {
    const std::string label = versions.back();
    // All but the last are applied first; the last arrives afterwards and is not "older".
    std::string expected = kReading;
    // Stops one short of the end, as i + 1 < size leaves out the last version. The expected text
    // grows in the order in which the files must run.
    for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
      writeTableMigration(versions[i]);
      expected += up(versions[i]);
    }
    RunResult r = run(*db, {"up"});
    EXPECT_EQ(r.out, expected + kDone) << label;
    // Compared as text, "11" is smaller than the applied "9", so it would be reported as an older
    // file and not run.
    writeTableMigration(versions.back());
    r = run(*db, {"up"});
    EXPECT_EQ(r.out, kReading + up(versions.back()) + kDone) << label;

    r = run(*db, {"status"});
    EXPECT_EQ(r.exitCode, 0) << label << r.out;
    std::string listed;
    for (const std::string& v : versions) listed += v + " ";
    std::string shown;
    std::istringstream lines(r.out);
    std::getline(lines, shown);  // the header
    std::string line;
    // shown was only borrowed to take the header line and has to be emptied before the versions
    // are collected in it.
    shown.clear();
    while (std::getline(lines, line)) {
      // The version is the first column, so the text up to the first space is kept. The lines come
      // in the order status lists them, which is what the comparison below checks.
      if (line.find("applied") != std::string::npos) shown += line.substr(0, line.find(' ')) + " ";
    }
    EXPECT_EQ(shown, listed) << label;

    expected = kReading;
    for (auto v = versions.rbegin(); v != versions.rend(); ++v) expected += down(*v);
    r = run(*db, {"down", std::to_string(versions.size())});
    EXPECT_EQ(r.out, expected + kDone) << label;
    EXPECT_EQ(db->versions(), Versions{});
    // The next set must start without files as well as without history. Files of this set would be
    // pending again and run along with it.
    for (const std::string& v : versions) std::filesystem::remove(dir.path() / (v + ".json.klvrn"));
  }
}

// One file named twice is one migration; two files of one version are refused.
TEST_P(Runner, AVersionRunsOnceAndTwoFilesOfOneVersionRunNone) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeTableMigration(kV1);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // One version is named three times, twice as a number and once as a file name. All three must
  // come down to a single run.
  Versions words = {"up", kV1, kV1, kV1 + ".json.klvrn"};
  // MariaDB is left out because it commits each schema change at once, so a run there cannot be
  // held in one transaction.
  if (GetParam() != DbKind::MariaDB) words.insert(words.begin(), "-singleTransaction");
  RunResult r = run(*db, words);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The first and the last match are at the same place, so the text does not occur twice.
  EXPECT_EQ(r.out.find("Migrated UP."), r.out.rfind("Migrated UP.")) << r.out;
  EXPECT_EQ(db->versions(), Versions{kV1});

  // A copy of the file under another name, and a new migration that must not run either.
  const std::string copy = "20240101000009";
  // The copied content keeps kV1 as its id, although the file name says 20240101000009. The id is
  // what gives a migration its version, so the two files collide.
  dir.write(copy + ".json.klvrn", dir.read(kV1 + ".json.klvrn"));
  writeTableMigration(kV2);
  const std::string refusal =
      error("two migration files have version " + kV1 + ": " + path(kV1) + " and " + path(copy) +
            ". A version names one migration; nothing was run.");
  // Named versions get no further than a plain up: neither the new kV2 nor anything else runs
  // while two files share a version.
  for (const Versions& words : {Versions{"up"}, Versions{"up", kV2, kV1, copy}}) {
    r = run(*db, words);
    EXPECT_EQ(r.exitCode, 1) << words.size();
    EXPECT_EQ(r.out, kReading + refusal) << words.size();
  }
  EXPECT_EQ(db->versions(), Versions{kV1});
  // Every other command refuses them too, before it changes anything: down would otherwise
  // revert whichever file it met first.
  for (const Versions& words :
       {Versions{"down"}, Versions{"redo"}, Versions{"redo", kV1}, Versions{"plan", "down"},
        Versions{"mark", "applied", kV2}, Versions{"mark", "pending", kV1},
        Versions{"mark", "checksum", kV1}, Versions{"mark", "applied", "-upTo", kV2},
        Versions{"verify"}, Versions{"verify", kV2}, Versions{"drift"}}) {
    // None of these commands may start a migration or touch the history. The list takes in "verify
    // kV2" and "mark applied kV2", which do not name the version that is there twice.
    r = run(*db, words);
    EXPECT_EQ(r.exitCode, 1) << testing::PrintToString(words) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(refusal), std::string::npos)
        << testing::PrintToString(words) << r.out << r.err;
    EXPECT_EQ(r.out.find("RUNNING"), std::string::npos) << testing::PrintToString(words);
  }
  EXPECT_EQ(db->versions(), Versions{kV1});
  // The table of kV1 is still there, so none of the down and redo calls ran a down half.
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM t" + kV1),
            (std::vector<std::vector<std::string>>{{"0"}}));

  // status claims neither file applied: it cannot tell which one ran.
  r = run(*db, {"status"});
  EXPECT_EQ(r.exitCode, 1);
  // kV1 has a row in the history, yet both of its files are listed as duplicates and neither as
  // applied. The rest of the listing is still printed before the error, and the exit code is 1.
  EXPECT_EQ(r.out,
            "VERSION         STATE              FILE\n" + kV1 + "  duplicate version  " +
                path(kV1) + "\n" + kV1 + "  duplicate version  " + path(copy) + "\n" + kV2 +
                "  pending            " + path(kV2) + "\n" +
                error(path(copy) + ": version " + kV1 + " is also the version of " + path(kV1)))
      << r.out;
}

// The connection's close would roll such a transaction back unseen, and its history row with it.
TEST_P(Runner, SqlThatLeavesATransactionOpenFails) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // CREATE TABLE comes before the BEGIN, and the INSERT after it. This puts one statement outside
  // the open transaction and one inside it.
  writeSqlMigration(kV1, "CREATE TABLE x1 (a INT); BEGIN; INSERT INTO x1 VALUES (1);",
                    "DROP TABLE x1");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(r.out.find("Completed."), std::string::npos) << r.out;
  EXPECT_NE(withoutTimes(r.err).find(error(
                path(kV1) +
                " failed: its SQL leaves a transaction open (a BEGIN without its COMMIT). That "
                "transaction was rolled back and the history is unchanged; end the transaction "
                "in its SQL.")),
            std::string::npos)
      << r.err;
  EXPECT_EQ(db->versions(), Versions{});
  // The table exists because it was made before the BEGIN. It is empty because the INSERT was
  // rolled back with the transaction left open.
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM x1"), (std::vector<Versions>{{"0"}}));
}

TEST_P(Runner, CommentOnlySqlRunsAsANoOp) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // The semicolon stands inside a comment and must not be taken for the end of a statement. The
  // doubled backslash becomes a JSON newline, which ends the first comment.
  writeSqlMigration(kV1, "-- nothing to do yet\\n/* later; */", "-- nothing");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  const std::string noOp = info("Its SQL holds only comments: nothing of it is sent.");
  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The notice stands where the echo would be. The version is recorded all the same, so up does
  // not come back to the file.
  EXPECT_NE(r.out.find("Executing ID :  " + kV1 + "\n" + noOp), std::string::npos) << r.out;
  EXPECT_EQ(db->versions(), Versions{kV1});
  r = run(*db, {"-allowEmptyDown", "down"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(db->versions(), Versions{});
}

// PostgreSQL and SQLite keep index names per schema: the generated idx_email of a second table
// is refused there, and the error says how to choose another name.
TEST_P(Runner, AGeneratedIndexNameThatExistsSaysHowToChooseAnother) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // Both tables have a column called email, so an index name made from the column alone is the
  // same for both.
  writeSqlMigration(kV1, "CREATE TABLE a1 (email VARCHAR(20)); CREATE TABLE b1 (email VARCHAR(20))",
                    "DROP TABLE a1; DROP TABLE b1");
  for (const auto& [version, table] : {std::pair{kV2, "a1"}, std::pair{kV3, "b1"}}) {
    dir.write(version + ".json.klvrn",
              R"j({"id": ")j" + version + R"j(", "up": {"addIndex": [{"tableName": ")j" + table +
                  R"j(", "columns": [{"fieldname": "email"}]}]}, "down": {}})j");
  }
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  RunResult r = run(*db, {"up"});
  const std::string hint =
      "keeps index names per schema, not per table. Choose another name "
      "with -indexPrefix or -indexSuffix, or create the index with raw SQL "
      "(add sql).";
  // MariaDB keeps index names per table, so both indexes can be made there and there is no error
  // to look for.
  if (GetParam() == DbKind::MariaDB) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return;
  }
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(hint), std::string::npos) << r.err;
  // The index on a1 was made first and stays recorded. Only the second, on b1, met the name
  // already in use.
  EXPECT_EQ(db->versions(), (Versions{kV1, kV2}));
  // Only kV3 is still pending, so the suffix changes the name of its index alone and the one on a1
  // keeps its name.
  r = run(*db, {"-indexSuffix=b", "up"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// What is named like a migration but is no regular file, or too large, stops up and status
// before anything runs; an editor's lock file is no migration at all.
TEST_P(Runner, UnusableEntriesStopUpAndStatus) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  writeTableMigration(kV1);
  // Every unusable entry takes the same name, that of a migration newer than the sound kV1. If
  // entries were checked only when their turn came, kV1 would have run by then.
  const std::filesystem::path entry = dir.path() / (kV2 + ".json.klvrn");
  // The message is cut off after the opening parenthesis, and each case adds the kind of entry it
  // made.
  const std::string notRegular =
      "\"" + path(kV2) + "\" is named like a migration file but is not a regular file (";
  struct Case {
    std::string name;
    std::function<void()> make;
    Versions options;
    std::string up;      // the ERROR line of up, after "Reading migration files..."; "" = runs
    std::string status;  // the end of status's output
  };
  // Reading a FIFO without a writer blocks, and /dev/zero has no end, so the kind of entry must be
  // checked before it is read. The oversized file has 1000 bytes against a limit of 999. The lock
  // file is a link whose name starts with a dot.
  const std::vector<Case> cases = {
      {"fifo",
       [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); },
       {},
       error(notRegular + "a FIFO): move or rename it"),
       error(notRegular + "a FIFO): move or rename it")},
      {"link to /dev/zero",
       [&] { std::filesystem::create_symlink("/dev/zero", entry); },
       {},
       error(notRegular + "a character device): move or rename it"),
       error(notRegular + "a character device): move or rename it")},
      {"oversized",
       [&] { dir.write(kV2 + ".json.klvrn", std::string(1000, ' ')); },
       {"-maxFileSize=999"},
       error("cannot use migration file \"" + path(kV2) +
             "\": larger than 999 bytes, the most a migration file may hold (-maxFileSize)"),
       error(path(kV2) + ": larger than 999 bytes, the most a migration file may hold "
                         "(-maxFileSize)")},
      {"editor lock file",
       [&] {
         std::filesystem::create_symlink("user@host.42", dir.path() / (".#" + kV2 + ".json.klvrn"));
       },
       {},
       "",
       "applied  " + path(kV1) + "\n" + kDone},
  };
  for (const Case& c : cases) {
    // Removes both names the cases can leave behind. remove() does not fail on a missing file, and
    // for a link it takes away the link and not its target.
    std::filesystem::remove(entry);
    std::filesystem::remove(dir.path() / (".#" + kV2 + ".json.klvrn"));
    // Emptying the history makes kV1 pending for each case, so a run that went too far would show
    // up as a recorded version.
    db->exec("DELETE FROM schema_migrations");
    c.make();
    Versions words = c.options;
    words.push_back("up");
    // Thirty seconds is far more than a run needs here. The limit only matters if the binary
    // starts to read an entry that never ends.
    RunResult r = runWithin(*db, words, 30);
    if (c.up.empty()) {
      EXPECT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
      EXPECT_EQ(db->versions(), Versions{kV1}) << c.name;
    } else {
      EXPECT_EQ(r.exitCode, 1) << c.name;
      EXPECT_EQ(r.out, kReading + c.up) << c.name;
      EXPECT_EQ(db->versions(), Versions{}) << c.name;
    }
    // Only the last word is exchanged, so status runs with the same options as up did, the size
    // limit among them.
    words.back() = "status";
    r = runWithin(*db, words, 30);
    EXPECT_EQ(r.exitCode, c.up.empty() ? 0 : 1) << c.name;
    EXPECT_TRUE(r.out.ends_with(c.status)) << c.name << "\n" << r.out;
    if (c.name == "link to /dev/zero" || c.name == "fifo") {
      EXPECT_EQ(r.out, c.status) << c.name;  // nothing listed before it
    }
    if (c.name == "oversized") {
      // The version column shows "-": the version comes from the id inside the file, and the
      // content of a file over the limit is not used.
      EXPECT_NE(r.out.find("-               too large  " + path(kV2) + "\n"), std::string::npos)
          << r.out;
    }
  }
}

// A migration directory that cannot be read is an error, not an empty directory.
TEST_P(Runner, UnreadableMigrationDirectoryFailsTheRun) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  dir.write("plain-file", "");
  // The directory exists but gives nobody the right to list it. This is a different failure from
  // naming a plain file as the directory.
  std::filesystem::create_directory(dir.path() / "locked");
  std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);
  struct Case {
    std::string directory;
    std::string reason;
  };
  std::vector<Case> cases = {{"plain-file", "Not a directory"}};
  // Root may list a directory whatever its permissions are, so this case would not fail there and
  // is left out.
  if (::geteuid() != 0) cases.push_back({"locked", "Permission denied"});
  for (const Case& c : cases) {
    // down is included because a directory read as empty would make it report that no applied
    // migration has a file, which hides the real cause.
    for (const char* command : {"up", "status", "down"}) {
      RunResult r = run(*db, {"-migDir=" + c.directory, command});
      EXPECT_EQ(r.exitCode, 1) << c.directory << " " << command;
      // Found before the run starts (under a plain file) or when it lists the directory.
      const std::string shown = r.out + withoutTimes(r.err);
      // The directory is shown with a slash at its end, although the option was given without one.
      EXPECT_NE(shown.find(error("cannot read the migration directory \"" + c.directory +
                                 "/\": " + c.reason)),
                std::string::npos)
          << c.directory << " " << command << "\n"
          << shown;
    }
  }
  // Gives the rights back, so that the directory can be listed and removed when the test is over.
  std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::owner_all);
}

// SQLite reads "end" after SET as a column: the trigger is one statement, the migration keeps
// its transaction, and a failure after it rolls the trigger back with everything else.
TEST_P(Runner, TriggerBodyWithAColumnNamedEndStaysInTheTransaction) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  if (GetParam() != DbKind::SQLite) GTEST_SKIP() << "SQLite trigger syntax";
  // The word end appears three times: as a column, after SET, and as the END that closes the body.
  // Taking the one after SET for the close would split the trigger in the middle.
  const std::string trigger =
      "CREATE TABLE ranges (id INTEGER, end INTEGER); CREATE TRIGGER reset AFTER INSERT ON "
      "ranges BEGIN UPDATE ranges SET end = 0; END;";
  // The insert into a missing table fails after the trigger has been made, which shows whether the
  // earlier statements are undone.
  writeSqlMigration(kV1, trigger + " INSERT INTO no_such VALUES (1);", "DROP TABLE ranges");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("outside a transaction"), std::string::npos) << r.out;
  // The catalogue lists neither the table nor the trigger, so both were rolled back with the
  // failing statement.
  EXPECT_EQ(db->query("SELECT count(*) FROM sqlite_master WHERE name IN ('ranges', 'reset')"),
            (std::vector<Versions>{{"0"}}));

  // The same version can be used again because the failed run recorded nothing. This time the last
  // insert is valid.
  writeSqlMigration(kV1, trigger + " INSERT INTO ranges VALUES (1, 5);", "DROP TABLE ranges");
  r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The row went in with end = 5 and the trigger set it to 0. The answer shows that the whole
  // trigger body reached the database as one statement.
  EXPECT_EQ(db->query("SELECT end FROM ranges"), (std::vector<Versions>{{"0"}}));
}

// A TEST_P runs only once its suite is instantiated, so a new Runner test needs no registration of
// its own.
KELVORAN_ON_EVERY_DATABASE(Runner);

// Checks made before any database is reached.
TEST(RunnerWithoutDatabase, NeedsADatabaseNameAndAUser) {
  TempDir dir;
  const std::string message =
      error("Either Database Name or Username is not mentioned, or both are missed to mention.");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  };
  // The first three cases lack a database name or a user. SQLite needs only the name of its file.
  // The last case names a version, but with no files at all the answer is the plain notice and
  // exit code 0, not an error about a wrong version.
  for (const Case& c : std::vector<Case>{
           {{"-u=app", "up"}, 1, message},
           {{"-d=shop", "down"}, 1, message},
           {{"-dbType=postgres", "-d=shop", "redo"}, 1, message},
           {{"-dbType=sqlite3", "-d=demo.db", "up"},
            0,
            kReading + "No migration files present.\n" + kDone},
           {{"-dbType=sqlite3", "-d=demo.db", "up", kV1},
            0,
            kReading + "No migration files present.\n" + kDone},
       }) {
    RunResult r = runKelvoran(c.args, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

// The type and the name are read from the configuration file before the check for a user is made.
// Otherwise this run would end with the error of the test above.
TEST(RunnerWithoutDatabase, SqliteFromTheConfigurationFileNeedsNoUser) {
  TempDir dir;
  dir.write("kelvoran.conf.json", R"({"DbType": "sqlite3", "DbName": "demo.db"})");
  RunResult r = runKelvoran({"up"}, {.cwd = dir.str()});
  EXPECT_EQ(r.out, kReading + "No migration files present.\n" + kDone);
}

// SQL, file names and database messages from a migration file reach a terminal escaped, so a
// file cannot erase the echoed line or set the window title; a pipe gets them byte for byte.
TEST(RunnerOnATerminal, ControlCharactersFromFilesAreShownEscaped) {
  TempDir dir;
  // These are the real control bytes: one sequence that clears the line and one that sets the
  // window title. The migration file writes the same bytes as JSON escapes.
  const std::string hidden = "\x1b[2K\x1b]0;pwned\x07";
  dir.write(kV1 + ".json.klvrn",
            R"({"id": ")" + kV1 +
                R"(", "up": {"sql": "CREATE TABLE t1 (x INT) /* \u001b[2K\u001b]0;pwned\u0007 */"},
              "down": {"sql": "DROP TABLE t1"}})");
  // This statement is meant to fail, so that control characters also pass through the error
  // message and not only through the echo.
  dir.write(kV2 + ".json.klvrn",
            R"({"id": ")" + kV2 + R"(", "up": {"sql": "CREATE TABLE \u001b[2Kbroken"}})");
  const std::vector<std::string> args = {"-dbType=sqlite3", "-d=app.db", "up"};
  ASSERT_EQ(runKelvoran({"-dbType=sqlite3", "-d=app.db", "create"}, {.cwd = dir.str()}).exitCode,
            0);

  // With its output in a pipe the binary must not change the text. Both the echo and the failed
  // statement are looked for with their raw bytes.
  RunResult piped = runKelvoran(args, {.cwd = dir.str()});
  EXPECT_EQ(piped.exitCode, 1);
  EXPECT_NE(piped.out.find("(x INT) /* " + hidden + " */"), std::string::npos) << piped.out;
  EXPECT_NE(piped.err.find("CREATE TABLE \x1b[2Kbroken"), std::string::npos) << piped.err;

  // The first run applied kV1. It has to be reverted, or the second run would skip it and echo
  // nothing of its SQL.
  ASSERT_EQ(runKelvoran({"-dbType=sqlite3", "-d=app.db", "down"}, {.cwd = dir.str()}).exitCode, 0);
  const std::string seen = runKelvoranOnTerminal(args, dir.str());
  EXPECT_NE(seen.find("(x INT) /* \\x1b[2K\\x1b]0;pwned\\x07 */"), std::string::npos) << seen;
  EXPECT_NE(seen.find("failed statement: CREATE TABLE \\x1b[2Kbroken"), std::string::npos) << seen;
  // Finding the escaped text is not enough: the raw sequences must be absent from everything the
  // terminal received.
  EXPECT_EQ(seen.find("\x1b]0;"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\x1b[2K"), std::string::npos) << seen;
  // The status lines keep their colours.
  EXPECT_NE(seen.find("\x1b[97m[\x1b[33mRUNNING"), std::string::npos) << seen;
}

// A migration file holding a key twice is unusable: nothing of it is sent. A key that is none
// of the fields is named when the file is loaded, and the file runs.
TEST(RunnerWithoutDatabase, DocumentKeysGivenTwiceOrUnknown) {
  TempDir dir;
  // "sqll" stands beside a valid "sql", so the up half is not empty. The stray key is then only
  // reported, and the migration runs.
  dir.write(kV1 + ".json.klvrn", "{\"id\": \"" + kV1 +
                                     "\", \"up\": {\"sql\": \"CREATE TABLE t1 (x INT)\", "
                                     "\"sqll\": \"x\"}}");
  const std::vector<std::string> args = {"-dbType=sqlite3", "-d=app.db", "up"};
  ASSERT_EQ(runKelvoran({"-dbType=sqlite3", "-d=app.db", "create"}, {.cwd = dir.str()}).exitCode,
            0);
  RunResult known = runKelvoran(args, {.cwd = dir.str()});
  EXPECT_EQ(known.exitCode, 0) << known.err;
  // The notice comes directly after the reading line and so before the first migration starts.
  EXPECT_TRUE(
      known.out.starts_with(kReading + info("./" + kV1 +
                                            ".json.klvrn: the key \"up.sqll\" is none of "
                                            "the fields and is ignored; did you mean \"sql\"?")))
      << known.out;

  // "up" and "UP" are different keys to JSON itself, but they match the same field here. Taking
  // either one would mean a guess between creating t2 and dropping t1.
  dir.write(kV2 + ".json.klvrn", "{\"id\": \"" + kV2 +
                                     "\", \"up\": {\"sql\": \"CREATE TABLE t2 (x INT)\"}, "
                                     "\"UP\": {\"sql\": \"DROP TABLE t1\"}}");
  RunResult twice = runKelvoran(args, {.cwd = dir.str()});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_NE(twice.out.find(error("cannot use migration file \"./" + kV2 +
                                 ".json.klvrn\": the key \"up\" and \"UP\" is given twice in one "
                                 "object (keys are matched ignoring letter case)")),
            std::string::npos)
      << twice.out;
  // The statement of the second key was not even echoed, so the file was refused before any of it
  // ran.
  EXPECT_EQ(twice.out.find("DROP TABLE"), std::string::npos);
}

}  // namespace
}  // namespace kelvoran::test
