// The library as a program embedding kelvoran meets it (include/kelvoran/kelvoran.hpp, linked
// from the shared library), on a real database.
#include <gtest/gtest.h>

#include "kelvoran/kelvoran.hpp"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// A migration that a dead run left unfinished outside a transaction comes back as the
// outcome's exit status and error, naming the version and the mark commands; mark through the
// library settles it and the next up goes on.
TEST(Library, AnUnfinishedMigrationIsTheOutcomeOfUpUntilMarkSettlesIt) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, DbKind::MariaDB, dir.str());
  const DatabaseAddress address = db->address();
  api::Run run;
  for (const auto& [field, value] : {std::pair<std::string, std::string>{"DbType", "mysql"},
                                     {"DbHostname", address.host},
                                     {"DbPort", address.port},
                                     {"DbUsername", address.user},
                                     {"DbPassword", address.password},
                                     {"DbName", address.name}})
    ASSERT_TRUE(run.set(field, value)) << run.lastError();
  const std::string v1 = "20240101000001", v2 = "20240101000002";
  for (const std::string& v : {v1, v2}) {
    const std::string document = R"({"id": ")" + v + R"(", "up": {"sql": "CREATE TABLE t)" + v +
                                 R"j( (x INT)"}, "down": {}})j";
    ASSERT_TRUE(run.addDocument(v + ".json.klvrn", document)) << run.lastError();
  }
  ASSERT_TRUE(run.create().ok());
  ASSERT_TRUE(run.up({v1}).ok());
  // As a run killed in v2 leaves it: marked begun, never recorded.
  db->exec("UPDATE schema_migrations_lock SET in_progress = '" + v2 +
           "', in_progress_direction = 'up', in_progress_owner = 'ci-7:4711', "
           "in_progress_since = '2027-01-02 21:40:01' WHERE id = 1");

  api::Outcome up = run.up();
  EXPECT_EQ(up.exitStatus, 1);
  EXPECT_NE(up.error.find("migration " + v2 +
                          " may be partly applied: a run (ci-7:4711) began applying it at "
                          "2027-01-02 21:40:01 UTC outside a transaction"),
            std::string::npos)
      << up.error;
  EXPECT_NE(up.error.find("kelvoran mark applied " + v2 + " or kelvoran mark pending " + v2),
            std::string::npos)
      << up.error;
  EXPECT_TRUE(up.migrations.empty());
  EXPECT_EQ(db->versions(), std::vector<std::string>{v1});

  EXPECT_TRUE(run.mark({"pending", v2}).ok());
  up = run.up();
  EXPECT_TRUE(up.ok()) << up.error;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{v1, v2}));
}

}  // namespace
}  // namespace kelvoran::test
