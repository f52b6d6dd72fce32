/*
 * Checks the data type table at two levels. The RenderTable tests call the renderer directly with
 * small inputs and compare the whole text, so padding and widths are fixed exactly. The
 * ListDataTypes tests run the kelvoran program in a temporary directory and judge its exit code,
 * output and error text. Those listings are split into lines first, because a row's position and
 * the number of rows matter there.
 */
#include "datatypes/kelvoran_tabwriter.h"

#include <gtest/gtest.h>
#include <sstream>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

// A column is as wide as its longest cell or header plus a space on each side: DATATYPE has 8
// characters, so its rule has 10 dashes.
constexpr const char* kEmptyFrame =
    "+----------+-----------------------+-------+\n"
    "| DATATYPE | SUPPORTED DATABASE(S) | ALIAS |\n"
    "+----------+-----------------------+-------+\n"
    "+----------+-----------------------+-------+\n";

// The newline that ends the text adds no empty last element, so a table of n rows gives n + 4
// lines: three rules and the header.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// AB in a column 5 wide leaves 3 spare places, 1 on the left and 2 on the right. Data cells stay
// left-aligned in the case they came in.
TEST(RenderTable, CentresUpperCaseHeadersWithTheExtraSpaceOnTheRight) {
  EXPECT_EQ(renderTable({"ab", "Name", "x"}, {{"a", "longer name", "wide"}, {"abcde", "", ""}}),
            "+-------+-------------+------+\n"
            "|  AB   |    NAME     |  X   |\n"
            "+-------+-------------+------+\n"
            "| a     | longer name | wide |\n"
            "| abcde |             |      |\n"
            "+-------+-------------+------+\n");
}

// The first cell is 5 bytes but 3 characters, so the rule needs 5 dashes. Counting bytes would
// give 7 and push the bars out of line.
TEST(RenderTable, CountsWidthsInCharactersNotBytes) {
  EXPECT_EQ(renderTable({"k"}, {{"\xC3\xA9t\xC3\xA9"}, {"ab"}}),
            "+-----+\n"
            "|  K  |\n"
            "+-----+\n"
            "| \xC3\xA9t\xC3\xA9 |\n"
            "| ab  |\n"
            "+-----+\n");
}

TEST(RenderTable, NoRowsGivesTheFrame) {
  EXPECT_EQ(renderTable({"DataType", "Supported Database(s)", "Alias"}, {}), kEmptyFrame);
}

// A word no database takes is a usage error naming the words, never an empty table.
TEST(ListDataTypes, UnknownDatabaseNamesAreUsageErrors) {
  TempDir dir;
  for (const char* database : {"oracle", "postgrs", "sqlite4", "my sql"}) {
    RunResult r = runKelvoran({"list", "dt", database}, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 2) << database;
    EXPECT_EQ(r.out, "") << database;
    EXPECT_EQ(r.err, "\x1b[97m[\x1b[31mERROR\x1b[97m] unknown database \"" + std::string(database) +
                         "\" for list datatypes: use one of mysql, mariadb, postgres, postgresql, "
                         "sqlite3, sqlite\x1b[0m\n")
        << database;
  }
}

// So is a missing or unknown word after list: exit 0 with nothing printed would pass for a
// listing.
TEST(ListDataTypes, ListWithoutDatatypesIsAUsageError) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{"list"}, "list needs what to list"},
      {{"l", "foo"}, "unknown list \"foo\""},
      {{"list", "Datatypes"}, "unknown list \"Datatypes\""},
  };
  // The word after list must match in letter case, unlike the database names, which are also taken
  // as MySQL or MYSQL.
  for (const Case& c : cases) {
    RunResult r = runKelvoran(c.args, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "\x1b[97m[\x1b[31mERROR\x1b[97m] " + c.what +
                         ": kelvoran list datatypes|dt [DATABASE]\x1b[0m\n");
  }
}

TEST(ListDataTypes, SQLite3Table) {
  TempDir dir;
  RunResult r = runKelvoran({"l", "datatypes", "sqlite3"}, {.cwd = dir.str()});
  ASSERT_EQ(r.exitCode, 0);
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 23u + 4u);
  EXPECT_EQ(out[0], "+-----------+-----------------------+---------+");
  EXPECT_EQ(out[1], "| DATATYPE  | SUPPORTED DATABASE(S) |  ALIAS  |");
  EXPECT_EQ(out[2], out[0]);
  EXPECT_EQ(out.back(), out[0]);
  int integerRows = 0, aliasRows = 0;
  // Skips the top rule, the header and the second rule, and stops before the bottom rule, leaving
  // the 23 data rows.
  for (std::size_t i = 3; i + 1 < out.size(); ++i) {
    if (out[i] == "| INTEGER   | SQLite3               | INT     |") ++integerRows;
    // An empty alias cell is 9 spaces between bars, so 5 of the 23 rows have no alias.
    if (!out[i].ends_with("|         |")) ++aliasRows;
  }
  EXPECT_EQ(integerRows, 1);
  EXPECT_EQ(aliasRows, 18);
}

TEST(ListDataTypes, RowCountsPerDatabase) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::size_t rows;
  };
  // The full listing is the sum of the three catalogues: 32 + 40 + 23 = 95 rows.
  const Case cases[] = {
      {{"list", "dt"}, 95},
      {{"list", "dt", "mysql"}, 32},
      {{"list", "dt", "MySQL"}, 32},
      {{"l", "dt", "MYSQL"}, 32},
      {{"list", "datatypes", "postgresql"}, 40},
      {{"list", "dt", "sqlite3"}, 23},
      // The -dbType words name the same catalogues.
      {{"list", "dt", "mariadb"}, 32},
      {{"list", "dt", "postgres"}, 40},
      {{"list", "dt", "Postgres"}, 40},
      {{"list", "dt", "sqlite"}, 23},
  };
  std::string mysqlListing;
  for (const Case& c : cases) {
    RunResult r = runKelvoran(c.args, {.cwd = dir.str()});
    const std::string name = testing::PrintToString(c.args);
    EXPECT_EQ(r.exitCode, 0) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.out.find("Completed."), std::string::npos) << name;
    EXPECT_EQ(lines(r.out).size(), c.rows + 4) << name;
    // The first MySQL listing is kept and the later ones must equal it byte for byte, the one
    // asked for as mariadb included.
    if (c.args.size() == 3 && c.rows == 32) {
      if (mysqlListing.empty()) mysqlListing = r.out;
      EXPECT_EQ(r.out, mysqlListing) << name << ": the letter case of the name changes nothing";
      EXPECT_NE(r.out.find("| STRING     | MySQL                 | VARCHAR(255) |"),
                std::string::npos);
    }
  }
}

TEST(ListDataTypes, FullTableWidthsAndIntegerRows) {
  TempDir dir;
  RunResult r = runKelvoran({"list", "dt"}, {.cwd = dir.str()});
  ASSERT_EQ(r.exitCode, 0);
  const std::vector<std::string> out = lines(r.out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], "+---------------+-----------------------+--------------+");
  EXPECT_EQ(out[1], "|   DATATYPE    | SUPPORTED DATABASE(S) |    ALIAS     |");
  std::vector<std::string> integerRows;
  for (const std::string& line : out) {
    // The space after INTEGER keeps out longer type names that merely begin with that word.
    if (line.rfind("| INTEGER ", 0) == 0) integerRows.push_back(line);
  }
  EXPECT_EQ(integerRows, (std::vector<std::string>{
                             "| INTEGER       | MySQL                 |              |",
                             "| INTEGER       | PostgreSQL            |              |",
                             "| INTEGER       | SQLite3               | INT          |",
                         }));
}

}  // namespace
}  // namespace kelvoran::test
