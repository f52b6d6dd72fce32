#include "app/setting_values.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

TEST(SettingValues, SslModesAreTheLibpqWords) {
  for (const char* mode :
       {"", "disable", "allow", "prefer", "require", "verify-ca", "verify-full"}) {
    EXPECT_TRUE(checkSslMode(mode).ok()) << mode;
  }
  for (const char* mode : {"Require", "verify", "true", "on", " require"}) {
    Status checked = checkSslMode(mode);
    ASSERT_FALSE(checked.ok()) << mode;
    EXPECT_EQ(checked.error().status, kExitUsage);
    EXPECT_NE(checked.error().message.find("disable, allow, prefer, require, verify-ca, "
                                           "verify-full"),
              std::string::npos);
  }
}

TEST(SettingValues, SecondsAreWholeNumbersInRange) {
  struct Case {
    const char* value;
    int least;
    bool ok;
  } cases[] = {
      {"", 1, true},     {"10", 1, true},   {"86400", 1, true},  {"0", 0, true},
      {"0", 1, false},   {"-1", 0, false},  {"86401", 0, false}, {"1.5", 0, false},
      {"10s", 0, false}, {" 10", 0, false}, {"ten", 0, false},   {"99999999999999999999", 0, false},
  };
  for (const Case& c : cases) {
    Status checked = checkSeconds("-wait", c.value, c.least);
    EXPECT_EQ(checked.ok(), c.ok) << c.value;
    if (!checked) {
      EXPECT_EQ(checked.error().status, kExitUsage);
      EXPECT_EQ(checked.error().message.rfind("-wait \"", 0), 0u) << checked.error().message;
    }
  }
}

}  // namespace
}  // namespace kelvoran
