/*
 * Pins down the XML form of the Migration and Config records in both directions, with exact
 * strings for encoding and whole records for decoding. Element names match in the way JSON keys
 * do, but lists are written as repeated elements without a wrapper, so the decoder has to tell a
 * further list item from a single field given twice. Failures also differ from JSON: text that
 * breaks off part way keeps the fields that were already complete, whereas a repeated single field
 * leaves the record untouched.
 */
#include "migration/xml_codec.h"

#include <gtest/gtest.h>

#include "app/config_codec.h"
#include "migration/sample_documents.h"
#include "support/error_text.h"

namespace kelvoran::test {
namespace {

TEST(XmlEncode, WritesTheCreateTableDocumentByteForByte) {
  EXPECT_EQ(encodeXml(createUsersMigration()), kCreateUsersXml);
}

// Fields without a value, such as DbPassword, get no element at all. The root line starts with a
// space, unlike the opening brace of the JSON form.
TEST(XmlEncode, WritesTheDefaultConfiguration) {
  EXPECT_EQ(encodeXml(builtInDefaults()),
            " <Config>\n"
            "   <DbHostname>localhost</DbHostname>\n"
            "   <DbPort>3306</DbPort>\n"
            "   <DbType>mysql</DbType>\n"
            "   <IndexPrefix>idx</IndexPrefix>\n"
            "   <MigrationDirectory>./</MigrationDirectory>\n"
            "   <MigrationFileExtension>klvrn</MigrationFileExtension>\n"
            "   <MigrationOutputFormat>json</MigrationOutputFormat>\n"
            "   <MigrationTableName>schema_migrations</MigrationTableName>\n"
            " </Config>");
}

// An element without content is written as an opening and a closing tag on one line, not as a
// self-closing tag. The column with neither name nor type still gets its <columns></columns>, so
// decoding finds two columns again. As in JSON, the indent is one space plus two per level.
TEST(XmlEncode, EmptyHalvesAndColumnsStayOnOneLine) {
  EXPECT_EQ(encodeXml(Migration{}), " <Migration>\n   <up></up>\n   <down></down>\n </Migration>");
  EXPECT_EQ(encodeXml(Config{}), " <Config></Config>");

  Migration m;
  m.Up.DropColumn.push_back({"t", {{"only_name", ""}, {"", ""}}});
  EXPECT_EQ(encodeXml(m),
            " <Migration>\n"
            "   <up>\n"
            "     <dropColumn>\n"
            "       <tableName>t</tableName>\n"
            "       <columns>\n"
            "         <fieldname>only_name</fieldname>\n"
            "       </columns>\n"
            "       <columns></columns>\n"
            "     </dropColumn>\n"
            "   </up>\n"
            "   <down></down>\n"
            " </Migration>");
}

TEST(XmlEncode, EscapesText) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Tab, newline and carriage return become character references; a bare carriage return would be
  // turned into a newline by an XML parser. Other control characters below U+0020 cannot occur in
  // XML 1.0, not even as references, so each becomes U+FFFD and the original is lost. Invalid
  // UTF-8 is replaced byte by byte, giving three replacements for ED A0 80. U+2028 passes
  // unchanged here, although the JSON encoder escapes it.
  const Case cases[] = {
      {"plain / text", "plain / text"},
      {"say \"hi\" it's", "say &#34;hi&#34; it&#39;s"},
      {"1 < 2 && 3 > 2", "1 &lt; 2 &amp;&amp; 3 &gt; 2"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8"},
      {std::string("\0\x01\x1f", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x7f", "\x7f"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE is not an XML character
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    Migration m;
    m.ID = c.text;
    EXPECT_EQ(encodeXml(m), " <Migration>\n   <id>" + c.escaped +
                                "</id>\n   <up></up>\n   <down></down>\n </Migration>")
        << testing::PrintToString(c.text);
  }
}

// Each case decodes into a fresh record and compares all of it, so content taken from an unknown
// element or an attribute would show.
TEST(XmlDecode, MatchingRules) {
  struct Case {
    const char* name;
    const char* text;
    Migration expected;
  };
  Migration withId;
  withId.ID = "V1";
  Migration twoColumns;
  // Expected by two cases: columns given as <columns> twice, and as <columns> then <Columns>. Both
  // spellings have to feed the same list, in document order.
  twoColumns.Up.CreateTable.push_back({"users", {{"name", "varchar(255)"}, {"age", "int"}}});
  Migration twoTables;
  twoTables.Down.DropTable = {{"a"}, {"b"}};
  // The root element may have any name, since it is not used to tell which record is meant; the
  // caller decides that by the type it passes.
  const Case cases[] = {
      {"any root name", "<Document><id>V1</id></Document>", withId},
      {"declaration and comments",
       "<?xml version=\"1.0\"?><!-- x --><Migration><id>V1</id></Migration>", withId},
      {"attributes ignored",
       R"(<Migration version="2"><id lang="en">V1</id><up x="1"></up></Migration>)", withId},
      {"unknown elements ignored",
       "<Migration><author>me</author><id>V1</id><up><alterTable/></up></Migration>", withId},
      {"names match ignoring letter case, as JSON keys do",
       "<Migration><ID>V1</ID><UP><SQL>x</SQL></UP></Migration>",
       [] {
         Migration m;
         m.ID = "V1";
         m.Up.Sql = "x";
         return m;
       }()},
      {"list items in any letter case append",
       "<M><up><createTable><TableName>users</TableName>"
       "<columns><fieldname>name</fieldname><datatype>varchar(255)</datatype></columns>"
       "<Columns><FieldName>age</FieldName><DataType>int</DataType></Columns>"
       "</createTable></up></M>",
       twoColumns},
      {"repeated columns append",
       "<M><up><createTable><tableName>users</tableName>"
       "<columns><fieldname>name</fieldname><datatype>varchar(255)</datatype></columns>"
       "<columns><fieldname>age</fieldname><datatype>int</datatype></columns>"
       "</createTable></up></M>",
       twoColumns},
      {"repeated operations append",
       "<M><down><dropTable><tableName>a</tableName></dropTable>"
       "<dropTable><tableName>b</tableName></dropTable></down></M>",
       twoTables},
  };
  for (const Case& c : cases) {
    Migration decoded;
    Status status = decodeXml(c.text, decoded);
    EXPECT_TRUE(status.ok()) << c.name << ": " << errorText(status);
    EXPECT_EQ(decoded, c.expected) << c.name;
  }
}

// A repeated <columns> or <dropTable> adds an item, but a second <id>, <up> or <sql> under one
// parent would leave open which one counts, so the text is refused.
TEST(XmlDecode, AnElementGivenTwiceIsRefusedUnlessItIsAListItem) {
  struct Case {
    std::string text, named;
  } cases[] = {
      {"<Migration><id>1</id><id>2</id></Migration>", "<id> in <Migration>"},
      {"<Migration><up><sql>a</sql></up><up><sql>b</sql></up></Migration>", "<up> in <Migration>"},
      {"<M><down><sql>a</sql><sql>DROP TABLE victim</sql></down></M>", "<sql> in <down>"},
      {"<M><up><createTable><tableName>a</tableName><tableName>b</tableName></createTable></up>"
       "</M>",
       "<tableName> in <createTable>"},
  };
  for (const Case& c : cases) {
    Migration decoded;
    // Shows that the refusal comes without a partial result: the first <id> is complete, yet it
    // does not replace the preset value.
    decoded.ID = "untouched";
    Status status = decodeXml(c.text, decoded);
    ASSERT_FALSE(status.ok()) << c.text;
    EXPECT_EQ(errorText(status), "the element " + c.named + " is given twice");
    EXPECT_EQ(decoded.ID, "untouched");
  }
  // Two spellings of one field are one field given twice, as in JSON.
  Migration decoded;
  // Differing spellings get a longer message that quotes both, because the reader may not see at
  // once that <id> and <ID> are the same field.
  Status status = decodeXml("<Migration><id>1</id><ID>2</ID></Migration>", decoded);
  EXPECT_EQ(errorText(status),
            "the element <id> in <Migration> is given twice, as <id> and <ID> (element names "
            "are matched ignoring letter case)");
  EXPECT_EQ(decoded, Migration{});
  for (const char* text : {"<Config><DbName>a</DbName><DbName>b</DbName></Config>",
                           "<Config><dbname>a</dbname><DBNAME>b</DBNAME></Config>"}) {
    Config config;
    EXPECT_FALSE(decodeXml(text, config).ok()) << text;
    EXPECT_EQ(config, Config{}) << text;
  }
}

// The decode succeeds and the names are returned beside it. XML has no list syntax, so the index
// in a path counts the repeated elements: the second <createTable> is up.createTable[1].
TEST(XmlDecode, UnknownElementsAreListed) {
  Migration decoded;
  std::vector<std::string> unknown;
  ASSERT_TRUE(decodeXml("<Migration><Ident>1</Ident><up><createTable><tableName>t</tableName>"
                        "<colums/></createTable><createTable><colum/></createTable></up>"
                        "</Migration>",
                        decoded, &unknown)
                  .ok());
  EXPECT_EQ(unknown, (std::vector<std::string>{"Ident", "up.createTable[0].colums",
                                               "up.createTable[1].colum"}));
}

// Entities, character references and CDATA sections are joined into one value, in which the markup
// inside CDATA stays plain text. A value made up of blanks is kept as it is, not trimmed to
// nothing.
TEST(XmlDecode, TextKeepsEntitiesCdataAndBlanks) {
  Migration m;
  ASSERT_TRUE(
      decodeXml("<Migration><up><sql>a &lt; b &amp;&#34;c&#34;&#xA;<![CDATA[<raw>]]></sql></up>"
                "<down><sql>  </sql></down></Migration>",
                m)
          .ok());
  EXPECT_EQ(m.Up.Sql, "a < b &\"c\"\n<raw>");
  EXPECT_EQ(m.Down.Sql, "  ");
}

// Fields that the text does not mention stay empty, since the record was empty to begin with.
TEST(XmlDecode, ConfigFromAnyRoot) {
  Config config;
  ASSERT_TRUE(
      decodeXml("<settings><DbName>shop</DbName><dbport>5432</dbport><dbtype>postgres</dbtype>"
                "</settings>",
                config)
          .ok());
  Config expected;
  expected.DbName = "shop";
  expected.DbPort = "5432";
  expected.DbType = "postgres";
  EXPECT_EQ(config, expected);
}

TEST(XmlDecode, MalformedXmlReportsWhereAndKeepsOnlyCompleteFields) {
  Config config;
  // The text ends inside <DbPort>. DbName was closed before that and is kept, while "33" is
  // dropped, as it may be the start of a longer value such as 3306.
  Status status = decodeXml("<Config>\n  <DbName>shop</DbName>\n  <DbPort>33", config);
  EXPECT_EQ(errorText(status).rfind("XML parse error at line 3, column", 0), 0u)
      << errorText(status);
  EXPECT_EQ(config.DbName, "shop");
  EXPECT_EQ(config.DbPort, "") << "a value cut off by the end of the text is not taken";

  Migration m;
  // The same rule applies to a whole operation: its table name and first column are closed, but
  // <createTable> itself is not, so none of it is stored. A table with some of its columns missing
  // would otherwise look like a valid one.
  status = decodeXml(
      "<Migration><id>V1</id><up><createTable><tableName>t</tableName>"
      "<columns><fieldname>a</fieldname></columns><columns><fieldname>b",
      m);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(m.ID, "V1");
  EXPECT_EQ(m.Up.CreateTable.size(), 0u) << "an operation cut off part way is not taken";

  // The last text has its tags closed in the wrong order, which is an error even though none of
  // its elements is known.
  for (const char* text : {"", "not xml", "<a><b></a>"}) {
    Migration empty;
    EXPECT_FALSE(decodeXml(text, empty).ok()) << text;
  }
}

TEST(XmlRoundTrip, EveryOperationSurvivesEncodeAndDecode) {
  const Migration original = everyOperationMigration();
  Migration decoded;
  Status status = decodeXml(encodeXml(original), decoded);
  ASSERT_TRUE(status.ok()) << errorText(status);
  EXPECT_EQ(decoded, original);

  Config config = builtInDefaults();
  config.AutoAddColumns = "id:int created_at:datetime";
  // Holds the five characters with a special meaning in XML and a tab, all of which come back
  // exactly. Other control characters could not be used here, since encoding replaces them.
  config.DbPassword = "p\"w<d>&'\t";
  Config decodedConfig;
  ASSERT_TRUE(decodeXml(encodeXml(config), decodedConfig).ok());
  EXPECT_EQ(decodedConfig, config);
}

}  // namespace
}  // namespace kelvoran::test

namespace kelvoran::test {
namespace {

// Rule names follow the list convention of one element per item, placed between <id> and <up>. The
// fragment searched for spans both neighbours, so it fixes the position as well.
TEST(XmlCheckIgnore, OneElementPerRuleName) {
  Migration m = createUsersMigration();
  m.CheckIgnore = {"drop-table", "irreversible"};
  const std::string encoded = encodeXml(m);
  EXPECT_NE(encoded.find("<id>20150321143005</id>\n   <checkIgnore>drop-table</checkIgnore>\n"
                         "   <checkIgnore>irreversible</checkIgnore>\n   <up>"),
            std::string::npos)
      << encoded;
  Migration decoded;
  ASSERT_TRUE(decodeXml(encoded, decoded).ok());
  EXPECT_EQ(decoded, m);
  // Without rule names the output equals the stored sample, so an empty list leaves no element
  // behind.
  EXPECT_EQ(encodeXml(createUsersMigration()), kCreateUsersXml);
}

TEST(XmlDecode, NamesUnknownElementsByPath) {
  Migration m;
  std::vector<std::string> unknownKeys;
  const Status status = decodeXml(
      "<Migration><id>1</id><comment>x</comment><up><statement>CREATE TABLE a (x int)"
      "</statement><createTable><tableName>a</tableName></createTable><createTable>"
      "<tableName>b</tableName><colums/></createTable></up></Migration>",
      m, &unknownKeys);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(unknownKeys,
            (std::vector<std::string>{"comment", "up.statement", "up.createTable[1].colums"}));
  // The unknown child does not cost the second table its place in the list.
  EXPECT_EQ(m.Up.CreateTable.size(), 2u);
}

}  // namespace
}  // namespace kelvoran::test
