/*
 * Tests how migration files are found in a directory, put in version order, looked up from
 * command-line words and decoded, using real files and no database. The tests that touch the disk
 * build their own temporary directories and pass settings that point there. Discovery and lookup
 * return a Result that holds either full paths or an error message, while loading returns a struct
 * whose read error and decode outcome are separate. The expected strings fix the exact wording of
 * many messages, so rewording one breaks a test here.
 */
#include "runner/migration_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <functional>

#include "migration/version.h"

#include "support/error_text.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

// The directory carries its trailing slash because the expected paths are built as directory,
// slash, name. The format keeps its default, under which the tests below expect names ending in
// ".json.klvrn".
MigrationFileSettings configFor(const TempDir& dir, const std::string& prefix = "") {
  MigrationFileSettings config;
  config.directory = dir.str() + "/";
  config.prefix = prefix;
  return config;
}

// A failure is recorded without ending the test, and the empty list then lets the caller's
// comparison run instead of reading a Result that holds no value.
std::vector<std::string> filesOrEmpty(const MigrationFileSettings& config, Direction direction) {
  Result<std::vector<std::string>> files = migrationFiles(config, direction);
  EXPECT_TRUE(files) << files.error().message;
  return files ? *files : std::vector<std::string>{};
}

TEST(MigrationFiles, KeepsOnlyFilesWithPrefixAndSuffixInVersionOrder) {
  TempDir dir;
  // Versions 9 and 10 tell number order from text order, which would put "mig_10" first. The names
  // that must drop out lack the prefix, have the other format's suffix, or carry something before
  // the prefix or after the suffix.
  for (const char* name :
       {"mig_20200101000000.json.klvrn", "mig_20190101000000.json.klvrn", "mig_9.json.klvrn",
        "mig_10.json.klvrn", "20210101000000.json.klvrn", "mig_1.xml.klvrn", "mig_2.json.klvrn.bak",
        "notes.txt", ".#mig_3.json.klvrn", ".mig_4.json.klvrn"}) {
    dir.write(name, "{}");
  }
  // A link to a regular file counts as a migration and sorts by its own name: it is listed as
  // version 5, ahead of its target, version 9.
  std::filesystem::create_symlink(dir.path() / "mig_9.json.klvrn", dir.path() / "mig_5.json.klvrn");
  const std::string d = dir.str() + "/";

  MigrationFileSettings config = configFor(dir, "mig_");
  std::vector<std::string> up = {d + "mig_5.json.klvrn", d + "mig_9.json.klvrn",
                                 d + "mig_10.json.klvrn", d + "mig_20190101000000.json.klvrn",
                                 d + "mig_20200101000000.json.klvrn"};
  EXPECT_EQ(filesOrEmpty(config, Direction::Up), up);
  // Down must be the exact reverse of Up, so the newest version is reverted first.
  EXPECT_EQ(filesOrEmpty(config, Direction::Down),
            std::vector<std::string>(up.rbegin(), up.rend()));

  config.prefix = "";
  config.format = DocumentFormat::Xml;
  EXPECT_EQ(filesOrEmpty(config, Direction::Up), std::vector<std::string>{d + "mig_1.xml.klvrn"});

  // A prefix that begins with "." takes such names.
  config = configFor(dir, ".mig_");
  // The fresh settings also put the format back from XML to the default. ".#mig_3.json.klvrn"
  // stays out because its second character already differs from the prefix.
  EXPECT_EQ(filesOrEmpty(config, Direction::Up), std::vector<std::string>{d + ".mig_4.json.klvrn"});
}

TEST(VersionOrder, ComparesVersionsAsNumbers) {
  // Digits compare by value, so the 15-digit number follows fourteen nines although its text would
  // sort first. "1" and "01" are equal in value yet still have a fixed order, and versions that
  // are not all digits come after the numbers.
  const std::vector<std::string> ordered = {"1",
                                            "01",
                                            "2",
                                            "9",
                                            "10",
                                            "11",
                                            "20240101000009",
                                            "20240101000010",
                                            "99999999999999",
                                            "100000000000000",
                                            "1a",
                                            "a"};
  // Checking all 144 pairs covers both directions and each version against itself, where the
  // answer must be false, as a sort's comparison requires.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(versionLess(ordered[i], ordered[j]), i < j) << ordered[i] << " " << ordered[j];
    }
  }
}

// Every name that looks like a migration but leads to no regular file stops discovery: a FIFO
// would block the run, a device would never end it.
TEST(MigrationFiles, RefusesNamesThatAreNoRegularFile) {
  struct Case {
    const char* what;
    // Creates the offending entry at the given path. An ASSERT inside one of these lambdas leaves
    // the lambda, not the test.
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
      {"device link", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "a character device"},
      {"dangling link", [](const auto& p) { std::filesystem::create_symlink("absent", p); },
       "a symbolic link that leads nowhere"},
      {"directory", [](const auto& p) { std::filesystem::create_directory(p); }, "a directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // A valid file stands beside the bad entry, so the test shows that one such name fails the
    // whole discovery rather than being skipped.
    dir.write("1.json.klvrn", "{}");
    c.make(dir.path() / "2.json.klvrn");
    Result<std::vector<std::string>> files = migrationFiles(configFor(dir), Direction::Up);
    ASSERT_FALSE(files) << c.what;
    EXPECT_EQ(files.error().message, "\"" + dir.str() + "/2.json.klvrn\" is named like a " +
                                         "migration file but is not a regular file (" + c.reason +
                                         "): move or rename it")
        << c.what;
  }
}

TEST(MigrationFiles, UnreadableDirectoryIsAnError) {
  TempDir dir;
  MigrationFileSettings config;
  // A regular file's path with a slash added makes the system report "Not a directory", a failure
  // that needs no change of permissions.
  config.directory = dir.write("file", "") + "/";
  Result<std::vector<std::string>> files = migrationFiles(config, Direction::Up);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message,
            "cannot read the migration directory \"" + config.directory + "\": Not a directory");
  config.directory = dir.str() + "/absent/";
  EXPECT_FALSE(migrationFiles(config, Direction::Up));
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
  // A word gains the prefix and suffix it lacks: "V" becomes "mig_V.json.klvrn". Spaces and a
  // trailing comma are dropped, repeats collapse to one path, and results come in version order,
  // not word order. "V1,V2" is not split into two versions, and one missing file, as with "V3",
  // fails the whole request.
  const std::vector<Case> cases = {
      {"mig_", {"V"}, {d + "mig_V.json.klvrn"}},
      {"mig_", {"V.json.klvrn"}, {d + "mig_V.json.klvrn"}},
      {"mig_", {"mig_V"}, {d + "mig_V.json.klvrn"}},
      {"mig_", {"m ig_V,"}, {d + "mig_V.json.klvrn"}},
      {"", {"V2", "V1,"}, {d + "V1.json.klvrn", d + "V2.json.klvrn"}},
      {"", {"V1", "V1", "V1.json.klvrn"}, {d + "V1.json.klvrn"}},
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
    // The comparison above turns an error into an empty list, so this check is what tells a real
    // error from a success that found nothing.
    EXPECT_EQ(found.ok(), !c.expected.empty()) << label;
  }
}

TEST(CheckMigrationFilesExists, ErrorNamesTheCompletedFile) {
  TempDir dir;
  // The message must quote the word as typed and also the completed path, so that a wrong prefix
  // or directory shows.
  Result<std::vector<std::string>> found = checkMigrationFilesExists(configFor(dir), {"42"});
  ASSERT_FALSE(found);
  EXPECT_EQ(statusLine(Tag::Error, found.error().message),
            "\x1b[97m[\x1b[31mERROR\x1b[97m] no migration file for version \"42\": looked "
            "for \"" +
                dir.str() + "/42.json.klvrn\"\x1b[0m");
}

TEST(CheckMigrationFilesExists, TakesAnExistingPathAsItIs) {
  TempDir migrations;
  TempDir elsewhere;
  std::string other = elsewhere.write("7.json.klvrn", "{}");
  std::string oddName = elsewhere.write("seven.txt", "{}");
  std::filesystem::create_directory(migrations.path() / "8.json.klvrn");

  // Neither file is in the migration directory or has the "mig_" prefix, and one lacks the suffix
  // too; an existing path skips completion. The result is still sorted, so "7" precedes
  // "seven.txt" although it was given second.
  Result<std::vector<std::string>> found =
      checkMigrationFilesExists(configFor(migrations, "mig_"), {oddName, other});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{other, oddName}));
  // A directory is never a migration file.
  EXPECT_FALSE(checkMigrationFilesExists(configFor(migrations), {"8"}).ok());
}

TEST(LoadMigrationFile, DecodesByTheConfiguredFormat) {
  TempDir dir;
  MigrationFileSettings config = configFor(dir);
  std::string json =
      dir.write("1.json.klvrn", R"({"id": "1", "up": {"sql": "SELECT 1"}, "down": {}})");
  // The root element's name is arbitrary and the text starts with a space, so decoding may depend
  // on neither.
  std::string xml = dir.write(
      "2.xml.klvrn",
      " <Anything>\n   <id>2</id>\n   <down>\n     <sql>x</sql>\n   </down>\n </Anything>");

  LoadedMigration fromJson = loadMigrationFile(config, json);
  EXPECT_TRUE(fromJson.readError.empty());
  EXPECT_TRUE(fromJson.decode.ok()) << errorText(fromJson.decode);
  EXPECT_EQ(fromJson.migration.ID, "1");
  EXPECT_EQ(fromJson.migration.Up.Sql, "SELECT 1");

  config.format = DocumentFormat::Xml;
  LoadedMigration fromXml = loadMigrationFile(config, xml);
  EXPECT_TRUE(fromXml.decode.ok()) << errorText(fromXml.decode);
  EXPECT_EQ(fromXml.migration.ID, "2");
  EXPECT_EQ(fromXml.migration.Down.Sql, "x");

  // Any format other than "json" reads XML, so JSON text does not decode.
  EXPECT_FALSE(loadMigrationFile(config, json).decode.ok());
}

TEST(LoadMigrationFile, ReportsUndecodableAndUnreadableFiles) {
  TempDir dir;
  MigrationFileSettings config = configFor(dir);
  // The text breaks off after a complete id, yet the migration's ID must stay empty: a failed
  // decode leaves no half-read value. The file itself was read, so readError is empty too.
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
  EXPECT_EQ(directory.readError, "not a regular file (a directory)");
  EXPECT_TRUE(directory.notRegular);

  // A FIFO is refused at once instead of waiting for a writer.
  const std::string fifo = dir.str() + "/f.json.klvrn";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(loadMigrationFile(config, fifo).readError, "not a regular file (a FIFO)");

  // The limit is inclusive: 101 bytes are refused at a limit of 100 and read at 101. Spaces are no
  // valid JSON, so the last check looks at readError alone.
  const std::string big = dir.write("3.json.klvrn", std::string(101, ' '));
  config.maxFileSize = 100;
  LoadedMigration tooLarge = loadMigrationFile(config, big);
  EXPECT_TRUE(tooLarge.tooLarge);
  EXPECT_EQ(tooLarge.readError,
            "larger than 100 bytes, the most a migration file may hold (-maxFileSize)");
  config.maxFileSize = 101;
  EXPECT_TRUE(loadMigrationFile(config, big).readError.empty());
}

}  // namespace
}  // namespace kelvoran::test
