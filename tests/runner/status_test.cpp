// status through the real binary, against every database.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/expected_output.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Runs the real binary's status command on a database and compares its table, JSON, error text and
// exit code with what is expected. The parameterized tests prepare two sides: migration files in
// the fixture's directory, and rows in schema_migrations made by up or by direct SQL. status then
// merges both into one listing by version. Most need create to run first, since status fails
// without the history table. The last two tests give no database and check errors that come before
// one is needed.
const std::string kV1 = "20240101000001";
const std::string kV2 = "20240101000002";
const std::string kV3 = "20240101000003";
const std::string kV9 = "20240101000009";

// Ends the output of a table run that exits with 0. Runs that exit with 1 or 3 lack it, which the
// tests check by searching for "Completed.".
const std::string kDone = "\x1b[97m[\x1b[32mDONE\x1b[97m] Completed.\x1b[0m\n";
// GoogleTest builds a new fixture for each test and each DbKind, so each starts with a directory
// of its own and no migration files in it.
class Status : public ::testing::TestWithParam<DbKind> {
 protected:
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    return runOnDatabase(db, dir.str(), words);
  }

  // A file named after `version` whose id is `id` (normally the same).
  void writeMigration(const std::string& version, const std::string& id = {}) {
    // The table is named after the file's version, not the id, so two files that share an id still
    // create different tables. writeMigration(kV9, kV1) gives file 20240101000009 the id
    // 20240101000001 and the table t20240101000009.
    dir.write(version + ".json.klvrn", R"j({"id": ")j" + (id.empty() ? version : id) +
                                           R"j(", "up": {"sql": "CREATE TABLE t)j" + version +
                                           R"j( (id INT)"}, "down": {"sql": "DROP TABLE t)j" +
                                           version + R"j("}})j");
  }

  TempDir dir;
};

TEST_P(Status, EmptyHistoryListsEveryFileAsPending) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"status"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With no rows the columns are only as wide as their headings. Below, the first column grows to
  // the 14 digits of a version and the second to the 7 letters of "pending", each followed by two
  // spaces.
  EXPECT_EQ(r.out, "VERSION  STATE  FILE\n" + kDone);

  // Written in descending order, so the ascending listing cannot come from the order in which the
  // files were made.
  writeMigration(kV2);
  writeMigration(kV1);
  r = run(*db, {"st"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "VERSION         STATE    FILE\n" + kV1 + "  pending  " + path(kV1) + "\n" +
                       kV2 + "  pending  " + path(kV2) + "\n" + kDone);
  // status only reads: the listed files are still not recorded.
  EXPECT_EQ(db->versions(), std::vector<std::string>{});
}

TEST_P(Status, AppliedOlderPendingAndRecordedWithoutFile) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeMigration(kV1);
  writeMigration(kV3);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  // Added after up, so it stays pending between two applied versions.
  writeMigration(kV2);
  // Recorded directly, with no file of that version, to get the "(no file)" row and its "-" in the
  // last column.
  db->exec("INSERT INTO schema_migrations (version) VALUES ('" + kV9 + "')");

  RunResult r = run(*db, {"status"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The version named is the highest one recorded, kV9, even though it has no file; kV3 is also
  // newer than kV2 but is not the one shown.
  const std::string older = "pending (older than applied " + kV9 + ")";
  EXPECT_EQ(r.out, "VERSION         STATE                                        FILE\n" + kV1 +
                       "  applied                                      " + path(kV1) + "\n" + kV2 +
                       "  " + older + "  " + path(kV2) + "\n" + kV3 +
                       "  applied                                      " + path(kV3) + "\n" + kV9 +
                       "  applied (no file)                            -\n" + kDone);
}

// History tables made before create added the primary key may hold a version twice; they
// keep working, and status says so.
TEST_P(Status, AHistoryTableWithoutAKeyKeepsWorkingAndDuplicatesAreNoted) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeMigration(kV1);
  writeMigration(kV2);
  // Made by hand in place of running create, so nothing stops a second row of the same version.
  db->exec("CREATE TABLE schema_migrations (version VARCHAR(15))");
  ASSERT_EQ(run(*db, {"up", kV1}).exitCode, 0);
  // With the row up recorded, these two inserts make the 3 rows the note counts. It still speaks
  // of 1 version, and the listing shows kV1 once.
  db->exec("INSERT INTO schema_migrations (version) VALUES ('" + kV1 + "')");
  db->exec("INSERT INTO schema_migrations (version) VALUES ('" + kV1 + "')");

  RunResult r = run(*db, {"status"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "VERSION         STATE    FILE\n" + kV1 + "  applied  " + path(kV1) + "\n" +
                       kV2 + "  pending  " + path(kV2) + "\n" +
                       "\x1b[97m[\x1b[0;36mINFO\x1b[97m] The history table records 1 version(s) "
                       "more than once: " +
                       kV1 +
                       " (3 rows). Remove the extra rows by hand; a history table made by create "
                       "has a primary key that prevents this.\x1b[0m\n" +
                       kDone);
  // Only kV2 runs. Had the duplicates made up take kV1 again, its CREATE TABLE would fail on the
  // table that already exists.
  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV1, kV1, kV2}));
}

TEST_P(Status, TheHistoryTableOfCreateHoldsEachVersionOnce) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  db->exec("INSERT INTO schema_migrations (version) VALUES ('" + kV1 + "')");
  EXPECT_THROW(db->exec("INSERT INTO schema_migrations (version) VALUES ('" + kV1 + "')"),
               std::runtime_error);
  // Checked apart from the duplicate because SQLite, unlike the servers, accepts NULL in an
  // ordinary table's primary key unless it is an INTEGER one or the column is NOT NULL.
  EXPECT_THROW(db->exec("INSERT INTO schema_migrations (version) VALUES (NULL)"),
               std::runtime_error);
}

// Files are listed by the version they hold, as up takes them; two files of one version fail
// the run, as up refuses them.
TEST_P(Status, FollowsTheChoicesOfUpWhenIdsAndNamesDisagree) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const std::string first = "20240101000000";
  // The first file by name holds the highest version, kV3, so its row comes last: the id decides
  // the order. The file named after kV9 holds kV1 and collides with the file named after kV1.
  writeMigration(first, kV3);
  writeMigration(kV1);
  writeMigration(kV9, kV1);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"status"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Both files of the shared version are marked, while the error names the later file and points
  // to the earlier one.
  EXPECT_EQ(r.out,
            "VERSION         STATE              FILE\n" + kV1 + "  duplicate version  " +
                path(kV1) + "\n" + kV1 + "  duplicate version  " + path(kV9) + "\n" + kV3 +
                "  pending            " + path(first) + "\n" +
                error(path(kV9) + ": version " + kV1 + " is also the version of " + path(kV1)));
}

TEST_P(Status, UnusableFilesAreListedAndFailTheRun) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeMigration(kV1);
  // The JSON ends inside a string, so no id can be read and the version column shows "-".
  dir.write(kV2 + ".json.klvrn", R"({"id": ")");
  // The JSON escape decodes to a real ESC byte, which begins a terminal color code.
  dir.write(kV3 + ".json.klvrn", "{\"id\": \"12\\u001b[31m\", \"up\": {}, \"down\": {}}");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"status"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string header = "VERSION         STATE       FILE\n";
  // The decoder's own message follows "cannot decode: " and is not fixed here, so the output is
  // compared from its start and from its end.
  ASSERT_TRUE(r.out.starts_with(
      header + kV1 + "  pending     " + path(kV1) + "\n" + "-               unreadable  " +
      path(kV2) + "\n" + "-               invalid id  " + path(kV3) + "\n" +
      "\x1b[97m[\x1b[31mERROR\x1b[97m] " + path(kV2) + ": cannot decode: "))
      << r.out;
  // The id is shown escaped: bytes from a file never reach the terminal as control codes.
  EXPECT_TRUE(r.out.ends_with(
      error(path(kV3) + ": id \"12\\x1b[31m\" is not a version (1 to 15 digits, not zero)")))
      << r.out;
  EXPECT_EQ(r.out.find("Completed."), std::string::npos);
}

// status calls a file unusable exactly when up refuses it.
TEST_P(Status, AFileUpRefusesIsUnusableInStatusToo) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  dir.write(kV1 + ".json.klvrn",
            R"({"id": ")" + kV1 + R"(", "noTransaction": "maybe", "up": {}, "down": {}})");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // One string serves both checks below, so status and up must give the same reason word for word.
  const std::string reason = "noTransaction \"maybe\" is neither \"true\" nor \"false\"";

  RunResult status = run(*db, {"status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_EQ(status.out, "VERSION  STATE                  FILE\n-        invalid noTransaction  " +
                            path(kV1) + "\n" + error(path(kV1) + ": " + reason))
      << status.out;

  RunResult up = run(*db, {"up"});
  EXPECT_EQ(up.exitCode, 1);
  EXPECT_TRUE(up.out.ends_with(error("cannot use migration file \"" + path(kV1) + "\": " + reason)))
      << up.out;
  // up refused the file before recording anything.
  EXPECT_EQ(db->versions(), std::vector<std::string>{});
}

TEST_P(Status, MissingHistoryTableFailsTheRun) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeMigration(kV1);

  RunResult r = run(*db, {"status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("schema_migrations table doesn't exists\n"), std::string::npos) << r.err;
}

// -exitCode: 0 only when nothing is pending or unusable, whatever else the history holds.
TEST_P(Status, ExitCodeSaysWhetherTheDatabaseIsUpToDate) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // Runs status twice on the same state: first is the exit code with -exitCode, second the one
  // without it. Pending files give (3, 0), since a plain status does not count them as a failure.
  const auto exitCodes = [&] {
    return std::pair{run(*db, {"status", "-exitCode"}).exitCode, run(*db, {"st"}).exitCode};
  };
  EXPECT_EQ(exitCodes(), std::pair(0, 0)) << "no files";

  writeMigration(kV1);
  writeMigration(kV2);
  EXPECT_EQ(exitCodes(), std::pair(3, 0)) << "pending";
  RunResult pending = run(*db, {"status", "--exitCode"});
  EXPECT_EQ(pending.out.find("Completed."), std::string::npos) << pending.out;

  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  EXPECT_EQ(exitCodes(), std::pair(0, 0)) << "applied";
  RunResult upToDate = run(*db, {"status", "-exitCode"});
  EXPECT_TRUE(upToDate.out.ends_with(kDone)) << upToDate.out;
  EXPECT_EQ(run(*db, {"status", "-exitCode=false"}).exitCode, 0);

  db->exec("INSERT INTO schema_migrations (version) VALUES ('" + kV9 + "')");
  EXPECT_EQ(exitCodes(), std::pair(0, 0)) << "applied (no file) is not pending";

  // An unusable file fails even a plain status with 1; with -exitCode the 3 takes precedence.
  dir.write("20240101000005.json.klvrn", "{");
  EXPECT_EQ(exitCodes(), std::pair(3, 1)) << "unusable";
}

TEST_P(Status, JsonFormatForScripts) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeMigration(kV1);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  writeMigration(kV2);
  dir.write(kV3 + ".json.klvrn", "{\"id\": \"x\\u001b\"}");
  db->exec("INSERT INTO schema_migrations (version) VALUES ('" + kV9 + "')");

  RunResult r = run(*db, {"status", "-format=json"});
  EXPECT_EQ(r.exitCode, 1);  // an unusable file fails the run, as in the table
  // The ESC byte must appear neither raw nor through a colored log line.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Completed."), std::string::npos) << r.out;
  // parse throws on anything before or after the document, so this also proves that log lines stay
  // out of standard output.
  const nlohmann::json object = nlohmann::json::parse(r.out);
  // nlohmann::json takes a brace list as an object when every element is a pair starting with a
  // string, and otherwise as an array, hence the depth of braces. "applied" is 2 because kV9
  // counts without a file; an absent version or file is null, not "-".
  const nlohmann::json expected = {
      {"migrations",
       {{{"version", kV1}, {"state", "applied"}, {"file", path(kV1)}},
        {{"version", kV2},
         {"state", "pending (older than applied " + kV9 + ")"},
         {"file", path(kV2)}},
        {{"version", nullptr},
         {"state", "invalid id"},
         {"file", path(kV3)},
         {"error", "id \"x\\x1b\" is not a version (1 to 15 digits, not zero)"}},
        {{"version", kV9}, {"state", "applied (no file)"}, {"file", nullptr}}}},
      {"pending", 1},
      {"applied", 2},
      {"unusable", 1}};
  EXPECT_EQ(object, expected) << r.out;
  // The reason is also logged, for the person reading the job's log.
  EXPECT_NE(r.err.find(path(kV3) + ": id "), std::string::npos) << r.err;

  // Also covers the option's value given as a separate word. The exit code changes from 1 to 3,
  // the document does not.
  RunResult both = run(*db, {"st", "-exitCode", "-format", "json"});
  EXPECT_EQ(both.exitCode, 3);
  EXPECT_EQ(nlohmann::json::parse(both.out), expected);

  // The unusable file alone would keep the exit code at 3. kV2 is then applied by name, although
  // the newer kV9 is already recorded.
  std::filesystem::remove(dir.path() / (kV3 + ".json.klvrn"));
  ASSERT_EQ(run(*db, {"up", kV2}).exitCode, 0);
  RunResult clean = run(*db, {"status", "-format=json", "-exitCode"});
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(nlohmann::json::parse(clean.out)["pending"], 0);
}

KELVORAN_ON_EVERY_DATABASE(Status);

TEST(StatusWithoutDatabase, OwnOptionErrorsAreUsageErrors) {
  TempDir dir;
  // The same text follows an error on standard error and answers -help on standard output.
  const std::string listing =
      "Usage of status:\n"
      "  -exitCode=false: exit with status 3 when a migration is pending or unusable\n"
      "  -format=\"table\": output format: table or json\n";
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"status", "-format=yaml"}, "invalid -format value \"yaml\": use table or json\n"},
      {{"st", "-exitcode"}, "flag provided but not defined: -exitcode\n"},
      {{"status", "-format"}, "flag needs an argument: -format\n"},
  };
  for (const Case& c : cases) {
    // No database name or user is given, yet the result is the usage error with status 2, so the
    // options of status are checked before the connection settings.
    RunResult r = runKelvoran(c.words, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + listing);
  }
  RunResult help = runKelvoran({"status", "-help"}, {.cwd = dir.str()});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, listing);
}

TEST(StatusWithoutDatabase, NeedsADatabaseNameAndAUser) {
  TempDir dir;
  // Each run gives one of the two settings and lacks the other; both get the same message, on
  // standard output and with status 1 rather than 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-u=app", "status"}, std::vector<std::string>{"-d=shop", "st"}}) {
    RunResult r = runKelvoran(args, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.out,
        error("Either Database Name or Username is not mentioned, or both are missed to mention."));
  }
}

}  // namespace
}  // namespace kelvoran::test
