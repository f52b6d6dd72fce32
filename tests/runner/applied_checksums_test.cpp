// Checksums of applied migrations through the real binary: stored with the history row, an
// edit of meaning noticed by status, up and check, and a history older than checksums.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "migration/checksum.h"
#include "migration/json_codec.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Sorts before kV2, so `ORDER BY version` lists this one first and `down` reverts kV2 first.
const std::string kV1 = "20240101000001";
const std::string kV2 = "20240101000002";
using Rows = std::vector<std::vector<std::string>>;

// The column type is the only thing a caller can vary for a given version, so two calls with the
// same version and different types stand for an edit of meaning. With kV1 and "int" the up half
// creates t20240101000001 with one int column, and the down half drops that table.
Migration tableMigration(const std::string& version, const std::string& type) {
  Migration m;
  m.ID = version;
  m.Up.CreateTable.push_back({"t" + version, {{"id", type}}});
  m.Down.DropTable.push_back({"t" + version});
  return m;
}

class Checksums : public ::testing::TestWithParam<DbKind> {
 protected:
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    return runOnDatabase(db, dir.str(), words);
  }
  void write(const Migration& m) { dir.write(m.ID + ".json.klvrn", encodeJson(m)); }
  // Reads the table directly instead of asking the binary, so a test sees what was really stored.
  // The fixed order lets tests address rows by index.
  Rows stored(const TestDatabase& db) {
    return db.query("SELECT version, checksum FROM schema_migrations_checksums ORDER BY version");
  }
  // Gets the state from the JSON report of `status`, which must exit 0 even when a file has
  // changed. A version missing from the report gives "", which matches no expected state, so the
  // caller's comparison fails.
  std::string stateOf(const TestDatabase& db, const std::string& version) {
    RunResult r = run(db, {"status", "-format=json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json status = nlohmann::json::parse(r.out);
    for (const auto& row : status["migrations"]) {
      if (row["version"] == version) return row["state"];
    }
    return "";
  }

  // GoogleTest builds a new fixture for each test, so migration files written by one test are not
  // seen by another.
  TempDir dir;
};

TEST_P(Checksums, AnEditOfAnAppliedFileIsNamedByStatusUpAndCheck) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const Migration original = tableMigration(kV1, "int");
  write(original);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  // The expected value is computed here from the migration in memory, so it also shows that
  // writing the file and reading it back keeps the checksum.
  EXPECT_EQ(stored(*db), (Rows{{kV1, *migrationChecksum(original)}}));
  EXPECT_EQ(stateOf(*db, kV1), "applied");

  // The same meaning laid out differently is no edit, nor is a field written with its default.
  nlohmann::json relaid = nlohmann::json::parse(encodeJson(original));
  // dump() without arguments puts everything on one line with the keys sorted, so the text may
  // change while the values stay the same.
  dir.write(kV1 + ".json.klvrn", relaid.dump());
  EXPECT_EQ(stateOf(*db, kV1), "applied");
  RunResult r = run(*db, {"check"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  relaid["noTransaction"] = "false";
  dir.write(kV1 + ".json.klvrn", relaid.dump());
  EXPECT_EQ(stateOf(*db, kV1), "applied");
  r = run(*db, {"check"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // One applied file is edited and one new file is pending; only the edited one may appear in the
  // findings.
  write(tableMigration(kV1, "bigint"));
  write(tableMigration(kV2, "int"));
  EXPECT_EQ(stateOf(*db, kV1), "applied (changed since)");
  r = run(*db, {"check", "-format=json"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  const nlohmann::json& findings = report["findings"];
  // Must stop the test on failure, since findings[0] is read next and indexing a const array out
  // of range is undefined.
  ASSERT_EQ(findings.size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["rule"], "changed-since-applied");
  EXPECT_EQ(findings[0]["version"], kV1);

  // up says so and goes on with what is pending.
  r = run(*db, {"up"});
  // The same edit that makes `check` exit 1 is only a warning to `up`.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("WARNING: 1 applied migration file(s) changed since they were applied: ./" +
                       kV1 + ".json.klvrn"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2}));
  EXPECT_EQ(stored(*db).size(), 2u);

  // down takes the checksum with the history row.
  ASSERT_EQ(run(*db, {"down"}).exitCode, 0);
  // Only kV2 was reverted. The row of kV1 still holds the checksum of the int version, so the `up`
  // that warned about the bigint file did not re-stamp it.
  EXPECT_EQ(stored(*db), (Rows{{kV1, *migrationChecksum(original)}}));
}

TEST_P(Checksums, AHistoryOlderThanChecksumsGetsTheTableWithItsFirstRecord) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // The history is built by hand, with no checksum table beside it.
  db->exec("CREATE TABLE schema_migrations (version VARCHAR(15))");
  db->exec("INSERT INTO schema_migrations (version) VALUES ('" + kV1 + "')");
  db->exec("CREATE TABLE t" + kV1 + " (id BIGINT)");
  write(tableMigration(kV1, "int"));  // applied before checksums: never a finding
  write(tableMigration(kV2, "int"));

  EXPECT_EQ(stateOf(*db, kV1), "applied");
  RunResult r = run(*db, {"check"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  r = run(*db, {"plan", "up"});
  EXPECT_NE(r.out.find("    CREATE TABLE IF NOT EXISTS schema_migrations_checksums"),
            std::string::npos)
      << r.out;

  r = run(*db, {"up"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // `up` stores a checksum only for what it applied itself: kV1 gets no row, and so keeps the
  // plain "applied" state below.
  EXPECT_EQ(stored(*db), (Rows{{kV2, *migrationChecksum(tableMigration(kV2, "int"))}}));
  EXPECT_EQ(stateOf(*db, kV1), "applied");
  // The table exists by now, so a plan no longer includes the statement that creates it.
  r = run(*db, {"plan", "redo"});
  EXPECT_EQ(r.out.find("IF NOT EXISTS"), std::string::npos) << r.out;
}

TEST_P(Checksums, MarkRestampsRecordsAndRemovesChecksums) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  write(tableMigration(kV1, "int"));
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"up"}).exitCode, 0);
  const Migration edited = tableMigration(kV1, "bigint");
  write(edited);
  write(tableMigration(kV2, "int"));

  // A version that is not applied has nothing to re-stamp: nothing is stored.
  RunResult r = run(*db, {"mark", "checksum", kV1, kV2});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // kV1 is applied and comes first in the list, yet it is not re-stamped either: one unsuitable
  // version refuses the whole command.
  EXPECT_EQ(stateOf(*db, kV1), "applied (changed since)");
  r = run(*db, {"mark", "checksum", kV1});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The new checksum replaces the old one, leaving a single row for the version.
  EXPECT_EQ(stored(*db), (Rows{{kV1, *migrationChecksum(edited)}}));
  EXPECT_EQ(stateOf(*db, kV1), "applied");

  // mark applied records the file's checksum with its version; mark pending takes both away.
  ASSERT_EQ(run(*db, {"mark", "applied", kV2}).exitCode, 0);
  EXPECT_EQ(stored(*db).size(), 2u);
  EXPECT_EQ(stored(*db)[1],
            (std::vector<std::string>{kV2, *migrationChecksum(tableMigration(kV2, "int"))}));
  ASSERT_EQ(run(*db, {"mark", "pending", kV1}).exitCode, 0);
  EXPECT_EQ(stored(*db).size(), 1u);
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV2}));
}

// A TEST_P suite runs only once it is instantiated with parameters.
KELVORAN_ON_EVERY_DATABASE(Checksums);

}  // namespace
}  // namespace kelvoran::test
