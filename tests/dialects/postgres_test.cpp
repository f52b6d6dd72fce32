#include "dialects/postgres.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

TEST(PostgresPort, TheMySQLDefaultMeansThePostgresDefault) {
  EXPECT_EQ(postgresPort("3306"), "5432");
  EXPECT_EQ(postgresPort("5433"), "5433");
  EXPECT_EQ(postgresPort(""), "");
}

}  // namespace
}  // namespace kelvoran
