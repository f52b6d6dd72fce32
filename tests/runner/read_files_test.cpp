#include "runner/read_files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

// Enough files for several threads, with every kind of outcome spread among them: the result
// is that of reading them one at a time, in the order given.
TEST(ReadCheckedFiles, EqualsReadingOneAtATimeInOrder) {
  TempDir dir;
  Config config = builtInDefaults();
  config.MigrationDirectory = dir.str() + "/";
  std::vector<std::string> paths;
  for (int i = 1; i <= 500; ++i) {
    const std::string id = std::to_string(20260101000000LL + i);
    std::string content = "{\"id\": \"" + id + "\", \"up\": {\"sql\": \"CREATE TABLE t_" +
                          std::to_string(i) + " (x INT)\"}}";
    if (i % 97 == 0) content = "{ not json";
    if (i % 89 == 0) content = R"({"id": "x)" + id + R"(", "up": {}})";
    if (i % 83 == 0) content = R"({"id": ")" + id + R"(", "upp": {}})";
    paths.push_back(dir.write(id + ".json.klvrn", content));
  }
  paths.push_back(dir.str() + "/missing.json.klvrn");

  const std::vector<CheckedFile> together = readCheckedFiles(config, paths, kDefaultMaxFileSize);
  ASSERT_EQ(together.size(), paths.size());
  std::size_t problems = 0, warned = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const CheckedFile alone = readCheckedFile(config, paths[i]);
    EXPECT_EQ(together[i].file.path, paths[i]);
    EXPECT_EQ(together[i].file.id(), alone.file.id());
    EXPECT_EQ(together[i].file.migration.Up.Sql, alone.file.migration.Up.Sql);
    EXPECT_EQ(together[i].unknownKeys, alone.unknownKeys);
    ASSERT_EQ(together[i].problem.has_value(), alone.problem.has_value());
    if (alone.problem) {
      EXPECT_EQ(together[i].problem->kind, alone.problem->kind);
      EXPECT_EQ(together[i].problem->reason, alone.problem->reason);
      ++problems;
    }
    if (!alone.unknownKeys.empty()) ++warned;
  }
  EXPECT_EQ(problems, 5u + 5u + 1u);  // undecodable, not a version, unreadable
  EXPECT_EQ(warned, 6u);
}

}  // namespace
}  // namespace kelvoran::test
