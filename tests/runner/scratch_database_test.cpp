/*
 * Checks that scratch database names come out lowercase with punctuation turned into underscores,
 * and that quoting doubles an embedded quote mark.
 */
#include "runner/scratch_database.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

TEST(ScratchDatabase, NamesFitEveryServerAndNeedNoQuoting) {
  EXPECT_EQ(scratchDatabaseName("shop", "0badcafe"), "shop_kelvoran_verify_0badcafe");
  EXPECT_EQ(scratchDatabaseName("Shop-Prod.eu", "1"), "shop_prod_eu_kelvoran_verify_1");
  // The suffix takes 25 characters, so 63 leaves room for 38 of the 80 letters.
  const std::string longName = scratchDatabaseName(std::string(80, 'a'), "0badcafe");
  EXPECT_EQ(longName.size(), 63u);
  EXPECT_TRUE(longName.ends_with("_kelvoran_verify_0badcafe")) << longName;
}

TEST(ScratchDatabase, IdentifiersAreQuotedTheDatabasesWay) {
  EXPECT_EQ(quotedIdentifier(postgresDialect(), "my \"db\""), "\"my \"\"db\"\"\"");
  EXPECT_EQ(quotedIdentifier(mysqlDialect(), "my`db"), "`my``db`");
}

}  // namespace
}  // namespace kelvoran
