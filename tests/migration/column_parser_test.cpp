/*
 * Runs one table of column words through the parser and compares three results per row: the
 * columns, the error text and what reached standard error. The strict flag of a row becomes the
 * list of checks handed to the parser; with the "fieldname" check a bare name is an error, without
 * it the name becomes a column with no type. A failing row expects no columns at all, even if
 * earlier words were good. Standard error is captured around the parser call alone, so the warning
 * must be written before that call returns.
 */
#include "migration/column_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_text.h"

namespace kelvoran {
namespace {

// Compared byte for byte, colour escapes and line feed included, so a change of the logger's
// colours fails here too.
const std::string kInfoLine =
    "\x1b[97m[\x1b[0;36mINFO\x1b[97m] Down Migration might not work due to less data\x1b[0m\n";

// For words whose shape does not fit name:type. The word is quoted after trimming: "age, " is
// reported as "age".
std::string wrongWord(const std::string& word) {
  return "Either fieldname or datatype provided is wrong : \"" + word + "\".";
}
// For words of the right shape whose type is unknown, or does not take the numbers given, as in
// int(10,2).
std::string wrongType(const std::string& word) {
  return "May be wrong datatype provided : \"" + word + "\".";
}

// One parser call and its outcome. An empty error means success; a row with an error leaves
// columns empty.
struct Case {
  std::string label;
  std::vector<std::string> words;
  bool strict;
  std::vector<Column> columns;
  std::string error;
  // Defaults to false, so a row that says nothing about warnings demands a silent standard error.
  bool warns = false;
};

TEST(FieldAndDataType, GrammarEdgesMessagesAndWarning) {
  // The longest name accepted: with ":text" it parses, while one more letter, "p", makes sixteen
  // and is refused.
  const std::string fifteen = "abcdefghijklmno";
  // Lenient rows show what is still refused without the check. "age:integr" has the right shape
  // and fails on its type in both modes, but "price:decimal(10,2,1)" does not fit the shape, so
  // the whole word is taken as a bare name.
  const std::vector<Case> cases = {
      {"no words", {}, true, {}, ""},
      {"no words lenient", {}, false, {}, ""},
      {"name and type", {"age:int"}, true, {{"age", "int"}}, ""},
      {"length kept", {"name:varchar(255)"}, true, {{"name", "varchar(255)"}}, ""},
      {"case as typed", {"name:VarChar(40)"}, true, {{"name", "VarChar(40)"}}, ""},
      {"type of another database", {"key:uuid"}, true, {{"key", "uuid"}}, ""},
      {"two digits after the type", {"n8:int8"}, true, {{"n8", "int8"}}, ""},
      {"name of digits, _ and $", {"1_$:int"}, true, {{"1_$", "int"}}, ""},
      {"fifteen-character name", {fifteen + ":text"}, true, {{fifteen, "text"}}, ""},
      {"trailing comma and spaces", {" id:int(11), "}, true, {{"id", "int(11)"}}, ""},
      {"leading commas", {",,age:int"}, true, {{"age", "int"}}, ""},
      {"duplicates kept", {"a1:int", "a1:int"}, true, {{"a1", "int"}, {"a1", "int"}}, ""},
      {"one-character name", {"n:int"}, true, {}, wrongWord("n:int")},
      {"sixteen-character name", {fifteen + "p:int"}, true, {}, wrongWord(fifteen + "p:int")},
      {"three digits after the type", {"x1:int123"}, true, {}, wrongWord("x1:int123")},
      {"underscore in the type", {"tx:txid_snapshot"}, true, {}, wrongWord("tx:txid_snapshot")},
      {"precision and scale", {"price:decimal(10,2)"}, true, {{"price", "decimal(10,2)"}}, ""},
      {"precision and scale kept as typed",
       {"p1:Numeric(5,0)"},
       true,
       {{"p1", "Numeric(5,0)"}},
       ""},
      {"precision and scale on a type without them",
       {"n1:int(10,2)"},
       true,
       {},
       wrongType("n1:int(10,2)")},
      {"three numbers", {"p1:decimal(10,2,1)"}, true, {}, wrongWord("p1:decimal(10,2,1)")},
      {"empty scale", {"p1:decimal(10,)"}, true, {}, wrongWord("p1:decimal(10,)")},
      {"empty precision", {"p1:decimal(,2)"}, true, {}, wrongWord("p1:decimal(,2)")},
      {"space after the comma", {"p1:decimal(10, 2)"}, true, {}, wrongWord("p1:decimal(10, 2)")},
      {"empty length", {"id:int()"}, true, {}, wrongWord("id:int()")},
      {"text after the length", {"id:int(1)x"}, true, {}, wrongWord("id:int(1)x")},
      {"space around the colon", {"id :int"}, true, {}, wrongWord("id :int")},
      {"two columns in one word", {"a1:int,b1:int"}, true, {}, wrongWord("a1:int,b1:int")},
      {"bare name strict", {"age"}, true, {}, wrongWord("age")},
      {"message quotes the trimmed word", {"age, "}, true, {}, wrongWord("age")},
      {"unknown type", {"age:integr"}, true, {}, wrongType("age:integr")},
      {"unknown type lenient", {"age:integr"}, false, {}, wrongType("age:integr")},
      {"first failing word decides",
       {"ok:int", "bad:nope", "n:int"},
       true,
       {},
       wrongType("bad:nope")},
      {"bare names lenient, one warning",
       {"age", "name:varchar(9)", "price:decimal(10,2,1)"},
       false,
       {{"age", ""}, {"name", "varchar(9)"}, {"price:decimal(10,2,1)", ""}},
       "",
       true},
      {"lone comma lenient", {","}, false, {{"", ""}}, "", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> checks;
    // An empty list of checks is the lenient mode.
    if (c.strict) checks.emplace_back("fieldname");
    testing::internal::CaptureStderr();
    Result<std::vector<Column>> parsed = fieldAndDataType(c.words, checks);
    const std::string err = testing::internal::GetCapturedStderr();
    // A failed parse is read as an empty list, so one comparison serves good and bad rows.
    EXPECT_EQ(parsed ? *parsed : std::vector<Column>{}, c.columns) << c.label;
    EXPECT_EQ(errorText(parsed), c.error) << c.label;
    if (c.warns) {
      // The logger puts the date and time in front.
      ASSERT_EQ(err.size(), 20 + kInfoLine.size()) << c.label << ": " << err;
      // Skips the 20 characters of the time stamp. The size assertion before it also proves that
      // the warning came once, even with two bare names in the row.
      EXPECT_EQ(err.substr(20), kInfoLine) << c.label;
    } else {
      EXPECT_EQ(err, "") << c.label;
    }
  }
}

}  // namespace
}  // namespace kelvoran
