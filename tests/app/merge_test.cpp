/*
 * Checks how one Config is put together from command-line options, the environment, the
 * configuration file, the built-in defaults and a password typed at the prompt. The tests fill a
 * Config for the file and one for the environment, and pass options as a user would type them. The
 * local merge helper parses these with the program's own option table, reduces them to the ones
 * given and hands all sources to mergeSettings. The tests then compare single fields of the
 * result, mostly from tables of cases.
 */
#include "app/merge.h"

#include <gtest/gtest.h>

#include "app/option_table.h"

namespace kelvoran {
namespace {

Config merge(const Config& fromFile, const std::vector<std::string>& args,
             const std::optional<std::string>& password = std::nullopt,
             const Config& environment = {}) {
  OptionParseResult parsed = parseOptions(kelvoranOptions(), args);
  // EXPECT and not ASSERT, because gtest's fatal assertions only work in functions that return
  // void.
  EXPECT_EQ(parsed.outcome, OptionParseResult::Outcome::Parsed);
  // No typed password is nullopt, which is different from an empty one: the empty string still
  // replaces the file's password.
  return mergeSettings({.file = fromFile,
                        .environment = environment,
                        .options = givenOptions(parsed.options),
                        .typedPassword = password});
}

TEST(Merge, NothingGivenIsTheBuiltInDefaults) { EXPECT_EQ(merge({}, {}), builtInDefaults()); }

// Highest first: an option given with a value, the environment, the file, the default. An option
// equal to the built-in default still wins; an empty one counts as not given.
TEST(Merge, OptionThenEnvironmentThenFileThenDefault) {
  // An empty file or environment column means that source says nothing. With "db1", "db3" and
  // "-h=", the empty option drops out and the environment's db3 wins over db1.
  struct Case {
    const char* file;
    const char* environment;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"", "", {}, "localhost"},
      {"db1", "", {}, "db1"},
      {"db1", "db3", {}, "db3"},
      {"", "db3", {}, "db3"},
      {"db1", "db3", {"-h=db2"}, "db2"},
      {"db1", "", {"-h=localhost"}, "localhost"},
      {"db1", "db3", {"-h=localhost"}, "localhost"},
      {"db1", "", {"-h="}, "db1"},
      {"db1", "db3", {"-h="}, "db3"},
      {"", "", {"-h="}, "localhost"},
      {"", "", {"-h", "db2"}, "db2"},
  };
  for (const Case& c : cases) {
    Config file, environment;
    file.DbHostname = c.file;
    environment.DbHostname = c.environment;
    EXPECT_EQ(merge(file, c.args, std::nullopt, environment).DbHostname, c.expected)
        << c.file << " " << c.environment << " " << testing::PrintToString(c.args);
  }
}

// -dbType=mysql is not dropped because it is the default: libpq must not meet a MariaDB port.
TEST(Merge, AnOptionEqualToTheDefaultOverridesEveryOtherSource) {
  Config file, environment;
  file.DbType = "postgres";
  file.MigrationFileExtension = "sql";
  // IndexPrefix is set in both lower sources, so "idx" has to beat the file and the environment at
  // once.
  file.IndexPrefix = "ix";
  environment.IndexPrefix = "ex";
  Config merged = merge(file, {"-dbType=mysql", "-migFileExtn=klvrn", "-indexPrefix=idx"},
                        std::nullopt, environment);
  EXPECT_EQ(merged.DbType, "mysql");
  EXPECT_EQ(merged.MigrationFileExtension, "klvrn");
  EXPECT_EQ(merged.IndexPrefix, "idx");
}

TEST(Merge, SwitchesGivenEitherWayOverrideEnvironmentAndFile) {
  // Switched off by an option or by the environment, the merged value is "" and not "false": file
  // "true" with environment "false" gives "". Only a "false" that comes from the file alone stays
  // as written.
  struct Case {
    const char* file;
    const char* environment;  // as environmentSettings leaves it: "true", "false" or ""
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"true", "", {}, "true"},
      {"true", "", {"-singleTransaction=false"}, ""},
      {"true", "true", {"-singleTransaction=0"}, ""},
      {"", "true", {}, "true"},
      {"true", "false", {}, ""},
      {"", "false", {"-singleTransaction"}, "true"},
      {"", "", {"-singleTransaction=false"}, ""},
      {"false", "", {}, "false"},  // a file value is taken as it is
  };
  for (const Case& c : cases) {
    Config file, environment;
    // Both switches get the same values, so every case is checked for each of them in one merge.
    file.SingleTransaction = file.StoreDirectSQL = c.file;
    environment.SingleTransaction = environment.StoreDirectSQL = c.environment;
    std::vector<std::string> args = c.args;
    // Repeats each option for the other switch by keeping what follows the name:
    // "-singleTransaction=0" adds "-storeDirectSQL=0", and the bare switch adds the bare one. The
    // loop runs over c.args because push_back on args could invalidate its own iterators.
    for (const std::string& arg : c.args) {
      args.push_back("-storeDirectSQL" + arg.substr(std::string("-singleTransaction").size()));
    }
    Config merged = merge(file, args, std::nullopt, environment);
    EXPECT_EQ(merged.SingleTransaction, c.expected)
        << c.file << " " << c.environment << " " << testing::PrintToString(args);
    EXPECT_EQ(merged.StoreDirectSQL, c.expected)
        << c.file << " " << c.environment << " " << testing::PrintToString(args);
  }
}

TEST(Merge, NormalisesOptionValuesAndTheFilesDirectory) {
  Config file;
  file.MigrationDirectory = "mig";
  file.MigrationOutputFormat = "XML";
  file.MigrationTableName = "History";
  Config fromFile = merge(file, {});
  // A directory without its "/" would be glued to the file names.
  EXPECT_EQ(fromFile.MigrationDirectory, "mig/");
  // Of the file's values only the directory is changed; format and table name keep their capitals,
  // while the same spellings given as options are lower-cased below.
  EXPECT_EQ(fromFile.MigrationOutputFormat, "XML");
  EXPECT_EQ(fromFile.MigrationTableName, "History");

  Config fromOptions = merge(file, {"-migDir=other//", "-migOutput=XML", "-migTableName=History"});
  // Repeated slashes at the end collapse to one.
  EXPECT_EQ(fromOptions.MigrationDirectory, "other/");
  EXPECT_EQ(fromOptions.MigrationOutputFormat, "xml");
  EXPECT_EQ(fromOptions.MigrationTableName, "history");

  // Spellings of the defaults normalise to the defaults, and being given they win over the file.
  Config asDefaults =
      merge(file, {"-migOutput=JSON", "-migDir=.//", "-migTableName=SCHEMA_MIGRATIONS"});
  EXPECT_EQ(asDefaults.MigrationOutputFormat, "json");
  EXPECT_EQ(asDefaults.MigrationDirectory, "./");
  EXPECT_EQ(asDefaults.MigrationTableName, "schema_migrations");
}

TEST(Merge, StoreDirectSqlSwitchSetsTrueOrKeepsTheFile) {
  Config file;
  // "yes" is neither "true" nor "false", which shows that the file's value passes through unread
  // until an option replaces it.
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
  // The "" here makes an optional that holds a value, so it wins, while leaving the argument out
  // keeps "from-file".
  EXPECT_EQ(merge(file, {}, "").DbPassword, "");
}

TEST(Merge, Sqlite3EmptiesTheServerFieldsFromOptionOrFile) {
  Config file;
  file.DbHostname = "db1";
  file.DbPort = "5432";
  file.DbUsername = "bob";
  file.DbPassword = "secret";
  file.DbName = "shop";

  // sqlite3 is chosen once by an option, over a file that names no type, and once by the file
  // alone. The first case also gives -h and -u, so even options for the server fields must be
  // emptied.
  for (const auto& [fileType, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {"-dbType=sqlite3", "-h=db2", "-u=al"}}, {"sqlite3", {}}}) {
    Config f = file;
    f.DbType = fileType;
    // A typed password is passed as well and must not survive either.
    Config merged = merge(f, args, "typed");
    EXPECT_EQ(merged.DbType, "sqlite3");
    EXPECT_EQ(merged.DbHostname, "");
    EXPECT_EQ(merged.DbPort, "");
    EXPECT_EQ(merged.DbUsername, "");
    EXPECT_EQ(merged.DbPassword, "");
    // DbName is kept, as sqlite3 still needs to know which database to open.
    EXPECT_EQ(merged.DbName, "shop");
  }

  // An option naming another type overrides a file that says sqlite3.
  file.DbType = "sqlite3";
  // The emptying follows the merged type and not the file's, so the file's host is back once the
  // option names a server database.
  EXPECT_EQ(merge(file, {"-dbType=postgres"}).DbHostname, "db1");
}

}  // namespace
}  // namespace kelvoran
