/*
 * Tests how ${name} references in SQL are replaced from a table of values, and which of those
 * values count as secret. A reference without a value fails the whole substitution, while text
 * that is not a well-formed reference passes through unchanged.
 */
#include "migration/variables.h"

#include <gtest/gtest.h>

namespace kelvoran::test {
namespace {

const VariableValues kValues{{"schema", "app"}, {"owner", "alice"}, {"db_password", "s3cr;t"}};

TEST(Variables, ReplacesReferencesKeepsEscapesAndNonReferences) {
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"CREATE TABLE ${schema}.t (id int)", "CREATE TABLE app.t (id int)"},
      {"${schema}${owner}", "appalice"},
      {"SELECT '$${schema}'", "SELECT '${schema}'"},               // the escape writes a literal
      {"SELECT '$$${schema}'", "SELECT '$${schema}'"},             // only one "$" is taken off
      {"$$ BEGIN RETURN 1; END $$", "$$ BEGIN RETURN 1; END $$"},  // dollar quoting untouched
      {"${1abc} ${} ${a b} ${unclosed", "${1abc} ${} ${a b} ${unclosed"},
      {"no references", "no references"},
  };
  for (const Case& c : cases) {
    Result<std::string> out = substituteVariables(c.sql, kValues);
    ASSERT_TRUE(out.ok()) << c.sql;
    EXPECT_EQ(*out, c.expected) << c.sql;
  }
}

// The two uses of "missing" are reported once, and names follow the order of their first use.
TEST(Variables, AnUnsetVariableIsNamedOnceEachAndNothingIsReplaced) {
  Result<std::string> out =
      substituteVariables("${schema}.${missing} ${other} ${missing}", kValues);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message.rfind("variables missing, other have no value", 0), 0u)
      << out.error().message;
  // An escaped reference needs no value.
  EXPECT_TRUE(substituteVariables("$${missing}", kValues).ok());
}

TEST(Variables, SecretNamesAndTheValuesTheyMask) {
  // The name's ending decides, in either letter case, so "secretary" is not secret.
  EXPECT_TRUE(isSecretVariable("db_password"));
  EXPECT_TRUE(isSecretVariable("API_SECRET"));
  EXPECT_FALSE(isSecretVariable("password"));  // the suffix is "_password"
  EXPECT_FALSE(isSecretVariable("secretary"));
  // A secret used twice is listed once, and "owner" is left out because its name is not secret.
  EXPECT_EQ(secretValuesUsed("${owner} ${db_password} ${db_password}", kValues),
            std::vector<std::string>{"s3cr;t"});
  // An escaped reference inserts no value, so there is nothing to mask.
  EXPECT_TRUE(secretValuesUsed("$${db_password} ${owner}", kValues).empty());
}

}  // namespace
}  // namespace kelvoran::test
