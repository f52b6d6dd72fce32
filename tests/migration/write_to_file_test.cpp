/*
 * Tests writing a migration or a configuration to disk as JSON or XML, with real files in a
 * temporary directory. Content is checked against the encoders' own output, so layout is left to
 * the codec tests. Several tests also list the directory afterwards, which shows whether a
 * temporary file was left behind. The two record types differ on an existing target: a
 * configuration replaces it, a migration is refused.
 */
#include "migration/write_to_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>

#include "app/config_codec.h"
#include "migration/json_codec.h"
#include "migration/sample_documents.h"
#include "migration/xml_codec.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

namespace fs = std::filesystem;

// A directory iterator gives names in no particular order, so they are sorted to make comparison
// with a fixed list possible.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteToFile, WritesEachFormatExactly) {
  TempDir dir;
  const Migration m = createUsersMigration();
  const std::string json = dir.str() + "/20150321143005.json.klvrn";
  const std::string xml = dir.str() + "/20150321143005.xml.klvrn";
  EXPECT_EQ(errorText(writeToFile(json, m, "json")), "");
  EXPECT_EQ(errorText(writeToFile(xml, m, "xml")), "");
  EXPECT_EQ(readFile(json), encodeJson(m));
  EXPECT_EQ(readFile(xml), encodeXml(m));

  const std::string conf = dir.str() + "/kelvoran.conf.json";
  EXPECT_EQ(errorText(writeToFile(conf, builtInDefaults(), "json")), "");
  EXPECT_EQ(readFile(conf), encodeJson(builtInDefaults()));
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"20150321143005.json.klvrn", "20150321143005.xml.klvrn",
                                      "kelvoran.conf.json"}));
}

TEST(WriteToFile, NewFilesGetTheUsualPermissions) {
  TempDir dir;
  const std::string file = dir.str() + "/new.json.klvrn";
  // The mode of a new file depends on the umask, so it is fixed for the call: 0666 without the
  // bits of 022 is 0644. The umask belongs to the whole process and is put back before the first
  // ASSERT, which could leave the test early.
  const mode_t previous = ::umask(022);
  const std::string error = errorText(writeToFile(file, Migration{}, "json"));
  ::umask(previous);
  ASSERT_EQ(error, "");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(WriteToFile, ReplacesAnExistingFileAndKeepsItsPermissions) {
  TempDir dir;
  // The old content is far longer than the new, so a write that did not shorten the file would
  // leave a visible tail.
  const std::string file = dir.write("kelvoran.conf.xml", std::string(10000, 'x'));
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  Config config = builtInDefaults();
  config.DbName = "shop";
  EXPECT_EQ(errorText(writeToFile(file, config, "xml")), "");
  EXPECT_EQ(readFile(file), encodeXml(config));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The file keeps 0600 and does not get the mode of a new file, which matters for a configuration
  // that can hold a password.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"kelvoran.conf.xml"});
}

TEST(WriteToFile, AMigrationFileNeverReplacesAnExistingOne) {
  TempDir dir;
  const std::string file = dir.write("20150321143005.json.klvrn", "first");
  EXPECT_EQ(errorText(writeToFile(file, createUsersMigration(), "json")),
            "cannot write \"" + file + "\": File exists");
  EXPECT_EQ(readFile(file), "first");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"20150321143005.json.klvrn"});
}

TEST(WriteToFile, MissingDirectoryIsReportedAndLeavesNothingBehind) {
  TempDir dir;
  const std::string file = dir.str() + "/missing/20150321143005.json.klvrn";
  EXPECT_EQ(errorText(writeToFile(file, createUsersMigration(), "json")),
            "cannot write \"" + file + "\": No such file or directory");
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WriteToFile, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  // A directory occupies the target name, so the finished file cannot be put in place.
  fs::create_directory(dir.path() / "taken.json.klvrn");
  fs::create_directory(dir.path() / "taken.json.klvrn" / "child");
  const std::string file = dir.str() + "/taken.json.klvrn";
  const std::string error = errorText(writeToFile(file, Migration{}, "json"));
  // Only the start is compared, because the reason after it comes from the system.
  EXPECT_EQ(error.rfind("cannot write \"" + file + "\": ", 0), 0u) << error;
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken.json.klvrn"});
}

TEST(WriteToFile, UnsupportedFormatWritesNothing) {
  TempDir dir;
  // Format names are matched exactly, so "JSON" and "Xml" are refused like an unknown name.
  for (const char* format : {"JSON", "Xml", "yaml", ""}) {
    const std::string file = dir.str() + "/x.klvrn";
    EXPECT_EQ(
        errorText(writeToFile(file, createUsersMigration(), format)),
        "cannot write \"" + file + "\": unsupported format \"" + format + "\" (use json or xml)");
    EXPECT_EQ(errorText(writeToFile(file, builtInDefaults(), format)).empty(), false);
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

}  // namespace
}  // namespace kelvoran::test
