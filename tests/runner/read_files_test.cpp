#include "runner/read_files.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "migration/checksum.h"
#include "migration/json_codec.h"

#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

// Enough files for several threads, with every kind of outcome spread among them: the result
// is that of reading them one at a time, in the order given.
TEST(ReadCheckedFiles, EqualsReadingOneAtATimeInOrder) {
  TempDir dir;
  MigrationFileSettings config;
  config.directory = dir.str() + "/";
  std::vector<std::string> paths;
  for (int i = 1; i <= 500; ++i) {
    const std::string id = std::to_string(20260101000000LL + i);
    std::string content = "{\"id\": \"" + id + "\", \"up\": {\"sql\": \"CREATE TABLE t_" +
                          std::to_string(i) + " (x INT)\"}}";
    if (i % 97 == 0) content = "{ not json";
    if (i % 89 == 0) content = R"({"id": "x)" + id + R"(", "up": {}})";
    if (i % 83 == 0) content = R"({"id": ")" + id + R"(", "upp": {}})";
    if (i % 79 == 0) content = R"({"id": ")" + id + R"(", "author": "me", "up": {"sql": "x"}})";
    // Every way a document can be refused, once each, among the good ones.
    static const std::vector<std::string> kRefused = {
        R"({"id": "1", "ID": "2"})",
        R"({"id": "1", "up": {"sql": "a", "SQL": "b"}})",
        R"({"id": "1", "up": {"createTable": [{"tableName": "t", "tablename": "u"}]}})",
        R"j({"id": "1", "up": "CREATE TABLE t (x INT)"})j",
        R"({"id": "1", "checkIgnore": ["a", 2]})",
        R"({"id": "1", "up": {"createTable": [null]}})",
        R"({"id": 1})",
        R"(["id", "1"])",
        R"({"id": "1"} trailing)",
        "{\"id\": \"1\", \"up\": {\"sql\": \"\xC3\x28\"}}",
        R"({"id": "1", "up": {"sql": 1e999}})",
        R"({"id": "1", "noTransaction": "yes"})",
        "",
    };
    if (i % 37 == 0) content = kRefused[static_cast<std::size_t>(i / 37 - 1) % kRefused.size()];
    paths.push_back(dir.write(id + ".json.klvrn", content));
  }
  paths.push_back(dir.str() + "/missing.json.klvrn");

  const std::vector<CheckedFile> together = readCheckedFiles(config, SqlSyntax::MySQL, paths);
  ASSERT_EQ(together.size(), paths.size());
  std::size_t problems = 0, warned = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const CheckedFile alone = readCheckedFile(config, SqlSyntax::MySQL, paths[i]);
    EXPECT_EQ(together[i].file.path, paths[i]);
    EXPECT_EQ(together[i].file.id(), alone.file.id());
    EXPECT_EQ(together[i].file.migration.Up.Sql, alone.file.migration.Up.Sql);
    EXPECT_EQ(together[i].unknownKeys, alone.unknownKeys);
    ASSERT_EQ(together[i].problem.has_value(), alone.problem.has_value());
    if (alone.problem) {
      EXPECT_EQ(together[i].problem->kind, alone.problem->kind);
      EXPECT_EQ(together[i].problem->reason, alone.problem->reason);
      EXPECT_EQ(together[i].checksum, "");
      ++problems;
    } else {
      Result<std::string> checksum = migrationChecksum(alone.file.migration);
      ASSERT_TRUE(checksum.ok());
      EXPECT_EQ(together[i].checksum, *checksum);
    }
    // The message of a refused document is the one decoding through the whole tree gives.
    if (alone.problem && alone.problem->kind == FileProblem::Kind::Undecodable) {
      Migration tree;
      const Status decoded = decodeJsonTree(*readWholeFile(paths[i]), tree);
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(alone.problem->reason, decoded.error().message);
    }
    if (!alone.unknownKeys.empty()) ++warned;
  }
  // undecodable, not a version, an up of unknown keys only, unreadable, the refused ones
  EXPECT_EQ(problems, 5u + 5u + 6u + 1u + 13u);
  EXPECT_EQ(warned, 6u);
}

}  // namespace
}  // namespace kelvoran::test
