// What add writes is what up runs: files made by the real binary, applied on every database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Runs the program as a separate process against one database kind per parameter. The steps meet
// only through dir and the database: add writes migration files into dir, and up, started in the
// same directory, reads them back. Tests call createHistory before up, and gtest builds a new
// fixture for each test, so no files carry over.
class AddThenUp : public ::testing::TestWithParam<DbKind> {
 protected:
  // add needs no connection, so no password prompt takes standard input from the SQL.
  RunResult add(const TestDatabase& db, const std::vector<std::string>& words,
                const std::string& input = {}) {
    std::vector<std::string> args;
    for (const std::string& option : db.options()) {
      if (option != "-p") args.push_back(option);
    }
    // The connection options go before the command words, the same order that up and createHistory
    // use.
    args.insert(args.end(), words.begin(), words.end());
    return runKelvoran(args, {.cwd = dir.str(), .input = input});
  }

  // Hands back the result unchecked, because one test below expects this run to fail with exit
  // code 1.
  RunResult up(const TestDatabase& db) {
    std::vector<std::string> args = db.options();
    args.push_back("up");
    return runKelvoran(args, {.cwd = dir.str(), .input = db.passwordInput()});
  }

  void createHistory(const TestDatabase& db) {
    std::vector<std::string> args = db.options();
    args.push_back("create");
    RunResult created = runKelvoran(args, {.cwd = dir.str(), .input = db.passwordInput()});
    // ASSERT_EQ returns from the function it stands in, which is why this helper returns void.
    ASSERT_EQ(created.exitCode, 0) << created.err;
  }

  TempDir dir;
};

TEST_P(AddThenUp, TypedSqlRunsAsTyped) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createHistory(*db);
  // A literal of 9,000 bytes whose two-byte characters stand across the 4,096-byte boundaries of
  // the read buffer (the line starts with 23 bytes before the literal).
  std::string literal(4096 - 23 - 1, 'a');
  // The run of a is 4096 - 23 - 1 = 4072 bytes long, so counted from the start of its line this
  // character has its first byte at offset 4095 and its second at 4096.
  literal += "\xC3\xA9";
  while (literal.size() < 8191 - 23) literal += 'b';
  // Three bytes long: the literal has grown to 8168 bytes, which with the 23 before it puts them
  // at offsets 8191, 8192 and 8193 of the line.
  literal += "\xE2\x82\xAC";
  while (literal.size() < 9000) literal += 'c';
  // Four statements with a trailing line comment, a CRLF ending and a block comment that spans two
  // lines, so splitting has to cope with text around the statements as well as in them.
  const std::string input =
      "CREATE TABLE a (x INT); -- the comment ends here\r\n"
      "INSERT INTO a VALUES (1);\n"
      "  /* a block\n comment */ CREATE TABLE b (y TEXT);\n"
      "INSERT INTO b VALUES ('" +
      literal + "');\n";
  RunResult added = add(*db, {"add", "sql"}, input);
  ASSERT_EQ(added.exitCode, 0) << added.err;

  RunResult applied = up(*db);
  ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
  EXPECT_EQ(db->query("SELECT x FROM a"), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(db->query("SELECT y FROM b"), (std::vector<std::vector<std::string>>{{literal}}));
  // All four statements belong to one migration, so the history gains one entry, not four.
  EXPECT_EQ(db->versions().size(), 1u);
}

TEST_P(AddThenUp, PrecisionAndScaleReachTheCatalogue) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createHistory(*db);
  RunResult added = add(*db, {"add", "ct", "prices", "price:decimal(10,2)", "rate:Numeric(5,3)"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // Both types are supported, one of them in mixed case, so add must have nothing to say on
  // standard error.
  EXPECT_EQ(added.err, "");
  RunResult applied = up(*db);
  ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;

  // SQLite keeps the declared type as text, so the converted name NUMERIC is visible there. The
  // other databases report precision and scale as separate numbers.
  if (GetParam() == DbKind::SQLite) {
    EXPECT_EQ(db->query("SELECT name, type FROM pragma_table_info('prices') ORDER BY cid"),
              (std::vector<std::vector<std::string>>{{"price", "NUMERIC(10,2)"},
                                                     {"rate", "NUMERIC(5,3)"}}));
  } else {
    // Limits the lookup to the schema in use, since a prices table elsewhere on the server would
    // add rows.
    const std::string schema = GetParam() == DbKind::Postgres ? "current_schema()" : "DATABASE()";
    EXPECT_EQ(db->query("SELECT column_name, numeric_precision, numeric_scale FROM "
                        "information_schema.columns WHERE table_name = 'prices' AND "
                        "table_schema = " +
                        schema + " ORDER BY ordinal_position"),
              (std::vector<std::vector<std::string>>{{"price", "10", "2"}, {"rate", "5", "3"}}));
  }
  db->exec("INSERT INTO prices VALUES (12345678.915, 1.5)");
  const std::vector<std::vector<std::string>> stored = db->query("SELECT price FROM prices");
  ASSERT_EQ(stored.size(), 1u);
  // Only the prefix is shared: SQLite does not enforce the scale and keeps .915, while the others
  // round to .92. Had the scale been lost, MariaDB would use its default of 0 and store 12345679.
  EXPECT_TRUE(stored[0][0].starts_with("12345678.9")) << stored[0][0];
}

// A composite index serves queries on its leading columns, so it must keep the order typed; its
// name stays the sorted one the down halves of older files drop.
TEST_P(AddThenUp, CompositeIndexKeepsTheTypedColumnOrder) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createHistory(*db);
  // The table is added before the index because up needs orders to exist when it creates the
  // index.
  ASSERT_EQ(add(*db, {"add", "ct", "orders", "tenant_id:int", "created_at:int"}).exitCode, 0);
  ASSERT_EQ(add(*db, {"add", "add_index", "orders", "tenant_id", "created_at"}).exitCode, 0);
  RunResult applied = up(*db);
  ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
  // The gap after CREATE is the empty index type. The name has created_at first, by sorting, while
  // the column list has tenant_id first, as typed.
  EXPECT_NE(applied.out.find("CREATE  INDEX idx_created_at_tenant_id ON orders( tenant_id "
                             ",created_at  )"),
            std::string::npos)
      << applied.out;

  // Each query returns one column name per row in key order, so a single expectation serves all
  // three databases.
  std::string columns;
  switch (GetParam()) {
    case DbKind::SQLite:
      columns = "SELECT name FROM pragma_index_info('idx_created_at_tenant_id') ORDER BY seqno";
      break;
    case DbKind::Postgres:
      // indkey holds the column numbers of the index in key order. Expanding its subscripts gives
      // a position to sort by, and pg_attribute turns each number into a name.
      columns =
          "SELECT a.attname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
          "JOIN generate_subscripts(i.indkey, 1) k(n) ON true JOIN pg_attribute a ON "
          "a.attrelid = i.indrelid AND a.attnum = i.indkey[k.n] "
          "WHERE c.relname = 'idx_created_at_tenant_id' ORDER BY k.n";
      break;
    case DbKind::MariaDB:
      columns =
          "SELECT column_name FROM information_schema.statistics WHERE table_schema = DATABASE() "
          "AND index_name = 'idx_created_at_tenant_id' ORDER BY seq_in_index";
      break;
  }
  EXPECT_EQ(db->query(columns),
            (std::vector<std::vector<std::string>>{{"tenant_id"}, {"created_at"}}));

  std::vector<std::string> down = db->options();
  down.push_back("down");
  RunResult reverted = runKelvoran(down, {.cwd = dir.str(), .input = db->passwordInput()});
  ASSERT_EQ(reverted.exitCode, 0) << reverted.out << reverted.err;
  // The catalogue queries return no rows for a missing index instead of failing, so an empty
  // result shows that down dropped the index under its sorted name.
  EXPECT_EQ(db->query(columns), (std::vector<std::vector<std::string>>{}));
}

// The type of a column becomes the line after "UnSupported DataType": where, what, and what to
// use instead; the earlier migrations stay applied.
TEST_P(AddThenUp, UnsupportedTypeSaysWhereAndWhatToUse) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  createHistory(*db);
  // A valid migration with a lower id comes first, so the test can tell whether the later failure
  // disturbs it.
  dir.write("20240101000001.json.klvrn",
            R"({"id": "20240101000001", "up": {"createTable": [{"tableName": "first",
                "columns": [{"fieldname": "id", "datatype": "int"}]}]}})");
  dir.write("20240101000002.json.klvrn",
            R"({"id": "20240101000002", "up": {"createTable": [{"tableName": "items",
                "columns": [{"fieldname": "note", "datatype": "integr"}]}]}})");
  RunResult applied = up(*db);
  EXPECT_EQ(applied.exitCode, 1) << applied.err;
  EXPECT_TRUE(applied.out.ends_with("Executing ID :  20240101000002\nUnSupported DataType\n"))
      << applied.out;
  // Stops before the part that names the database, so the same text fits every parameter. The
  // suggestion is checked separately below.
  const std::string line =
      "./20240101000002.json.klvrn: unsupported data type \"integr\" in "
      "table \"items\", column \"note\": ";
  EXPECT_NE(applied.err.find(line), std::string::npos) << applied.err;
  EXPECT_NE(applied.err.find("types: INTEGER"), std::string::npos) << applied.err;
  // The failed id must be absent from the history, and the one applied before it must remain.
  EXPECT_EQ(db->versions(), std::vector<std::string>{"20240101000001"});
}

// Supplies the database kinds; gtest runs no TEST_P body without an instantiation.
KELVORAN_ON_EVERY_DATABASE(AddThenUp);

}  // namespace
}  // namespace kelvoran::test
