// What each tool's history rows mean: applied versions, and the histories that are refused.
#include "runner/source_history.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

// Only sourceVersion is filled in; the other fields keep their defaults. The order of the names
// counts, because each migration is paired with the kelvoran version at the same index.
std::vector<SourceMigration> named(const std::vector<std::string>& names) {
  std::vector<SourceMigration> migrations;
  for (const std::string& name : names) {
    SourceMigration m;
    m.sourceVersion = name;
    migrations.push_back(std::move(m));
  }
  return migrations;
}

TEST(SourceHistory, RowsGiveTheAppliedVersions) {
  struct Case {
    const char* what;
    SourceFormat format;
    std::vector<std::string> names;  // the migrations' source versions
    // What a cell means depends on the format: the second one is the dirty flag for
    // golang-migrate, the applied flag for goose and the kind of row for Flyway, whose third cell
    // tells success.
    std::vector<Row> rows;
    std::vector<std::string> applied;  // kelvoran versions: 1, 2, 3...
  } cases[] = {
      {"dbmate rows",
       SourceFormat::Dbmate,
       {"20240101", "20240102", "20240103"},
       {{"20240102"}, {"20240101"}},
       {"1", "2"}},
      {"golang-migrate's one row covers what is before it",
       SourceFormat::GolangMigrate,
       {"1", "2", "3"},
       {{"2", "f"}},
       {"1", "2"}},
      {"golang-migrate without a row", SourceFormat::GolangMigrate, {"1"}, {}, {}},
      {"goose: the newest row of a version counts; row 0 is goose's own",
       SourceFormat::Goose,
       {"1", "2", "3"},
       {{"0", "t"}, {"1", "t"}, {"2", "t"}, {"3", "t"}, {"3", "f"}},
       {"1", "2"}},
      {"flyway baseline, then a migration and an undo",
       SourceFormat::Flyway,
       {"1", "1.1", "2", "3"},
       {{"", "SCHEMA", "t"},
        {"1.1", "BASELINE", "t"},
        {"2", "SQL", "t"},
        {"3", "SQL", "t"},
        {"3", "UNDO_SQL", "t"}},
       {"1", "2", "3"}},
      {"flyway 1.0 is 1", SourceFormat::Flyway, {"1"}, {{"1.0", "SQL", "1"}}, {"1"}},
      {"sqitch, a reworked change deployed twice",
       SourceFormat::Sqitch,
       {"users", "func@v1", "func"},
       {{"users"}, {"func"}, {"func"}},
       {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> versions;
    // Numbers the migrations by place, so an expected "2" means the second name. In the Flyway
    // baseline case, 1.1 covers 1 and itself, giving 1 and 2; the row for 2 gives 3; and 3 was
    // undone, so 4 is absent.
    for (std::size_t i = 1; i <= c.names.size(); ++i) versions.push_back(std::to_string(i));
    Result<VersionSet> applied = appliedFromRows(c.format, c.rows, named(c.names), versions, "t");
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    // The order is the set's, not that of the rows: the dbmate rows list the later version first
    // and still give 1, 2.
    EXPECT_EQ(std::vector<std::string>(applied->begin(), applied->end()), c.applied);
  }
}

TEST(SourceHistory, DirtyFailedOrUnknownHistoriesAreRefused) {
  struct Case {
    SourceFormat format;
    std::vector<Row> rows;
    const char* words;
  } cases[] = {
      {SourceFormat::GolangMigrate, {{"2", "t"}}, "dirty: version 2 failed halfway"},
      {SourceFormat::GolangMigrate, {{"9", "f"}}, "\"9\" as applied, and no imported file"},
      {SourceFormat::Flyway, {{"1", "SQL", "t"}, {"2", "SQL", "f"}}, "version \"2\" (SQL) failed"},
      {SourceFormat::Dbmate, {{"3"}}, "\"3\" as applied"},
      {SourceFormat::Goose, {{"3", "t"}}, "\"3\" as applied"},
      {SourceFormat::Sqitch, {{"gone"}}, "\"gone\" as applied"},
  };
  for (const Case& c : cases) {
    // Only 1 and 2 are known here, so 3, 9 and "gone" match no migration. For golang-migrate, 9
    // must be refused and not taken to cover both.
    Result<VersionSet> applied =
        appliedFromRows(c.format, c.rows, named({"1", "2"}), {"1", "2"}, "their_history");
    // Stops the test before error() is read from a result that has none.
    ASSERT_FALSE(applied.ok()) << c.words;
    const std::string& message = applied.error().message;
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    // Every refusal must name the history table it was given and say that nothing was changed,
    // whatever the format.
    EXPECT_NE(message.find("their_history"), std::string::npos) << message;
    EXPECT_NE(message.find("Nothing was written or recorded."), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace kelvoran
