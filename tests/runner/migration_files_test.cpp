#include "runner/migration_files.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "support/error_text.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

Config configFor(const TempDir& dir, const std::string& prefix = "") {
  Config config = builtInDefaults();
  config.MigrationDirectory = dir.str() + "/";
  config.MigrationFilePrefix = prefix;
  return config;
}

TEST(MigrationFiles, KeepsOnlyFilesWithPrefixAndSuffixInByteOrder) {
  TempDir dir;
  for (const char* name :
       {"mig_20200101000000.json.klvrn", "mig_20190101000000.json.klvrn", "mig_9.json.klvrn",
        "20210101000000.json.klvrn", "mig_1.xml.klvrn", "mig_2.json.klvrn.bak", "notes.txt"}) {
    dir.write(name, "{}");
  }
  std::filesystem::create_directory(dir.path() / "mig_30000101000000.json.klvrn");
  std::filesystem::create_symlink(dir.path() / "mig_9.json.klvrn", dir.path() / "mig_5.json.klvrn");
  const std::string d = dir.str() + "/";

  Config config = configFor(dir, "mig_");
  std::vector<std::string> up = {d + "mig_20190101000000.json.klvrn",
                                 d + "mig_20200101000000.json.klvrn", d + "mig_5.json.klvrn",
                                 d + "mig_9.json.klvrn"};
  EXPECT_EQ(migrationFiles(config, Direction::Up), up);
  EXPECT_EQ(migrationFiles(config, Direction::Down),
            std::vector<std::string>(up.rbegin(), up.rend()));

  config.MigrationFilePrefix = "";
  config.MigrationOutputFormat = "xml";
  EXPECT_EQ(migrationFiles(config, Direction::Up), std::vector<std::string>{d + "mig_1.xml.klvrn"});
}

TEST(MigrationFiles, MissingDirectoryGivesNoFiles) {
  TempDir dir;
  Config config = builtInDefaults();
  config.MigrationDirectory = dir.str() + "/absent/";
  EXPECT_TRUE(migrationFiles(config, Direction::Up).empty());
}

TEST(CheckMigrationFilesExists, CompletesWordsAndLooksThemUpInTheMigrationDirectory) {
  TempDir dir;
  dir.write("mig_V.json.klvrn", "{}");
  dir.write("V1.json.klvrn", "{}");
  dir.write("V2.json.klvrn", "{}");
  const std::string d = dir.str() + "/";

  struct Case {
    std::string prefix;
    std::vector<std::string> words;
    std::vector<std::string> expected;  // empty: an error
  };
  const std::vector<Case> cases = {
      {"mig_", {"V"}, {d + "mig_V.json.klvrn"}},
      {"mig_", {"V.json.klvrn"}, {d + "mig_V.json.klvrn"}},
      {"mig_", {"mig_V"}, {d + "mig_V.json.klvrn"}},
      {"mig_", {"m ig_V,"}, {d + "mig_V.json.klvrn"}},
      {"", {"V2", "V1,"}, {d + "V1.json.klvrn", d + "V2.json.klvrn"}},
      {"", {"V1", "V1"}, {d + "V1.json.klvrn", d + "V1.json.klvrn"}},
      {"", {"V1,V2"}, {}},
      {"", {"V1.xml.klvrn"}, {}},
      {"", {"V1", "V3", "V2"}, {}},
      {"mig_", {"V1"}, {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> found =
        checkMigrationFilesExists(configFor(dir, c.prefix), c.words);
    std::string label = c.prefix + "|" + c.words.front();
    EXPECT_EQ(found ? *found : std::vector<std::string>{}, c.expected) << label;
    EXPECT_EQ(found.ok(), !c.expected.empty()) << label;
  }
}

TEST(CheckMigrationFilesExists, ErrorNamesTheCompletedFile) {
  TempDir dir;
  Result<std::vector<std::string>> found = checkMigrationFilesExists(configFor(dir), {"42"});
  ASSERT_FALSE(found);
  EXPECT_EQ(statusLine(Tag::Error, found.error().message),
            "\x1b[97m[\x1b[31mERROR\x1b[97m] coudn't able to read file: " + dir.str() +
                "/42.json.klvrn\x1b[0m");
}

TEST(CheckMigrationFilesExists, TakesAnExistingPathAsItIs) {
  TempDir migrations;
  TempDir elsewhere;
  std::string other = elsewhere.write("7.json.klvrn", "{}");
  std::string oddName = elsewhere.write("seven.txt", "{}");
  std::filesystem::create_directory(migrations.path() / "8.json.klvrn");

  Result<std::vector<std::string>> found =
      checkMigrationFilesExists(configFor(migrations, "mig_"), {oddName, other});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{other, oddName}));
  // A directory is never a migration file.
  EXPECT_FALSE(checkMigrationFilesExists(configFor(migrations), {"8"}).ok());
}

TEST(LoadMigrationFile, DecodesByTheConfiguredFormat) {
  TempDir dir;
  Config config = configFor(dir);
  std::string json =
      dir.write("1.json.klvrn", R"({"id": "1", "up": {"sql": "SELECT 1"}, "down": {}})");
  std::string xml = dir.write(
      "2.xml.klvrn",
      " <Anything>\n   <id>2</id>\n   <down>\n     <sql>x</sql>\n   </down>\n </Anything>");

  LoadedMigration fromJson = loadMigrationFile(config, json);
  EXPECT_TRUE(fromJson.readError.empty());
  EXPECT_TRUE(fromJson.decode.ok()) << errorText(fromJson.decode);
  EXPECT_EQ(fromJson.migration.ID, "1");
  EXPECT_EQ(fromJson.migration.Up.Sql, "SELECT 1");

  config.MigrationOutputFormat = "xml";
  LoadedMigration fromXml = loadMigrationFile(config, xml);
  EXPECT_TRUE(fromXml.decode.ok()) << errorText(fromXml.decode);
  EXPECT_EQ(fromXml.migration.ID, "2");
  EXPECT_EQ(fromXml.migration.Down.Sql, "x");

  // Any format other than "json" reads XML, so JSON text does not decode.
  EXPECT_FALSE(loadMigrationFile(config, json).decode.ok());
}

TEST(LoadMigrationFile, ReportsUndecodableAndUnreadableFiles) {
  TempDir dir;
  Config config = configFor(dir);
  LoadedMigration broken =
      loadMigrationFile(config, dir.write("1.json.klvrn", R"({"id": "1", "up": )"));
  EXPECT_TRUE(broken.readError.empty());
  EXPECT_FALSE(broken.decode.ok());
  EXPECT_EQ(broken.migration.ID, "");

  LoadedMigration missing = loadMigrationFile(config, dir.str() + "/absent.json.klvrn");
  EXPECT_EQ(missing.readError,
            "open " + dir.str() + "/absent.json.klvrn: No such file or directory");

  std::filesystem::create_directory(dir.path() / "d.json.klvrn");
  LoadedMigration directory = loadMigrationFile(config, dir.str() + "/d.json.klvrn");
  EXPECT_EQ(directory.readError, "read " + dir.str() + "/d.json.klvrn: Is a directory");
}

}  // namespace
}  // namespace kelvoran::test
