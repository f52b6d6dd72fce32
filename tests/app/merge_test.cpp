#include "app/merge.h"

#include <gtest/gtest.h>

#include "app/option_table.h"

namespace kelvoran {
namespace {

Config merge(const Config& fromFile, const std::vector<std::string>& args,
             const std::optional<std::string>& password = std::nullopt) {
  OptionParseResult parsed = parseOptions(kelvoranOptions(), args);
  EXPECT_EQ(parsed.outcome, OptionParseResult::Outcome::Parsed);
  return mergeSettings(fromFile, parsed.options, password);
}

TEST(Merge, NothingGivenIsTheBuiltInDefaults) { EXPECT_EQ(merge({}, {}), builtInDefaults()); }

TEST(Merge, AnOptionOverridesTheFileOnlyWhenItDiffersFromTheDefault) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"db1", {}, "db1"},         {"db1", {"-h=localhost"}, "db1"}, {"db1", {"-h="}, "db1"},
      {"db1", {"-h=db2"}, "db2"}, {"", {"-h=db2"}, "db2"},          {"", {"-h="}, "localhost"},
  };
  for (const Case& c : cases) {
    Config file;
    file.DbHostname = c.file;
    EXPECT_EQ(merge(file, c.args).DbHostname, c.expected)
        << c.file << " " << testing::PrintToString(c.args);
  }
}

TEST(Merge, NormalisesOptionValuesButNotFileValues) {
  Config file;
  file.MigrationDirectory = "mig";
  file.MigrationOutputFormat = "XML";
  file.MigrationTableName = "History";
  Config fromFile = merge(file, {});
  EXPECT_EQ(fromFile.MigrationDirectory, "mig");
  EXPECT_EQ(fromFile.MigrationOutputFormat, "XML");
  EXPECT_EQ(fromFile.MigrationTableName, "History");

  Config fromOptions = merge(file, {"-migDir=other//", "-migOutput=XML", "-migTableName=History"});
  EXPECT_EQ(fromOptions.MigrationDirectory, "other/");
  EXPECT_EQ(fromOptions.MigrationOutputFormat, "xml");
  EXPECT_EQ(fromOptions.MigrationTableName, "history");

  // Upper-case spellings of the defaults normalise to the defaults, so the file still wins.
  Config asDefaults =
      merge(file, {"-migOutput=JSON", "-migDir=.//", "-migTableName=SCHEMA_MIGRATIONS"});
  EXPECT_EQ(asDefaults.MigrationOutputFormat, "XML");
  EXPECT_EQ(asDefaults.MigrationDirectory, "mig");
  EXPECT_EQ(asDefaults.MigrationTableName, "History");
}

TEST(Merge, StoreDirectSqlSwitchSetsTrueOrKeepsTheFile) {
  Config file;
  file.StoreDirectSQL = "yes";
  EXPECT_EQ(merge(file, {}).StoreDirectSQL, "yes");
  EXPECT_EQ(merge(file, {"-storeDirectSQL"}).StoreDirectSQL, "true");
  EXPECT_EQ(merge({}, {"-storeDirectSQL=false"}).StoreDirectSQL, "");
  // Given explicitly, false switches off what the file switched on.
  file.SingleTransaction = "true";
  EXPECT_EQ(merge(file, {"-singleTransaction=false"}).SingleTransaction, "");
  EXPECT_EQ(merge(file, {"-storeDirectSQL=false"}).StoreDirectSQL, "");
  EXPECT_EQ(merge(file, {}).SingleTransaction, "true");
}

TEST(Merge, TypedPasswordReplacesTheFilesEvenWhenEmpty) {
  Config file;
  file.DbPassword = "from-file";
  EXPECT_EQ(merge(file, {}).DbPassword, "from-file");
  EXPECT_EQ(merge(file, {}, "typed").DbPassword, "typed");
  EXPECT_EQ(merge(file, {}, "").DbPassword, "");
}

TEST(Merge, Sqlite3EmptiesTheServerFieldsFromOptionOrFile) {
  Config file;
  file.DbHostname = "db1";
  file.DbPort = "5432";
  file.DbUsername = "bob";
  file.DbPassword = "secret";
  file.DbName = "shop";

  for (const auto& [fileType, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {"-dbType=sqlite3", "-h=db2", "-u=al"}}, {"sqlite3", {}}}) {
    Config f = file;
    f.DbType = fileType;
    Config merged = merge(f, args, "typed");
    EXPECT_EQ(merged.DbType, "sqlite3");
    EXPECT_EQ(merged.DbHostname, "");
    EXPECT_EQ(merged.DbPort, "");
    EXPECT_EQ(merged.DbUsername, "");
    EXPECT_EQ(merged.DbPassword, "");
    EXPECT_EQ(merged.DbName, "shop");
  }

  // An option naming another type overrides a file that says sqlite3.
  file.DbType = "sqlite3";
  EXPECT_EQ(merge(file, {"-dbType=postgres"}).DbHostname, "db1");
}

}  // namespace
}  // namespace kelvoran
