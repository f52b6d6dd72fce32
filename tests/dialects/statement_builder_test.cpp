/*
 * Checks the exact SQL text that the statement builder yields for MySQL, PostgreSQL and SQLite,
 * and how it maps column types. Small helpers each wrap one operation in an UpDown half;
 * table-driven tests pass such halves through ReturnQueries or ReturnQuery and compare whole
 * strings, spacing included. Type mapping is also tested directly through dataTypeConversion,
 * whose failure reaches callers of ReturnQueries as an error in place of statements. No database
 * is involved, so even one changed space in the builder shows up here as a failed row.
 */
#include "dialects/statement_builder.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

using Statements = std::vector<std::string>;

// These hand out references, and the table rows below store them as references too, so the dialect
// objects have to outlive the tests.
const Dialect& my() { return mysqlDialect(); }
const Dialect& pg() { return postgresDialect(); }
const Dialect& lite() { return sqlite3Dialect(); }

// An empty type string serves operations that only name columns, such as drops and indexes. The
// order given is kept, which the rows on column order rely on.
std::vector<Column> cols(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<Column> result;
  for (auto [name, type] : list) result.push_back({name, type});
  return result;
}

// Fills a single list and touches nothing else in the half, so a row shows the output of that
// operation alone. The helpers down to renameTable work the same way.
UpDown addColumn(std::string table, std::vector<Column> columns) {
  UpDown half;
  half.AddColumn.push_back({std::move(table), std::move(columns)});
  return half;
}
UpDown addIndex(std::string table, std::string type, std::vector<Column> columns) {
  UpDown half;
  half.AddIndex.push_back({std::move(table), std::move(type), std::move(columns)});
  return half;
}
UpDown createTable(std::string table, std::vector<Column> columns) {
  UpDown half;
  half.CreateTable.push_back({std::move(table), std::move(columns)});
  return half;
}
UpDown dropColumn(std::string table, std::vector<Column> columns) {
  UpDown half;
  half.DropColumn.push_back({std::move(table), std::move(columns)});
  return half;
}
// The type is accepted but must not show in the result: dropping a "unique" index on email still
// gives DROP INDEX idx_email on PostgreSQL.
UpDown dropIndex(std::string table, std::string type, std::vector<Column> columns) {
  UpDown half;
  half.DropIndex.push_back({std::move(table), std::move(type), std::move(columns)});
  return half;
}
UpDown dropTable(std::string table) {
  UpDown half;
  half.DropTable.push_back({std::move(table)});
  return half;
}
UpDown renameTable(std::string from, std::string to) {
  UpDown half;
  half.RenameTable.push_back({std::move(from), std::move(to)});
  return half;
}

// The parts are passed raw, because joining, lower-casing and trimming are the builder's work:
// "IX" and "key" around email_name come out as ix_email_name_key.
IndexAffixes withIndexNames(std::string prefix, std::string suffix) {
  return {std::move(prefix), std::move(suffix)};
}

struct Case {
  const char* name;
  const Dialect& dialect;
  UpDown half;
  Statements expected;
  // Last and defaulted, so that rows not concerned with naming can leave it out; their index names
  // then start with idx.
  IndexAffixes config = {};
};

UpDown everyOperation() {
  UpDown half;
  // Filled in reverse of the building order, to show the order comes from the builder.
  half.RenameTable.push_back({"a", "b"});
  half.DropTable.push_back({"gone"});
  half.DropIndex.push_back({"t", "", cols({{"x", ""}})});
  half.DropColumn.push_back({"t", cols({{"c2", ""}, {"c1", ""}})});
  half.CreateTable.push_back({"t2", cols({{"id", "int"}})});
  // Only the kinds of operation are reordered. Inside one list the order of entry stays, so t2 is
  // created before t1, just as c2 is dropped before c1 above.
  half.CreateTable.push_back({"t1", cols({{"id", "int"}})});
  half.AddIndex.push_back({"t", "unique", cols({{"y", ""}})});
  half.AddColumn.push_back({"t", cols({{"b", "text"}, {"a", "int"}})});
  half.AddColumn.push_back({"u", cols({{"z", "bigint"}})});
  // Has no counterpart in the expected list of the row that uses this half: raw SQL must not
  // appear among the built statements.
  half.Sql = "SELECT 1";
  return half;
}

// An index name is made from the column names sorted with upper case first, joined by underscores,
// set between prefix and suffix, lower-cased, and stripped of underscores at both ends. For email
// and Name, N sorts before e, so the name is idx_name_email while the column list stays email,
// Name. With no columns only idx is left.
TEST(StatementBuilder, BuildsEveryFormOnEveryDialect) {
  // The odd spacing is part of the contract: an empty index type leaves two spaces in CREATE
  // INDEX, and DROP age ends in a space. Columns are added and dropped one statement each, so
  // adding none gives an empty list, whereas CREATE TABLE without columns still gives one
  // statement with empty brackets.
  const std::vector<Case> cases = {
      {"add column",
       my(),
       addColumn("users", cols({{"age", "int"}})),
       {"ALTER TABLE users ADD age  INTEGER"}},
      {"add column pg",
       pg(),
       addColumn("users", cols({{"age", "integer"}})),
       {"ALTER TABLE users ADD age  INTEGER"}},
      {"add column sqlite",
       lite(),
       addColumn("users", cols({{"age", "integer"}})),
       {"ALTER TABLE users ADD age  INT"}},
      {"add column without columns", my(), addColumn("users", {}), {}},
      {"create table",
       my(),
       createTable("users", cols({{"id", "int"}, {"name", "string"}})),
       {"CREATE TABLE users (id INTEGER,name VARCHAR(255))"}},
      {"create table pg",
       pg(),
       createTable("users", cols({{"id", "int"}, {"name", "text"}})),
       {"CREATE TABLE users (id INT,name TEXT)"}},
      {"create table sqlite",
       lite(),
       createTable("users", cols({{"id", "integer"}, {"name", "varchar"}})),
       {"CREATE TABLE users (id INT,name TEXT)"}},
      {"create table without columns", pg(), createTable("users", {}), {"CREATE TABLE users ()"}},
      {"drop column",
       my(),
       dropColumn("users", cols({{"age", "int"}})),
       {"ALTER TABLE users DROP age "}},
      {"drop column pg",
       pg(),
       dropColumn("users", cols({{"age", ""}})),
       {"ALTER TABLE users DROP age "}},
      {"drop column sqlite",
       lite(),
       dropColumn("users", cols({{"age", ""}})),
       {"ALTER TABLE users DROP age "}},
      {"add index",
       my(),
       addIndex("users", "", cols({{"name", ""}, {"email", ""}})),
       {"CREATE  INDEX idx_email_name ON users( name ,email  )"}},
      {"add index pg",
       pg(),
       addIndex("users", "", cols({{"name", ""}, {"email", ""}})),
       {"CREATE  INDEX idx_email_name ON users( name ,email  )"}},
      {"add index sqlite",
       lite(),
       addIndex("users", "", cols({{"name", ""}, {"email", ""}})),
       {"CREATE  INDEX idx_email_name ON users( name ,email  )"}},
      {"add unique index",
       my(),
       addIndex("users", "Unique", cols({{"name", ""}, {"email", ""}})),
       {"CREATE UNIQUE INDEX idx_email_name ON users( name ,email  )"}},
      {"add index without columns",
       my(),
       addIndex("users", "", {}),
       {"CREATE  INDEX idx ON users(  )"}},
      {"drop index",
       my(),
       dropIndex("users", "", cols({{"name", ""}, {"email", ""}})),
       {"ALTER TABLE users DROP INDEX idx_email_name"}},
      {"drop index pg",
       pg(),
       dropIndex("users", "", cols({{"name", ""}, {"email", ""}})),
       {"DROP INDEX idx_email_name"}},
      {"drop index sqlite",
       lite(),
       dropIndex("users", "", cols({{"name", ""}, {"email", ""}})),
       {"DROP INDEX idx_email_name"}},
      {"drop index with a type",
       my(),
       dropIndex("users", "unique", cols({{"name", ""}, {"email", ""}})),
       {"ALTER TABLE users DROP INDEX idx_email_name"}},
      {"drop index with a type pg",
       pg(),
       dropIndex("users", "unique", cols({{"email", ""}})),
       {"DROP INDEX idx_email"}},
      {"drop table", my(), dropTable("users"), {"DROP TABLE users"}},
      {"drop table pg", pg(), dropTable("users"), {"DROP TABLE users"}},
      {"drop table sqlite", lite(), dropTable("users"), {"DROP TABLE users"}},
      {"rename", my(), renameTable("users", "people"), {"ALTER TABLE users RENAME people"}},
      {"rename pg", pg(), renameTable("users", "people"), {"ALTER TABLE users RENAME TO people"}},
      {"rename sqlite",
       lite(),
       renameTable("users", "people"),
       {"ALTER TABLE users RENAME TO people"}},
      {"nothing", my(), UpDown{}, {}},
      {"sql only",
       pg(),
       [] {
         UpDown h;
         // A half holding nothing but raw SQL gives the same empty list as an empty half, so an
         // empty result does not mean that the half has nothing to run.
         h.Sql = "SELECT 1";
         return h;
       }(),
       {}},
      {"every operation in building order",
       my(),
       everyOperation(),
       {"ALTER TABLE t ADD b  TEXT", "ALTER TABLE t ADD a  INTEGER", "ALTER TABLE u ADD z  BIGINT",
        "CREATE UNIQUE INDEX idx_y ON t( y  )", "CREATE TABLE t2 (id INTEGER)",
        "CREATE TABLE t1 (id INTEGER)", "ALTER TABLE t DROP c2 ", "ALTER TABLE t DROP c1 ",
        "ALTER TABLE t DROP INDEX idx_x", "DROP TABLE gone", "ALTER TABLE a RENAME b"}},
      {"no prefix or suffix",
       my(),
       addIndex("users", "", cols({{"name", ""}, {"email", ""}})),
       {"CREATE  INDEX email_name ON users( name ,email  )"},
       withIndexNames("", "")},
      {"prefix and suffix lower-cased",
       my(),
       addIndex("users", "", cols({{"name", ""}, {"email", ""}})),
       {"CREATE  INDEX ix_email_name_key ON users( name ,email  )"},
       withIndexNames("IX", "key")},
      {"the name sorts upper case first, the columns keep their order",
       my(),
       addIndex("users", "", cols({{"email", ""}, {"Name", ""}})),
       {"CREATE  INDEX idx_name_email ON users( email ,Name  )"}},
      {"underscores trimmed at the ends only",
       pg(),
       dropIndex("t", "", cols({{"a_b", ""}})),
       {"DROP INDEX a_b"},
       withIndexNames("__", "_")},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> built = ReturnQueries(c.dialect, c.half, c.config);
    // The value may be read only after a success, hence ASSERT here, which ends the test at the
    // first row that fails to build. A mismatch below lets the remaining rows run, and the row
    // name tells them apart.
    ASSERT_TRUE(built.ok()) << c.name;
    EXPECT_EQ(*built, c.expected) << c.name;
  }
}

// Statements are separated by a semicolon and a newline, with nothing after the last one: two
// drops contain one separator, a single drop contains none, and an empty half gives an empty
// string.
TEST(StatementBuilder, ReturnQueryJoinsStatements) {
  const IndexAffixes config;
  EXPECT_EQ(*ReturnQuery(my(), dropTable("users"), config), "DROP TABLE users");
  EXPECT_EQ(*ReturnQuery(my(), UpDown{}, config), "");
  UpDown two = dropTable("a");
  two.DropTable.push_back({"b"});
  EXPECT_EQ(*ReturnQuery(pg(), two, config), "DROP TABLE a;\nDROP TABLE b");
}

// The name before the bracket is looked up without regard to case, then the arguments are kept
// only if the target type takes that many. On MySQL double(10) loses its argument but double(10,2)
// keeps both; on PostgreSQL varchar(10,2) shrinks to VARCHAR. A typed length also replaces a
// built-in one: string gives VARCHAR(255), string(100) gives VARCHAR(100).
TEST(StatementBuilder, ConvertsTypesIgnoringCaseAndKeepsLengthsWhereTaken) {
  struct TypeCase {
    const Dialect& dialect;
    const char* typed;
    const char* expected;
  };
  const std::vector<TypeCase> cases = {
      {my(), "int", "INTEGER"},
      {my(), "Int", "INTEGER"},
      {my(), "INT", "INTEGER"},
      {my(), "string", "VARCHAR(255)"},
      {pg(), "integer", "INTEGER"},
      {pg(), "text", "TEXT"},
      {lite(), "varchar", "TEXT"},
      {my(), "varchar(100)", "VARCHAR(100)"},
      {my(), "VarChar(40)", "VARCHAR(40)"},
      {my(), "string(100)", "VARCHAR(100)"},
      {my(), "int(11)", "INTEGER(11)"},
      {my(), "decimal(10,2)", "DECIMAL(10,2)"},
      {my(), "double(10)", "DOUBLE"},
      {my(), "double(10,2)", "DOUBLE(10,2)"},
      {my(), "date(3)", "DATE"},
      {my(), "datetime(3)", "DATETIME(3)"},
      {pg(), "varchar(100)", "VARCHAR(100)"},
      {pg(), "int(11)", "INT"},
      {pg(), "bigint(20)", "BIGINT"},
      {pg(), "text(10)", "TEXT"},
      {pg(), "numeric(10,2)", "NUMERIC(10,2)"},
      {pg(), "varchar(10,2)", "VARCHAR"},
      {lite(), "varchar(100)", "TEXT(100)"},
      {lite(), "int(11)", "INT"},
      {lite(), "decimal(10,2)", "NUMERIC(10,2)"},
  };
  for (const TypeCase& c : cases) {
    // The fallback text matches no expected value, so a type that fails to convert is reported as
    // an ordinary mismatch. The dialect is printed as well because inputs such as int(11) occur
    // under several dialects.
    EXPECT_EQ(dataTypeConversion(c.dialect, c.typed).value_or("(unsupported)"), c.expected)
        << c.typed << " on " << c.dialect.echoTag;
  }
}

// Support is decided per dialect: string converts on MySQL but not on PostgreSQL. A malformed
// length, be it empty, not a number or unclosed, rejects the whole type instead of being dropped,
// and a length cannot rescue an unknown name, as json(10) shows.
TEST(StatementBuilder, UnknownTypesAreNotConverted) {
  struct Unknown {
    const Dialect& dialect;
    const char* typed;
  };
  for (const Unknown& c : std::vector<Unknown>{{my(), "json"},
                                               {pg(), "string"},
                                               {lite(), "uuid"},
                                               {my(), ""},
                                               {my(), "varchar(abc)"},
                                               {my(), "varchar()"},
                                               {my(), "(10)"},
                                               {my(), "json(10)"},
                                               {my(), "varchar(10"}}) {
    EXPECT_EQ(dataTypeConversion(c.dialect, c.typed), std::nullopt) << c.typed;
  }
}

TEST(StatementBuilder, UnknownTypeInALaterOperationYieldsNoStatements) {
  UpDown half = dropTable("first");
  // The valid column stands before the bad one, so the failure comes after a type that converts.
  // The result must still be an error, not a partial list of statements.
  half.AddColumn.push_back({"t", cols({{"ok", "int"}, {"bad", "json"}})});
  struct Case {
    const Dialect& dialect;
    UpDown half;
    // Holds only the start of the message, since the list of suggested types may go on after it.
    // The type is quoted as typed, so VarChr(20) keeps its case and length. In the PostgreSQL row
    // the error has to name c, not price, so money(2) must pass.
    std::string message;
  } cases[] = {
      {my(), half,
       "unsupported data type \"json\" in table \"t\", column \"bad\": MySQL/MariaDB knows no "
       "such type; nearest MySQL/MariaDB types: "},
      {pg(), createTable("users", cols({{"id", "int"}, {"price", "money(2)"}, {"c", "integr"}})),
       "unsupported data type \"integr\" in table \"users\", column \"c\": PostgreSQL knows no "
       "such type; nearest PostgreSQL types: INTEGER, "},
      {my(), createTable("users", cols({{"c", "VarChr(20)"}})),
       "unsupported data type \"VarChr(20)\" in table \"users\", column \"c\": MySQL/MariaDB "
       "knows no such type; nearest MySQL/MariaDB types: VARCHAR, "},
      {lite(), createTable("t", cols({{"bad", "uuid"}})),
       "unsupported data type \"uuid\" in table \"t\", column \"bad\": SQLite knows no such "
       "type; nearest SQLite types:"},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> built = ReturnQueries(c.dialect, c.half, IndexAffixes{});
    ASSERT_FALSE(built.ok()) << c.message;
    // This line and the status are the same for every dialect and type; the details are found in
    // the message alone.
    EXPECT_EQ(built.error().outputLine, "UnSupported DataType");
    EXPECT_EQ(built.error().status, 1);
    // Cutting the message to the expected length makes this a prefix check. A message that is too
    // short is compared whole and fails without throwing.
    EXPECT_EQ(built.error().message.substr(0, c.message.size()), c.message);
  }
}

}  // namespace
}  // namespace kelvoran
