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

// The canonical forms of a few documents, byte for byte, and their SHA-256 (sha256sum of the
// text): stored checksums depend on both, so neither may ever change.
TEST(MigrationChecksum, PinnedDigestsNeverChange) {
  struct Case {
    const char* name;
    std::string document;  // as a file may hold it
    std::string canonical;
    const char* digest;
  } cases[] = {
      {"outside a transaction",
       R"~({"up": {"sql": "CREATE INDEX CONCURRENTLY i ON t (c)"}, "noTransaction": "true",
           "down": {"sql": "DROP INDEX CONCURRENTLY i"}, "id": "20240101000003"})~",
       "{\n   \"id\": \"20240101000003\",\n   \"noTransaction\": \"true\",\n   \"up\": {\n     "
       "\"sql\": \"CREATE INDEX CONCURRENTLY i ON t (c)\"\n   },\n   \"down\": {\n     \"sql\": "
       "\"DROP INDEX CONCURRENTLY i\"\n   }\n }",
       "064d2c9f9bbcb0cfbe5a7c1b2d0a2eee9132a43d78a74622cfe52b8521175508"},
      {"a composite index, with the default noTransaction written out",
       R"~({"id": "20240101000004", "noTransaction": "false",
           "up": {"addIndex": [{"tableName": "orders", "columns": [{"fieldname": "tenant_id"},
                  {"fieldname": "created_at"}]}]},
           "down": {"dropIndex": [{"tableName": "orders", "columns": [{"fieldname": "tenant_id"},
                    {"fieldname": "created_at"}]}]}})~",
       "{\n   \"id\": \"20240101000004\",\n   \"up\": {\n     \"addIndex\": [\n       {\n         "
       "\"tableName\": \"orders\",\n         \"columns\": [\n           {\n             "
       "\"fieldname\": \"tenant_id\"\n           },\n           {\n             \"fieldname\": "
       "\"created_at\"\n           }\n         ]\n       }\n     ]\n   },\n   \"down\": {\n     "
       "\"dropIndex\": [\n       {\n         \"tableName\": \"orders\",\n         \"columns\": "
       "[\n           {\n             \"fieldname\": \"tenant_id\"\n           },\n           "
       "{\n             \"fieldname\": \"created_at\"\n           }\n         ]\n       }\n     "
       "]\n   }\n }",
       "9d977f1b85e9e30265f1b3f1aa1ea9811884baef0b4c802fe94f3ecbb745d279"},
      {"escaped SQL and an empty down half",
       R"~({"id": "7", "up": {"sql": "INSERT INTO t VALUES ('<a & b>');\nSELECT \"x\""}})~",
       "{\n   \"id\": \"7\",\n   \"up\": {\n     \"sql\": \"INSERT INTO t VALUES "
       "('\\u003ca \\u0026 b\\u003e');\\nSELECT \\\"x\\\"\"\n   },\n   \"down\": {}\n }",
       "87a9e6e58caa24c74b61d5bb6e430a594faf78d5e793af2430ba89f135f536d9"},
  };
  for (const Case& c : cases) {
    const Migration migration = decodedJson(c.document);
    EXPECT_EQ(canonicalForm(migration), c.canonical) << c.name;
    EXPECT_EQ(checksumOf(migration), c.digest) << c.name;
  }
  EXPECT_EQ(checksumOf(decodedJson(kCreateUsersJson)), kCreateUsersChecksum);
}

// A field written with its documented default means what leaving it out means.
TEST(MigrationChecksum, AFieldEqualToItsDefaultIsNoEdit) {
  Migration m = createUsersMigration();
  m.NoTransaction = "false";
  EXPECT_EQ(checksumOf(m), kCreateUsersChecksum);
  EXPECT_EQ(canonicalForm(m), kCreateUsersJson);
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
