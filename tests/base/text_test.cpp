#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvoran {
namespace {

TEST(Text, CaseMappingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(asciiLower("XML"), "xml");
  EXPECT_EQ(asciiLower("Schema_Migrations_2"), "schema_migrations_2");
  EXPECT_EQ(asciiLower("\xc3\x89"), "\xc3\x89");
  // "É" is \xc3\x89; a locale-aware mapping would change its bytes or break the sequence.
  const std::string mixed = "Schema_Migrations_2 \xc3\x89t\xc3\xa9 @[`{";
  EXPECT_EQ(asciiUpper(mixed), "SCHEMA_MIGRATIONS_2 \xc3\x89T\xc3\xa9 @[`{");
  EXPECT_TRUE(equalsIgnoringAsciiCase("DbPort", "dbPORT"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("DbPort", "DbPor"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xc3\xa9", "\xc3\x89"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));  // 0x40 and 0x60 differ by the case bit only
}

TEST(Text, Utf8StepsAcceptOnlyWellFormedSequences) {
  struct Case {
    std::string text;
    char32_t codePoint;
    std::size_t length;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\x80", kInvalidByte, 1},              // stray continuation byte
      {"\xc0\xaf", kInvalidByte, 1},          // overlong
      {"\xe0\x80\xaf", kInvalidByte, 1},      // overlong
      {"\xed\xa0\x80", kInvalidByte, 1},      // surrogate
      {"\xf4\x90\x80\x80", kInvalidByte, 1},  // above U+10FFFF
      {"\xe2\x82", kInvalidByte, 1},          // cut short
      {"\xe2\x28\xac", kInvalidByte, 1},      // continuation missing
  };
  for (const Case& c : cases) {
    const Utf8Step step = nextUtf8(c.text, 0);
    EXPECT_EQ(step.codePoint, c.codePoint) << c.text;
    EXPECT_EQ(step.length, c.length) << c.text;
  }
}

TEST(Text, QuotingEscapesWhatIsNotPlainText) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain ./ text", R"("plain ./ text")"},
      {"\"\\", R"("\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\x85\xc2\xa0\xe2\x80\xa8", R"("\u0085\u00a0\u2028")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is not UTF-8
      {"\xc0\xaf", R"("\xc0\xaf")"},          // nor is an overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(quoteText(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace kelvoran
