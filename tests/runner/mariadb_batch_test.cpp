// On MariaDB a migration's statements go to the server as one text: through the real binary,
// a failing statement among them is named as when they went one at a time, and its history row
// is not recorded.
#include <gtest/gtest.h>

#include <chrono>

#include "support/expected_output.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

const std::string kV1 = "20240101000001";
const std::string kV2 = "20240101000002";
const std::string kV3 = "20240101000003";

using Rows = std::vector<std::vector<std::string>>;

const std::string kCreateB =
    R"j("createTable": [{"tableName": "b", "columns": [{"fieldname": "x", "datatype": "int"}]}])j";

struct FailingMigration {
  const char* name;
  std::string up;      // the JSON half of the second migration
  std::string echoed;  // what it echoes, in order
  std::string failedStatement;
  std::string logged;  // a logger line before the failure, "" for none
};

const FailingMigration kFailing[] = {
    {"the second statement of its SQL",
     R"j({"sql": "CREATE TABLE b (x INT);\nINSERT INTO missing VALUES (1);\nCREATE TABLE c (y INT)"})j",
     "MySQL---CREATE TABLE b (x INT);\nINSERT INTO missing VALUES (1);\nCREATE TABLE c (y INT)\n",
     "INSERT INTO missing VALUES (1)", ""},
    {"its SQL after a generated statement",
     "{" + kCreateB + R"j(, "sql": "INSERT INTO b VALUES (1);\nINSERT INTO missing VALUES (1)"})j",
     "MySQL---CREATE TABLE b (x INTEGER)\n"
     "MySQL---INSERT INTO b VALUES (1);\nINSERT INTO missing VALUES (1)\n",
     "INSERT INTO missing VALUES (1)", ""},
    // b is there before it runs.
    {"a generated statement", "{" + kCreateB + R"j(, "sql": "CREATE TABLE c (y INT)"})j",
     "MySQL---CREATE TABLE b (x INTEGER)\n", "CREATE TABLE b (x INTEGER)", ""},
    // The history row itself, after the SQL took its table away; named with the database the
    // run found it in ("DB" below).
    {"the history row", R"j({"sql": "CREATE TABLE b (x INT);\nDROP TABLE schema_migrations"})j",
     "MySQL---CREATE TABLE b (x INT);\nDROP TABLE schema_migrations\n",
     "INSERT INTO `DB`.schema_migrations(version) VALUES (?)",
     "not able to add version to the existing migration table"},
};

TEST(MariaDBBatch, AFailingStatementOfAMigrationIsNamedAndItsHistoryIsNotRecorded) {
  const std::string partly =
      " failed; MySQL/MariaDB commits each schema change at once, so it may be partly applied: "
      "what the statements before the failing one did stays, and the history is unchanged.";
  for (const FailingMigration& c : kFailing) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    KELVORAN_DATABASE_OR_SKIP(db, DbKind::MariaDB, dir.str());
    const auto run = [&](const std::vector<std::string>& words) {
      return runOnDatabase(*db, dir.str(), words);
    };
    const auto write = [&](const std::string& version, const std::string& up) {
      dir.write(version + ".json.klvrn",
                R"({"id": ")" + version + R"(", "up": )" + up + R"(, "down": {}})");
    };
    write(kV1, R"j({"sql": "CREATE TABLE a (x INT)"})j");
    write(kV2, c.up);
    write(kV3, R"j({"sql": "CREATE TABLE d (x INT)"})j");
    ASSERT_EQ(run({"create"}).exitCode, 0);
    if (c.failedStatement == "CREATE TABLE b (x INTEGER)") db->query("CREATE TABLE b (x INT)");

    RunResult r = run({"up"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("Executing ID :  " + kV2 + "\n" + c.echoed)) << r.out;
    const std::string subject = "./" + kV2 + ".json.klvrn";
    EXPECT_TRUE(contains(r.err, error(subject + partly))) << r.err;
    std::string failed = c.failedStatement;
    if (const std::size_t at = failed.find("`DB`"); at != std::string::npos)
      failed.replace(at + 1, 2, db->address().name);
    EXPECT_TRUE(contains(r.err, " failed statement: " + failed + "\n")) << r.err;
    if (!c.logged.empty()) {
      EXPECT_TRUE(contains(r.err, " " + c.logged + "\n")) << r.err;
    }
    // What ran before the failure stays; nothing after it ran.
    EXPECT_EQ(db->query("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                        "DATABASE() AND table_name IN ('b', 'c', 'd')"),
              (Rows{{"b"}}));
    if (c.logged.empty()) {
      EXPECT_EQ(db->versions(), std::vector<std::string>{kV1});
      EXPECT_EQ(db->query("SELECT version FROM schema_migrations_checksums"), (Rows{{kV1}}));
    }
  }
}

// Schema changes commit at once, so a checksum row that cannot be written leaves the version
// row before it in place: the report must not say the history is unchanged.
TEST(MariaDBBatch, AFailingChecksumRowLeavesTheVersionRowAndSaysSo) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, DbKind::MariaDB, dir.str());
  const auto run = [&](const std::vector<std::string>& words) {
    return runOnDatabase(*db, dir.str(), words);
  };
  dir.write(kV1 + ".json.klvrn",
            R"({"id": ")" + kV1 + R"j(", "up": {"sql": "CREATE TABLE a (x INT)"}, "down": {}})j");
  ASSERT_EQ(run({"create"}).exitCode, 0);
  // Readable like the table, but nothing can be inserted into it.
  db->query("DROP TABLE schema_migrations_checksums");
  db->query(
      "CREATE VIEW schema_migrations_checksums AS SELECT '1' AS version, 'x' AS checksum, "
      "CURRENT_TIMESTAMP AS applied_at");

  RunResult r = run({"up"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, " not able to record the checksum in schema_migrations_checksums\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err,
                       "what the statements before the failing one did stays, its version row in "
                       "the history among them, but not its checksum row."))
      << r.err;
  EXPECT_EQ(db->versions(), std::vector<std::string>{kV1});
}

// LOAD DATA LOCAL INFILE after another statement of the same text left the connection out of
// step ("Commands out of sync") and the run waiting for ever; now it is refused before anything
// of the migration is sent.
TEST(MariaDBBatch, ALoadOfAClientFileIsRefusedBeforeAnythingIsSent) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, DbKind::MariaDB, dir.str());
  dir.write("rows.txt", "1\n2\n");
  dir.write(kV1 + ".json.klvrn",
            R"({"id": ")" + kV1 + R"j(", "up": {"sql": "CREATE TABLE a (x INT)"}, "down": {}})j");
  dir.write(kV2 + ".json.klvrn", R"({"id": ")" + kV2 +
                                     R"j(", "up": {"sql": "INSERT INTO a VALUES (0); LOAD DATA )j"
                                     R"j(LOCAL INFILE 'rows.txt' INTO TABLE a"}, "down": {}})j");
  ASSERT_EQ(runOnDatabase(*db, dir.str(), {"create"}).exitCode, 0);
  const auto begun = std::chrono::steady_clock::now();
  RunResult r = runOnDatabase(*db, dir.str(), {"up"});
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "the SQL of migration " + kV2 +
                                  " loads a file from the client (LOAD ... LOCAL INFILE)"))
      << r.err;
  EXPECT_EQ(db->versions(), std::vector<std::string>{kV1});
  EXPECT_EQ(db->query("SELECT count(*) FROM a"), (Rows{{"0"}}));
}

}  // namespace
}  // namespace kelvoran::test
