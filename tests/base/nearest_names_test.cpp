/*
 * Checks that the lookup ignores letter case, gives names back in the candidates' own spelling,
 * and returns nothing when even the closest one is too far away.
 */
#include "base/nearest_names.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

TEST(NearestNames, ClosestCandidatesOrNoneWhenOnlyAGuess) {
  const std::vector<std::string> fields = {"tableName", "columns", "sql", "createTable",
                                           "dropTable"};
  const std::vector<std::string> types = {"INT", "INTEGER", "TEXT", "VARCHAR", "BIGINT"};
  using Names = std::vector<std::string>;
  EXPECT_EQ(nearestNames("colums", fields), Names{"columns"});
  EXPECT_EQ(nearestNames("colmuns", fields), Names{"columns"});  // two letters swapped: one edit
  // Case costs nothing and a swap of neighbours counts once, so this is 1 and not the 2 that two
  // substitutions would give.
  EXPECT_EQ(editDistance("colmuns", "COLUMNS"), 1u);
  EXPECT_EQ(nearestNames("TABLENAM", fields), Names{"tableName"});
  EXPECT_EQ(nearestNames("sqll", fields), Names{"sql"});
  EXPECT_EQ(nearestNames("integr", types), Names{"INTEGER"});
  EXPECT_EQ(nearestNames("varchr", types), Names{"VARCHAR"});
  EXPECT_EQ(nearestNames("statement", fields), Names{});
  // The third argument caps the list at one name; int4 becomes INT by dropping one character.
  EXPECT_EQ(nearestNames("int4", types, 1), Names{"INT"});
  // Ties keep the candidates' order, up to the limit.
  EXPECT_EQ(nearestNames("Table", {Names{"aTable", "bTable", "cTable"}}, 2),
            (Names{"aTable", "bTable"}));
}

}  // namespace
}  // namespace kelvoran
