// The main path through the real binary on a history as teams write it (scripts/messy-history):
// typed operations mixed with raw SQL of every kind the database has, seed data, rebuilds,
// migrations outside a transaction, comments, odd spacing, unicode, empty migrations kept for
// their version. On a clean history every proof must pass and say nothing: up, check, verify,
// drift, the dump reloaded by the database's own client, and down to nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "support/process.h"
#include "support/schema_clients.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Long enough for every kind of migration the generator writes (a module is about 23), an
// empty one included, and short enough for the suite: bench/run --history runs 400 and more.
constexpr int kMigrations = 120;

// A team's database on MariaDB holds unicode: the server's default here is latin1.
void useUnicode(const TestDatabase& db) {
  if (db.kind() == DbKind::MariaDB) {
    db.exec("ALTER DATABASE `" + db.address().name +
            "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  }
}

// The verdict lines of verify that are neither "ok" nor "no schema change".
std::vector<std::string> badVerdicts(const std::string& out) {
  std::vector<std::string> bad;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(".klvrn: ");
    if (at == std::string::npos) continue;
    const std::string verdict = line.substr(at + 8);
    if (verdict != "ok" && verdict != "no schema change") bad.push_back(line);
  }
  return bad;
}

class MessyHistory : public testing::TestWithParam<DbKind> {
 protected:
  RunResult run(const TestDatabase& db, std::vector<std::string> words) {
    words.insert(words.begin(),
                 {"-migDir=" + dir.str() + "/mig", "-migOutput=" + format(), "-color=never"});
    return runOnDatabase(db, dir.str(), words);
  }
  // Both formats are read: MariaDB's history is written in XML.
  std::string format() const { return GetParam() == DbKind::MariaDB ? "xml" : "json"; }
  TempDir dir;
};

TEST_P(MessyHistory, EveryProofPassesAndDownLeavesOnlyTheHistory) {
  KELVORAN_DATABASE_OR_SKIP(live, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(reloaded, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(empty, GetParam(), dir.str());
  for (const TestDatabase* db : {live.get(), reloaded.get(), empty.get()}) useUnicode(*db);
  RunResult made = runProgram(
      "/usr/bin/python3",
      {KELVORAN_SOURCE_DIR "/scripts/messy-history", "--db", dbKindName(GetParam()), "--count",
       std::to_string(kMigrations), "--out", dir.str() + "/mig", "--format", format()});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  ASSERT_EQ(run(*live, {"create"}).exitCode, 0);
  RunResult up = run(*live, {"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_EQ(live->versions().size(), static_cast<std::size_t>(kMigrations));

  // Warnings name real risks (a dropped column, an index built under a lock); no error.
  RunResult check = run(*live, {"check"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(" checked: 0 errors, "), std::string::npos) << check.out;

  RunResult verify = run(*live, {"-all", "verify"});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  EXPECT_EQ(badVerdicts(verify.out), std::vector<std::string>{}) << verify.out;
  EXPECT_NE(verify.out.find("0 with differences, 0 irreversible, 0 failed."), std::string::npos)
      << verify.out;

  RunResult drift = run(*live, {"drift"});
  EXPECT_EQ(drift.exitCode, 0) << drift.out << drift.err;
  EXPECT_NE(drift.out.find("No drift: the live schema is the one its history makes."),
            std::string::npos)
      << drift.out;

  RunResult dump = run(*live, {"dump", "-history"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  const std::string file = dir.write("dump.sql", dump.out);
  RunResult loaded = loadWithClient(*reloaded, file);
  ASSERT_EQ(loaded.exitCode, 0) << loaded.out << loaded.err;
  EXPECT_EQ(clientDump(*reloaded), clientDump(*live));

  RunResult down = run(*live, {"down", std::to_string(kMigrations)});
  ASSERT_EQ(down.exitCode, 0) << down.out << down.err;
  EXPECT_EQ(live->versions(), std::vector<std::string>{});
  ASSERT_EQ(run(*empty, {"create"}).exitCode, 0);
  // SQLite keeps the table that counts AUTOINCREMENT keys once one was made: it cannot be dropped.
  std::string left = clientDump(*live);
  if (const std::size_t at = left.find("CREATE TABLE sqlite_sequence(name,seq);\n");
      at != std::string::npos && GetParam() == DbKind::SQLite) {
    left.erase(at, std::string("CREATE TABLE sqlite_sequence(name,seq);\n").size());
  }
  EXPECT_EQ(left, clientDump(*empty));
}

KELVORAN_ON_EVERY_DATABASE(MessyHistory);

}  // namespace
}  // namespace kelvoran::test
