#include "app/option_table.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

TEST(OptionTable, MigrationDirectoryEndsInOneSlash) {
  struct Case {
    const char* value;
    const char* normalised;
  } cases[] = {
      {"./", "./"},
      {"migrations", "migrations/"},
      {"migrations//", "migrations/"},
      {"", "./"},
      {"/srv/mig", "/srv/mig/"},
      {"/var/mig/", "/var/mig/"},
      {"///srv//mig", "/srv//mig/"},
      {"/", "/"},
      {"///", "/"},
      {"a\\b\\", "a\\b\\/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalizeMigrationDirectory(c.value), c.normalised) << c.value;
}

TEST(OptionTable, BoundOptionsDefaultToTheBuiltInDefaults) {
  std::vector<std::string Config::*> bound;
  for (const OptionSpec& option : kelvoranOptions()) {
    if (option.field == nullptr) continue;
    EXPECT_EQ(std::count(bound.begin(), bound.end(), option.field), 0) << option.name;
    bound.push_back(option.field);
    // The merge compares against the built-in default, so the two must agree.
    EXPECT_EQ(builtInDefaults().*option.field,
              option.kind == OptionKind::Switch ? "" : option.defaultValue)
        << option.name;
  }
}

}  // namespace
}  // namespace kelvoran
