/*
 * Pins down the JSON form of two record types, Migration and Config, in both directions. The
 * encoding tests compare whole strings, so indentation, key order and escapes are fixed to the
 * byte. The decoding tests pass a text and a record to decodeJson, then look at the returned
 * status, at the record and, where asked for, at the list of unknown keys. Two kinds of failure
 * are kept apart: malformed text, a repeated key or a top level that is not an object stores
 * nothing, while a value of the wrong kind is reported and the other fields are still filled.
 */
#include "migration/json_codec.h"

#include <gtest/gtest.h>

#include "app/config_codec.h"
#include "migration/sample_documents.h"
#include "support/error_text.h"

namespace kelvoran::test {
namespace {

// The whole text is compared, so a change to the sample migration or to the layout needs the same
// change in kCreateUsersJson.
TEST(JsonEncode, WritesTheCreateTableDocumentByteForByte) {
  EXPECT_EQ(encodeJson(createUsersMigration()), kCreateUsersJson);
}

TEST(JsonEncode, WritesTheDefaultConfigurationByteForByte) {
  EXPECT_EQ(encodeJson(builtInDefaults()), kDefaultConfigJson);
}

// An empty migration still shows "up" and "down" as empty objects, while an empty configuration
// shrinks to "{}". The indent is one space plus two per level: 3 for "up", 5 for "dropColumn", 7
// for the items of its list. The opening brace has no space before it, but the closing one has.
TEST(JsonEncode, OmitsEmptyTextAndListsButAlwaysWritesBothHalves) {
  EXPECT_EQ(encodeJson(Migration{}), "{\n   \"up\": {},\n   \"down\": {}\n }");
  EXPECT_EQ(encodeJson(Config{}), "{}");

  Migration m;
  // The second column has neither name nor type, yet it stays in the list as {}, so the number and
  // positions of the columns are kept.
  m.Up.DropColumn.push_back({"t", {{"only_name", ""}, {"", ""}}});
  EXPECT_EQ(encodeJson(m),
            "{\n"
            "   \"up\": {\n"
            "     \"dropColumn\": [\n"
            "       {\n"
            "         \"tableName\": \"t\",\n"
            "         \"columns\": [\n"
            "           {\n"
            "             \"fieldname\": \"only_name\"\n"
            "           },\n"
            "           {}\n"
            "         ]\n"
            "       }\n"
            "     ]\n"
            "   },\n"
            "   \"down\": {}\n"
            " }");
}

TEST(JsonEncode, EscapesText) {
  // The array of three control bytes needs its explicit length, because its first byte is NUL and
  // would end a plain literal. Literals such as "a\xFF" "b" are split because a hex escape takes
  // in the hex digits after it.
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain text / 'single' quotes", "plain text / 'single' quotes"},
      {"say \"hi\" \\ bye", R"(say \"hi\" \\ bye)"},
      {"a\nb\rc", R"(a\nb\rc)"},
      {"\t", R"(\u0009)"},
      {std::string("\0\x01\x1f", 3), R"(\u0000\u0001\u001f)"},
      {"\x7f", "\x7f"},
      {"1 < 2 && 3 > 2", R"(1 \u003c 2 \u0026\u0026 3 \u003e 2)"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"(\u2028|\u2029)"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a\xFF"
       "b",
       R"(a\ufffdb)"},
      {"end\xC3", R"(end\ufffd)"},
      {"\xE2\x82"
       "x",
       R"(\ufffd\ufffdx)"},
      {"\xC0\xAF", R"(\ufffd\ufffd)"},                      // overlong "/"
      {"\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},            // surrogate
      {"\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},  // above U+10FFFF
      {"\x80", R"(\ufffd)"},
  };
  for (const Case& c : cases) {
    Migration m;
    m.ID = c.text;
    // PrintToString makes the failing text readable, since it may hold NUL or invalid bytes.
    EXPECT_EQ(encodeJson(m),
              "{\n   \"id\": \"" + c.escaped + "\",\n   \"up\": {},\n   \"down\": {}\n }")
        << testing::PrintToString(c.text);
  }
}

// The whole decoded record is compared, so a value that landed in the wrong field fails a case
// just as a missing one does.
TEST(JsonDecode, MatchesKeysExactlyThenIgnoringCase) {
  struct Case {
    const char* name;
    std::string text;
    Migration expected;
  };
  Migration withId;
  withId.ID = "V1";
  Migration withColumn;
  withColumn.Up.AddColumn.push_back({"t", {{"c", "int"}}});
  Migration withSql;
  withSql.Down.Sql = "DROP";
  // A null counts as absent and the decode succeeds, for a whole half as well as for a single text
  // field; other values of the wrong kind are errors. Unknown keys are skipped together with what
  // they contain, so the array inside "extra" causes no complaint.
  const Case cases[] = {
      {"exact key", R"({"id": "V1"})", withId},
      {"key in other letter case", R"({"ID": "V1"})", withId},
      {"nested keys in other letter case",
       R"({"UP": {"ADDCOLUMN": [{"TableName": "t", "Columns": [{"FieldName": "c", "DataType": "int"}]}]}})",
       withColumn},
      {"unknown keys ignored",
       R"({"id": "V1", "author": "me", "extra": {"a": [1, 2]}, "up": {"x": 3}})", withId},
      {"null leaves the field alone", R"({"id": "V1", "up": null, "down": {"sql": null}})", withId},
      {"down half", R"({"down": {"sql": "DROP"}})", withSql},
  };
  for (const Case& c : cases) {
    Migration decoded;
    Status status = decodeJson(c.text, decoded);
    EXPECT_TRUE(status.ok()) << c.name << ": " << errorText(status);
    EXPECT_EQ(decoded, c.expected) << c.name;
  }
}

// Keys match ignoring letter case, so "up" and "UP" are one key: given twice, a reviewer and
// kelvoran would read different documents.
TEST(JsonDecode, AKeyGivenTwiceIsRefused) {
  // The raw strings use ~ as delimiter because SQL such as "(x INT)" followed by a quote contains
  // )", which would end an undelimited raw string. A key repeated in one spelling is named once,
  // and two spellings are both named in the order they appear. The "author" case shows that the
  // rule also holds inside an object whose own key is unknown.
  struct Case {
    std::string text, named;
  } cases[] = {
      {R"~({"id": "1", "id": "2"})~", "\"id\""},
      {R"~({"up": {"sql": "CREATE TABLE a (x INT)"}, "UP": {"sql": "DROP TABLE victim"}})~",
       "\"up\" and \"UP\""},
      {R"~({"id": "1", "ID": "2"})~", "\"id\" and \"ID\""},
      {R"~({"down": {"sql": "a", "Sql": "b"}})~", "\"sql\" and \"Sql\""},
      {R"~({"up": {"addColumn": [{"tableName": "t", "columns": [{"fieldname": "a",
           "FieldName": "b"}]}]}})~",
       "\"fieldname\" and \"FieldName\""},
      {R"~({"author": {"x": 1, "X": 2}})~", "\"x\" and \"X\""},
  };
  for (const Case& c : cases) {
    Migration decoded;
    // The preset value shows that nothing is stored on refusal. A decoder that put "1" into the
    // record before it met the second "id" would fail here.
    decoded.ID = "untouched";
    Status status = decodeJson(c.text, decoded);
    ASSERT_FALSE(status.ok()) << c.text;
    EXPECT_EQ(errorText(status), "the key " + c.named +
                                     " is given twice in one object (keys are matched ignoring "
                                     "letter case)");
    EXPECT_EQ(decoded.ID, "untouched") << c.text;
  }
  Config config;
  EXPECT_FALSE(decodeJson(R"~({"DbName": "a", "dbname": "b"})~", config).ok());
  EXPECT_EQ(config, Config{});

  // The same key in different objects is two keys.
  Migration both;
  EXPECT_TRUE(decodeJson(R"~({"up": {"sql": "a"}, "down": {"sql": "b"}})~", both).ok());
  EXPECT_EQ(both.Down.Sql, "b");
}

// Unknown keys do not make the decode fail, so the optional third argument is how a caller learns
// of a misspelt one.
TEST(JsonDecode, UnknownKeysAreListedBesideTheCaseMatchedOnes) {
  Migration decoded;
  std::vector<std::string> unknown;
  ASSERT_TRUE(decodeJson(R"({"ids": "1", "up": {"createTable": [{"tableName": "t",
                  "colums": []}], "SQl": "x", "sqll": "y"}, "noTransacton": "true"})",
                         decoded, &unknown)
                  .ok());
  // Paths are dotted, with a zero-based index for list items, and come in document order. "SQl" is
  // missing from the list because it matches "sql" when letter case is ignored; "sqll" differs by
  // a letter and is listed.
  EXPECT_EQ(unknown, (std::vector<std::string>{"ids", "up.createTable[0].colums", "up.sqll",
                                               "noTransacton"}));
  EXPECT_EQ(decoded.Up.Sql, "x");
  EXPECT_EQ(decoded.NoTransaction, "");
  Config config;
  // Emptied first, so that the next expectation does not depend on whether decodeJson clears the
  // list itself.
  unknown.clear();
  ASSERT_TRUE(decodeJson(R"({"DbPasword": "x", "dbname": "shop"})", config, &unknown).ok());
  EXPECT_EQ(unknown, std::vector<std::string>{"DbPasword"});
}

TEST(JsonDecode, ConfigKeysIgnoreLetterCase) {
  Config decoded;
  ASSERT_TRUE(
      decodeJson(R"({"dbhostname": "db1", "DBPORT": "5432", "DbType": "postgres", "nope": "x"})",
                 decoded)
          .ok());
  Config expected;
  expected.DbHostname = "db1";
  expected.DbPort = "5432";
  expected.DbType = "postgres";
  EXPECT_EQ(decoded, expected);
}

// In the first two texts "shop" is complete before the fault, yet the record keeps its defaults.
// The XML decoder differs here: it keeps the fields that were complete.
TEST(JsonDecode, InvalidJsonLeavesTheRecordUntouched) {
  for (const char* text : {"{\n  \"DbName\": \"shop\",\n  \"DbPort\": \"33",
                           "{\"DbName\": \"shop\",}", "", "not json"}) {
    Config decoded = builtInDefaults();
    Status status = decodeJson(text, decoded);
    EXPECT_FALSE(status.ok()) << text;
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(errorText(status).rfind("parse error at line ", 0), 0u) << errorText(status);
    EXPECT_EQ(decoded, builtInDefaults()) << text;
  }
  Config decoded;
  EXPECT_NE(errorText(decodeJson("{\n  \"DbName\": \"shop\"\n  \"DbPort\": \"3306\"}", decoded))
                .find("line 3, column"),
            std::string::npos);
}

// A wrong kind of value does not stop the decoding: "DbUsername" comes after the refused "DbPort"
// and is still stored, while DbPort stays empty. The caller gets a failed status together with a
// partly filled record.
TEST(JsonDecode, WrongKindOfValueNamesTheKeyAndKeepsTheRest) {
  Config config;
  Status status = decodeJson(R"({"DbName": "shop", "DbPort": 3306, "DbUsername": "app"})", config);
  EXPECT_EQ(errorText(status), R"("DbPort": expected a string, found number)");
  EXPECT_EQ(config.DbName, "shop");
  EXPECT_EQ(config.DbPort, "");
  EXPECT_EQ(config.DbUsername, "app");

  struct Case {
    const char* text;
    const char* error;
  };
  // The error path has the same form as the paths of unknown keys, so a fault deep in a list can
  // be located: the first column of the first addColumn is up.addColumn[0].columns[0].
  const Case cases[] = {
      {R"({"id": true})", R"("id": expected a string, found boolean)"},
      {R"({"id": {"a": "b"}})", R"("id": expected a string, found object)"},
      {R"({"up": []})", R"("up": expected an object, found array)"},
      {R"({"up": {"dropTable": {"tableName": "t"}}})",
       R"("up.dropTable": expected an array, found object)"},
      {R"({"up": {"dropTable": ["t"]}})", R"("up.dropTable[0]": expected an object, found string)"},
      {R"({"up": {"addColumn": [{"columns": [{"fieldname": 1}]}]}})",
       R"("up.addColumn[0].columns[0].fieldname": expected a string, found number)"},
  };
  for (const Case& c : cases) {
    Migration m;
    EXPECT_EQ(errorText(decodeJson(c.text, m)), c.error) << c.text;
  }
}

// A null is refused here, although a null field is accepted and skipped.
TEST(JsonDecode, TopLevelMustBeAnObject) {
  for (const char* text : {"[]", "\"id\"", "42", "null"}) {
    Migration m;
    Status status = decodeJson(text, m);
    EXPECT_EQ(errorText(status).rfind("expected a JSON object at the top level", 0), 0u)
        << text << ": " << errorText(status);
    EXPECT_EQ(m, Migration{});
  }
}

TEST(JsonDecode, ListsAreReplacedNotAppended) {
  Migration m;
  // Decoding into a record that already holds a list drops the old items; appending would give a
  // size of 2.
  m.Up.DropTable.push_back({"stale"});
  ASSERT_TRUE(decodeJson(R"({"up": {"dropTable": [{"tableName": "fresh"}]}})", m).ok());
  ASSERT_EQ(m.Up.DropTable.size(), 1u);
  EXPECT_EQ(m.Up.DropTable[0].TableName, "fresh");
}

TEST(JsonRoundTrip, EveryOperationSurvivesEncodeAndDecode) {
  // The round trip covers just the operations this sample contains, so a new kind of operation has
  // to be added there to be tested here.
  const Migration original = everyOperationMigration();
  Migration decoded;
  Status status = decodeJson(encodeJson(original), decoded);
  ASSERT_TRUE(status.ok()) << errorText(status);
  EXPECT_EQ(decoded, original);

  Config config = builtInDefaults();
  // Quote, angle brackets, ampersand and newline are characters the encoder escapes, so the value
  // returns intact only if the decoder undoes each escape.
  config.DbPassword = "p\"w<d>&\n";
  config.AutoAddColumns = "id:int created_at:datetime";
  Config decodedConfig;
  ASSERT_TRUE(decodeJson(encodeJson(config), decodedConfig).ok());
  EXPECT_EQ(decodedConfig, config);
}

}  // namespace
}  // namespace kelvoran::test

namespace kelvoran::test {
namespace {

TEST(JsonCheckIgnore, ListOfRuleNamesRoundTripsAndIsLeftOutWhenEmpty) {
  Migration m = createUsersMigration();
  m.CheckIgnore = {"drop-table", "irreversible"};
  const std::string encoded = encodeJson(m);
  // The fragment runs from the line break before "checkIgnore" up to "up", so it fixes the place
  // of the list directly before the halves as well as its layout.
  EXPECT_NE(
      encoded.find("\n   \"checkIgnore\": [\n     \"drop-table\",\n     \"irreversible\"\n   ],"
                   "\n   \"up\""),
      std::string::npos)
      << encoded;
  Migration decoded;
  ASSERT_TRUE(decodeJson(encoded, decoded).ok());
  EXPECT_EQ(decoded, m);
  // The same migration without rule names still gives the stored text, which shows that the key is
  // left out for an empty list.
  EXPECT_EQ(encodeJson(createUsersMigration()), kCreateUsersJson);

  Migration wrong;
  EXPECT_EQ(errorText(decodeJson(R"({"checkIgnore": ["a", 1]})", wrong)),
            "\"checkIgnore[1]\": expected a string, found number");
  // The list keeps the item read before the faulty one at index 1.
  EXPECT_EQ(wrong.CheckIgnore, std::vector<std::string>{"a"});
}

// The SQL under the unknown key "statement" is not taken as the up half's SQL, yet the status is
// ok; the list of unknown keys is the sign that something was passed over. The index in
// up.createTable[1].colums points to the second table, the one with the misspelt key.
TEST(JsonDecode, NamesUnknownKeysByPathAndStillDecodes) {
  Migration m;
  std::vector<std::string> unknownKeys;
  const Status status = decodeJson(
      R"js({"id": "1", "comment": "x", "up": {"statement": "CREATE TABLE a (x int)",
          "createTable": [{"tableName": "a"}, {"tableName": "b", "colums": []}]},
          "DOWN": {"SQL": "DROP TABLE a"}})js",
      m, &unknownKeys);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(unknownKeys,
            (std::vector<std::string>{"comment", "up.statement", "up.createTable[1].colums"}));
  EXPECT_EQ(m.ID, "1");
  EXPECT_EQ(m.Down.Sql, "DROP TABLE a");
}

}  // namespace
}  // namespace kelvoran::test
