// mark through the real binary, against every database: versions recorded or removed without
// running anything, every word checked before the first change.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// The versions ascend, so a bound of kV2 takes in kV1 and kV2 but leaves kV3 out.
const std::string kV1 = "20240101000001";
const std::string kV2 = "20240101000002";
const std::string kV3 = "20240101000003";

// SetUp leaves three valid migration files in the temporary directory, and run() starts the binary
// there. Each test opens its own database and creates the history table before it marks anything.
class Mark : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    // Each version also names its table, so kV1 would create t20240101000001. tables() looks for
    // the same names.
    for (const std::string& v : {kV1, kV2, kV3}) {
      // Running one would create its table: mark must leave every table alone.
      dir.write(v + ".json.klvrn", R"j({"id": ")j" + v + R"j(", "up": {"sql": "CREATE TABLE t)j" +
                                       v + R"j( (id INT)"}, "down": {"sql": "DROP TABLE t)j" + v +
                                       R"j("}})j");
    }
  }
  // The connection options come before the command's words. NO_COLOR keeps escape codes out of the
  // output, so the tests can search for plain text such as "[SUCCESS] ".
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    std::vector<std::string> args = db.options();
    args.insert(args.end(), words.begin(), words.end());
    return runKelvoran(args,
                       {.cwd = dir.str(), .input = db.passwordInput(), .env = {{"NO_COLOR", "1"}}});
  }
  // Counts the tables the up halves would have made by querying each one: a query that throws
  // counts as a missing table. This needs no catalogue query, which would differ between
  // databases.
  static std::size_t tables(const TestDatabase& db) {
    int found = 0;
    for (const std::string& v : {kV1, kV2, kV3}) {
      try {
        db.query("SELECT count(*) FROM t" + v);
        ++found;
      } catch (const std::exception&) {
      }
    }
    return static_cast<std::size_t>(found);
  }

  TempDir dir;
};

TEST_P(Mark, RecordsAndRemovesVersionsWithoutRunningThem) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  // The words are given newest first, and one is a file name rather than a version. The expected
  // output still has kV1 before kV2, so marking follows version order.
  RunResult applied = run(*db, {"mark", "applied", kV2, kV1 + ".json.klvrn"});
  EXPECT_EQ(applied.exitCode, 0) << applied.out << applied.err;
  EXPECT_NE(applied.out.find("[SUCCESS] " + kV1 +
                             " marked applied: recorded without running "
                             "it.\n[SUCCESS] " +
                             kV2 + " marked applied"),
            std::string::npos)
      << applied.out;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2}));

  // Marking a recorded version again is no error: it exits with 0 and prints an INFO line.
  RunResult again = run(*db, {"mark", "applied", kV2});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.out.find("[INFO] " + kV2 + " is already applied: unchanged."), std::string::npos)
      << again.out;

  // A version recorded without a file can be removed too: the leftover of a deleted file.
  // Or a row that is no version at all (another tool's, a hand edit), which down refuses.
  db->exec("INSERT INTO schema_migrations (version) VALUES ('20230101000000')");
  db->exec("INSERT INTO schema_migrations (version) VALUES ('abc')");
  // Neither extra word has a migration file; being recorded is enough for them to be accepted. In
  // the next test the same "abc" is refused, because no row has it there.
  RunResult pending = run(*db, {"mark", "pending", kV1, "20230101000000", "abc"});
  EXPECT_EQ(pending.exitCode, 0) << pending.out << pending.err;
  EXPECT_NE(pending.out.find("[SUCCESS] 20230101000000 marked pending: removed from the history "
                             "without reverting it."),
            std::string::npos)
      << pending.out;
  EXPECT_NE(pending.out.find("[SUCCESS] abc marked pending"), std::string::npos) << pending.out;
  EXPECT_EQ(db->versions(), std::vector<std::string>{kV2});

  // Baselining: every file up to the bound, whatever is recorded already.
  RunResult upTo = run(*db, {"mark", "applied", "-upTo", kV2});
  // The bound is inclusive. kV2 was still recorded and kV1 had been removed above, so only kV1 is
  // new here.
  EXPECT_EQ(upTo.exitCode, 0) << upTo.out << upTo.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2}));
  EXPECT_EQ(run(*db, {"mark", "applied", "-upTo=" + kV3}).exitCode, 0);
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2, kV3}));
  // All three versions are recorded by now, yet none of their tables exists: no up half was run.
  EXPECT_EQ(tables(*db), 0u);

  RunResult up = run(*db, {"up"});
  EXPECT_NE(up.out.find("Nothing to migrate"), std::string::npos) << up.out;
}

// Only kV1 is recorded at the start, and each case must leave exactly that.
TEST_P(Mark, UnknownVersionsAndBadWordsChangeNothing) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"mark", "applied", kV1}).exitCode, 0);
  // This file lies above the bound kV2 used below, yet -upTo still refuses because of it. Commands
  // that name other versions get past it to their own error.
  dir.write("20240101000004.json.klvrn", "{not json");

  // The exit code separates the two kinds of refusal: 1 for a version or file that cannot be used,
  // 2 for a command line that is not understood.
  struct Case {
    std::vector<std::string> words;
    int exitCode;
    std::string message;
  };
  // The first two cases put a usable version before the unknown one. Handling the words one by one
  // would record kV2, or remove kV1, before the error was found.
  const std::vector<Case> cases{
      {{"mark", "applied", kV2, "20249999999999"},
       1,
       "[ERROR] unknown version \"20249999999999\": no migration file has it. Nothing was "
       "changed."},
      {{"mark", "pending", kV1, "20249999999999"},
       1,
       "[ERROR] unknown version \"20249999999999\": neither recorded nor the version of a "
       "migration file. Nothing was changed."},
      {{"mark", "applied", "-upTo", "20240101000002"},
       1,
       "cannot use migration file \"./20240101000004.json.klvrn\""},
      {{"mark", "applied", "20240101000004"},
       1,
       "cannot use migration file \"./20240101000004.json.klvrn\""},
      {{"mark", "pending", "abc"},
       1,
       "[ERROR] unknown version \"abc\": neither recorded nor the version of a migration file."},
      {{"mark", "applied"}, 2, "[ERROR] mark needs what to record"},
      {{"mark", "done", kV2}, 2, "[ERROR] mark needs what to record"},
      {{"mark", "pending", "-upTo", kV2}, 2, "[ERROR] mark needs what to record"},
      {{"mark", "applied", "-upTo"}, 2, "[ERROR] mark needs what to record"},
  };
  for (const Case& c : cases) {
    RunResult r = run(*db, c.words);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.words.back() << r.out << r.err;
    // Both streams are joined, so a case need not say which of them carries its message.
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(db->versions(), std::vector<std::string>{kV1}) << c.words.back();
  }
}

KELVORAN_ON_EVERY_DATABASE(Mark);

}  // namespace
}  // namespace kelvoran::test
