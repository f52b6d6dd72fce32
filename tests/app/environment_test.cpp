/*
 * Checks how settings come from environment variables whose names are derived from the record's
 * own field names, with each test handing in a map through lookupIn instead of setting real
 * variables.
 */
#include "app/environment.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_environment.h"

namespace kelvoran {
namespace {

using test::lookupIn;

TEST(Environment, EveryFieldHasItsUpperCasedVariable) {
  // One variable per field, whatever fields the record has: set each to its own name.
  std::map<std::string, std::string> variables;
  Config names;
  Config::fields(names, [&](std::string_view field, std::string&) {
    variables[environmentVariable(field)] = std::string(field);
  });
  // Each variable holds its own field's name, so a field that read another's variable, or shared
  // one, would show the wrong name below.
  Config fromEnvironment = settingsFromEnvironment(lookupIn(variables));
  Config::fields(fromEnvironment,
                 [&](std::string_view field, std::string& value) { EXPECT_EQ(value, field); });

  EXPECT_EQ(environmentVariable("DbPassword"), "KELVORAN_DBPASSWORD");
  EXPECT_EQ(environmentVariable("MigrationDirectory"), "KELVORAN_MIGRATIONDIRECTORY");
}

TEST(Environment, UnsetAndEmptyVariablesSetNothing) {
  std::map<std::string, std::string> variables{
      {"KELVORAN_DBNAME", "shop"},
      {"KELVORAN_DBHOSTNAME", ""},
      {"kelvoran_dbusername", "lower-case names are other variables"},
      {"DBPORT", "5432"},
  };
  Config expected;
  expected.DbName = "shop";
  // Comparing the whole record also catches a field set by mistake, such as a port taken from the
  // unprefixed DBPORT.
  EXPECT_EQ(settingsFromEnvironment(lookupIn(variables)), expected);
  EXPECT_EQ(environmentValue(lookupIn(variables), kUrlVariable), "");
}

}  // namespace
}  // namespace kelvoran
