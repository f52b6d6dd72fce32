// dump through the real binary: a history that makes every kind of object the database has is
// dumped, the dump loaded through the database's own client into an empty database, and the
// client's own dumps of the two compared; the same schema gives the same bytes. The schema file
// follows up, down and mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/migration_file.h"
#include "support/process.h"
#include "support/schema_clients.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

class Dump : public ::testing::TestWithParam<DbKind> {
 protected:
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    return runOnDatabase(db, dir.str(), words);
  }
  TempDir dir;
};

TEST_P(Dump, EveryKindOfObjectReloadsThroughTheClientToTheSameSchema) {
  KELVORAN_DATABASE_OR_SKIP(live, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(fresh, GetParam(), dir.str());
  const std::vector<std::string> steps = schemaWithEveryKind(GetParam());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    writeSqlMigration(dir, "2024010100000" + std::to_string(i + 1), steps[i], "SELECT 1;");
  }
  ASSERT_EQ(run(*live, {"create"}).exitCode, 0);
  RunResult up = run(*live, {"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;

  RunResult first = run(*live, {"dump", "-history"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(run(*live, {"dump", "-history"}).out, first.out) << "the same schema, other bytes";
  EXPECT_EQ(first.out.find("Completed"), std::string::npos) << "standard output is the SQL alone";
  const std::string file = dir.write("schema.sql", first.out);
  RunResult loaded = loadWithClient(*fresh, file);
  ASSERT_EQ(loaded.exitCode, 0) << loaded.out << loaded.err << first.out;
  EXPECT_EQ(clientDump(*fresh), clientDump(*live));
  // And kelvoran reads the reloaded database as the same schema, at the same version.
  RunResult again = run(*fresh, {"dump", "-history"});
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(fresh->versions(), live->versions());
}

TEST_P(Dump, TheSchemaFileFollowsUpDownAndMark) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeSqlMigration(dir, "20240101000001", "CREATE TABLE users (id INTEGER PRIMARY KEY);",
                    "DROP TABLE users;");
  writeSqlMigration(dir, "20240101000002", "CREATE TABLE items (id INTEGER PRIMARY KEY);",
                    "DROP TABLE items;");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  const std::filesystem::path schemaFile = dir.path() / "schema.sql";
  auto schemaNow = [&] { return run(*db, {"dump", "-history"}).out; };

  RunResult up = run(*db, {"-schemaFile=schema.sql", "up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_EQ(readFile(schemaFile), schemaNow());
  EXPECT_NE(readFile(schemaFile).find("items"), std::string::npos);

  RunResult down = run(*db, {"-schemaFile=schema.sql", "down"});
  ASSERT_EQ(down.exitCode, 0) << down.out << down.err;
  EXPECT_EQ(readFile(schemaFile), schemaNow());
  EXPECT_EQ(readFile(schemaFile).find("items"), std::string::npos);

  for (const char* state : {"pending", "applied"}) {
    RunResult mark = run(*db, {"-schemaFile=schema.sql", "mark", state, "20240101000001"});
    ASSERT_EQ(mark.exitCode, 0) << mark.out << mark.err;
    EXPECT_EQ(readFile(schemaFile).find("('20240101000001')") == std::string::npos,
              std::string(state) == "pending");
  }

  // A file that cannot be written fails the run after its outcome is printed.
  RunResult unwritable = run(*db, {"-schemaFile=no/such/dir/schema.sql", "up"});
  EXPECT_EQ(unwritable.exitCode, 1) << unwritable.out << unwritable.err;
  EXPECT_NE(unwritable.out.find("Migrated UP"), std::string::npos) << unwritable.out;
  EXPECT_NE((unwritable.out + unwritable.err).find("no/such/dir/schema.sql"), std::string::npos)
      << unwritable.out << unwritable.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{"20240101000001", "20240101000002"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, Dump,
                         ::testing::Values(DbKind::SQLite, DbKind::Postgres, DbKind::MariaDB));

}  // namespace
}  // namespace kelvoran::test
