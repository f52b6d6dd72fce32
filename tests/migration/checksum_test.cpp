#include "migration/checksum.h"

#include <gtest/gtest.h>

#include "migration/json_codec.h"
#include "migration/sample_documents.h"
#include "migration/xml_codec.h"

namespace kelvoran::test {
namespace {

// SHA-256 of kCreateUsersJson, the file as kelvoran has always written it (sha256sum). Stored
// checksums depend on this value: a change of the canonical form must never alter it.
constexpr const char* kCreateUsersChecksum =
    "90539550f7f338a57e253f35fbf5ea117982af162e2391d9b886fb84abea419e";

std::string checksumOf(const Migration& migration) {
  Result<std::string> checksum = migrationChecksum(migration);
  EXPECT_TRUE(checksum.ok());
  return checksum.ok() ? *checksum : std::string();
}

Migration decodedJson(std::string_view text) {
  Migration migration;
  EXPECT_TRUE(decodeJson(text, migration).ok()) << text;
  return migration;
}

TEST(MigrationChecksum, OnlyTheMeaningCountsNotTheFile) {
  Migration xml;
  ASSERT_TRUE(decodeXml(kCreateUsersXml, xml).ok());
  // One line, other key order and letter case, escapes where none are needed, empty fields.
  const char* reshaped =
      R"({"DOWN":{"dropTable":[{"tableName":"users"}]},"noTransaction":"","checkIgnore":[],)"
      R"("up":{"sql":"","createTable":[{"columns":[{"fieldname":"n\u0061me","datatype":)"
      R"js("varchar(255)"},{"datatype":"int","FieldName":"age"}],"tableName":"users"}]},)js"
      R"("id":"20150321143005"})";
  const std::string expected = kCreateUsersChecksum;
  EXPECT_EQ(checksumOf(createUsersMigration()), expected);
  EXPECT_EQ(checksumOf(decodedJson(kCreateUsersJson)), expected);
  EXPECT_EQ(checksumOf(decodedJson(reshaped)), expected);
  EXPECT_EQ(checksumOf(xml), expected);
}

TEST(MigrationChecksum, AnyChangeOfAValueChangesIt) {
  const std::string original = checksumOf(createUsersMigration());
  const auto changed = [](auto edit) {
    Migration m = createUsersMigration();
    edit(m);
    return checksumOf(m);
  };
  EXPECT_NE(changed([](Migration& m) { m.Up.CreateTable[0].Columns[0].DataType = "varchar(100)"; }),
            original);
  EXPECT_NE(changed([](Migration& m) { m.Up.CreateTable[0].Columns[1].FieldName = "years"; }),
            original);
  EXPECT_NE(changed([](Migration& m) {
              std::swap(m.Up.CreateTable[0].Columns[0], m.Up.CreateTable[0].Columns[1]);
            }),
            original);
  EXPECT_NE(changed([](Migration& m) { m.Down.Sql = "DROP TABLE users"; }), original);
  EXPECT_NE(changed([](Migration& m) { m.NoTransaction = "true"; }), original);
  EXPECT_NE(changed([](Migration& m) { m.ID = "20150321143006"; }), original);
}

// checkIgnore steers only `check`: silencing a rule on an applied migration is no edit of it.
TEST(MigrationChecksum, CheckIgnoreIsLeftOut) {
  Migration m = createUsersMigration();
  m.CheckIgnore = {"drop-table", "irreversible"};
  EXPECT_EQ(checksumOf(m), kCreateUsersChecksum);
  EXPECT_EQ(canonicalForm(m), kCreateUsersJson);
}

}  // namespace
}  // namespace kelvoran::test
