/*
 * Pins down how SQL scripts are scanned: where statements begin and end, which one covers an
 * offset, which clash with a transaction, which change data alone, and what tokens a text yields.
 * Each call is given a SqlSyntax, because quotes, comments and bodies are read differently per
 * database. Command words inside strings, comments or quoted names recur through the tables and
 * must not count as commands. Expected values are plain text, so offsets from splitStatements are
 * first turned back into strings by a helper.
 */
#include "dialects/sql_script.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

// Cuts each statement out of the script by its offsets. begin and end count from the start of sql,
// and end lies one past the last character, so a statement from 2 to 10 has 8 characters.
// Comparing these texts checks both offsets at once.
std::vector<std::string> texts(std::string_view sql, SqlSyntax syntax) {
  std::vector<std::string> result;
  for (const SqlStatement& statement : splitStatements(sql, syntax)) {
    result.emplace_back(sql.substr(statement.begin, statement.end - statement.begin));
  }
  return result;
}

using Texts = std::vector<std::string>;

// A semicolon ends a statement unless it stands in a string, quoted name, comment, dollar quote,
// parentheses or a body. In the first row the two leading semicolons give no statement, the
// comments before INSERT and SELECT stay outside, and the doubled quote in 'a;''b' keeps the
// string open, which leaves three statements.
TEST(SqlScript, SplitsOnlyAtSemicolonsThatEndAStatement) {
  struct Case {
    const char* name;
    SqlSyntax syntax;
    std::string sql;
    // Without the closing semicolon, and without comments that come before the first word.
    Texts statements;
  };
  // Several rows differ by one rule of a database. PostgreSQL nests comments, so the first closing
  // mark ends just the inner one. MySQL needs a space after two dashes to start a comment, so 1--1
  // is arithmetic and its semicolon still counts. In PostgreSQL $1 is a parameter and must not
  // open a dollar quote that would swallow the rest. A CASE expression brings its own END, which
  // must not close the body around it.
  const Case cases[] = {
      {"strings, comments, empty statements",
       SqlSyntax::Postgres,
       ";; CREATE TABLE a (x INT);\n-- c; d\nINSERT INTO a VALUES ('a;''b');; /* e; */ SELECT 1;",
       {"CREATE TABLE a (x INT)", "INSERT INTO a VALUES ('a;''b')", "SELECT 1"}},
      {"quoted names",
       SqlSyntax::Postgres,
       "CREATE TABLE \"a;\" (x INT); SELECT 2",
       {"CREATE TABLE \"a;\" (x INT)", "SELECT 2"}},
      {"dollar quotes and parameters",
       SqlSyntax::Postgres,
       "DO $body$ BEGIN PERFORM 1; END $body$; SELECT $$;$$, $1; SELECT 3",
       {"DO $body$ BEGIN PERFORM 1; END $body$", "SELECT $$;$$, $1", "SELECT 3"}},
      {"E strings take backslashes",
       SqlSyntax::Postgres,
       "SELECT E'\\';'; SELECT 2",
       {"SELECT E'\\';'", "SELECT 2"}},
      {"nested comments",
       SqlSyntax::Postgres,
       "/* a /* b; */ ; */ SELECT 1; SELECT 2",
       {"SELECT 1", "SELECT 2"}},
      {"BEGIN ATOMIC body",
       SqlSyntax::Postgres,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN true THEN 1 "
       "END; "
       "END; SELECT 2",
       {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN true THEN 1 "
        "END; END",
        "SELECT 2"}},
      {"rule actions in parentheses",
       SqlSyntax::Postgres,
       "CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO u VALUES (1); INSERT INTO u VALUES "
       "(2)); SELECT 1",
       {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO u VALUES (1); INSERT INTO u VALUES "
        "(2))",
        "SELECT 1"}},
      {"trigger body",
       SqlSyntax::SQLite,
       "CREATE TRIGGER t AFTER INSERT ON a BEGIN INSERT INTO b VALUES (1); UPDATE b SET x = CASE "
       "WHEN 1 THEN 2 END; END; SELECT [a;b] FROM `c;d`",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN INSERT INTO b VALUES (1); UPDATE b SET x = CASE "
        "WHEN 1 THEN 2 END; END",
        "SELECT [a;b] FROM `c;d`"}},
      {"MySQL strings, comments and procedures",
       SqlSyntax::MySQL,
       "SELECT 'a\\';b', \"c;\"; # d;\nSELECT 1--1; CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; "
       "END IF; END; SELECT 2",
       {"SELECT 'a\\';b', \"c;\"", "SELECT 1--1",
        "CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF; END", "SELECT 2"}},
      // A column named end (or begin) inside a body is no END: only a statement's first word is.
      {"trigger setting a column named end",
       SqlSyntax::SQLite,
       "CREATE TRIGGER r AFTER INSERT ON ranges BEGIN UPDATE ranges SET end = 0; UPDATE ranges "
       "SET begin = end WHERE end > 1; END; INSERT INTO no_such VALUES (1)",
       {"CREATE TRIGGER r AFTER INSERT ON ranges BEGIN UPDATE ranges SET end = 0; UPDATE ranges "
        "SET begin = end WHERE end > 1; END",
        "INSERT INTO no_such VALUES (1)"}},
      {"BEGIN ATOMIC selecting a column named end",
       SqlSyntax::Postgres,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT end FROM ranges; "
       "END; SELECT 2",
       {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT end FROM ranges; END",
        "SELECT 2"}},
      {"MySQL labels, nested blocks, loops and CASE statements",
       SqlSyntax::MySQL,
       "CREATE PROCEDURE p() outer_block: BEGIN DECLARE end INT; l: LOOP SET end = 1; "
       "LEAVE l; END LOOP l; IF end THEN BEGIN SELECT 1; END; END IF; CASE x WHEN 1 THEN "
       "SELECT 2; ELSE BEGIN END; END CASE; WHILE end < 3 DO SET end = end + 1; END WHILE; END "
       "outer_block; SELECT 3",
       {"CREATE PROCEDURE p() outer_block: BEGIN DECLARE end INT; l: LOOP SET end = 1; "
        "LEAVE l; END LOOP l; IF end THEN BEGIN SELECT 1; END; END IF; CASE x WHEN 1 THEN "
        "SELECT 2; ELSE BEGIN END; END CASE; WHILE end < 3 DO SET end = end + 1; END WHILE; END "
        "outer_block",
        "SELECT 3"}},
  };
  // The name of the row is printed on failure, as many of the scripts are too long to tell apart
  // quickly.
  for (const Case& c : cases) EXPECT_EQ(texts(c.sql, c.syntax), c.statements) << c.name;
}

TEST(SqlScript, StatementAtAnOffset) {
  // The second statement starts at offset 12 and nosuch at 24, so the lookup lands inside a
  // statement, not on its start.
  const std::string sql = "  SELECT 1;\nINSERT INTO nosuch VALUES (1);";
  EXPECT_EQ(statementAt(sql, SqlSyntax::Postgres, sql.find("nosuch")),
            "INSERT INTO nosuch VALUES (1)");
  // Offset 0 is one of the two spaces before SELECT; a position ahead of a statement still gives
  // that statement.
  EXPECT_EQ(statementAt(sql, SqlSyntax::Postgres, 0), "SELECT 1");
  // A script with nothing but a comment has no statement, and the answer is an empty string.
  EXPECT_EQ(statementAt("-- nothing", SqlSyntax::Postgres, 0), "");
}

// The result is a fixed upper case label, not the text of the script: create index concurrently i
// on t (x) gives CREATE INDEX CONCURRENTLY, and three dots stand for parts left out. The first
// conflict wins, so BEGIN; CREATE TABLE t (x INT); COMMIT reports BEGIN.
TEST(SqlScript, FindsWhatCannotRunInsideATransaction) {
  struct Case {
    SqlSyntax syntax;
    std::string sql;
    std::string statement;  // "" for none
    // True for statements that start or end a transaction themselves, such as BEGIN or COMMIT, and
    // false for those that merely refuse to run inside one, such as VACUUM. Rows that leave it out
    // get false.
    bool controls = false;
  };
  // Small differences decide. CLUSTER without a table conflicts and CLUSTER t does not; REINDEX
  // DATABASE conflicts and REINDEX TABLE does not, unless CONCURRENTLY is added. Savepoints live
  // inside a transaction, so rolling back to one is no conflict. The BEGIN of a trigger or of an
  // ATOMIC body opens no transaction. CONCURRENTLY means nothing for SQLite, and the MySQL row
  // expects no conflict at all.
  const Case cases[] = {
      {SqlSyntax::Postgres, "create index concurrently i on t (x)", "CREATE INDEX CONCURRENTLY"},
      {SqlSyntax::Postgres, "CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS i ON t (x)",
       "CREATE INDEX CONCURRENTLY"},
      {SqlSyntax::Postgres, "SELECT 1; Drop Index Concurrently i", "DROP INDEX CONCURRENTLY"},
      {SqlSyntax::Postgres, "REINDEX INDEX CONCURRENTLY i", "REINDEX ... CONCURRENTLY"},
      {SqlSyntax::Postgres, "REINDEX (VERBOSE, CONCURRENTLY) TABLE t", "REINDEX ... CONCURRENTLY"},
      {SqlSyntax::Postgres, "REINDEX DATABASE d", "REINDEX DATABASE"},
      {SqlSyntax::Postgres, "VACUUM (ANALYZE) t", "VACUUM"},
      {SqlSyntax::Postgres, "CREATE DATABASE d", "CREATE DATABASE"},
      {SqlSyntax::Postgres, "DROP TABLESPACE ts", "DROP TABLESPACE"},
      {SqlSyntax::Postgres, "ALTER SYSTEM SET work_mem = '8MB'", "ALTER SYSTEM"},
      {SqlSyntax::Postgres, "ALTER DATABASE \"d\" SET TABLESPACE ts",
       "ALTER DATABASE ... SET TABLESPACE"},
      {SqlSyntax::Postgres, "ALTER TABLE p DETACH PARTITION c CONCURRENTLY",
       "ALTER TABLE ... DETACH PARTITION ... CONCURRENTLY"},
      {SqlSyntax::Postgres, "CLUSTER VERBOSE", "CLUSTER"},
      {SqlSyntax::Postgres, "DISCARD ALL", "DISCARD ALL"},
      {SqlSyntax::Postgres, "CREATE SUBSCRIPTION s CONNECTION 'x' PUBLICATION p",
       "CREATE SUBSCRIPTION"},
      {SqlSyntax::Postgres, "BEGIN; CREATE TABLE t (x INT); COMMIT", "BEGIN", true},
      {SqlSyntax::Postgres, "CREATE TABLE t (x INT); commit", "COMMIT", true},
      {SqlSyntax::Postgres, "START TRANSACTION ISOLATION LEVEL SERIALIZABLE", "START TRANSACTION",
       true},
      {SqlSyntax::Postgres, "CREATE INDEX i ON t (x); CLUSTER t; REINDEX TABLE t; ANALYZE t", ""},
      {SqlSyntax::Postgres,
       "SELECT 'VACUUM'; -- VACUUM\n/* CREATE INDEX CONCURRENTLY i */ SELECT 1", ""},
      {SqlSyntax::Postgres, "SELECT $$VACUUM$$; CREATE TABLE \"vacuum\" (x INT)", ""},
      {SqlSyntax::Postgres, "SAVEPOINT s; ROLLBACK TO SAVEPOINT s; RELEASE s", ""},
      {SqlSyntax::Postgres,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END", ""},
      {SqlSyntax::SQLite, "CREATE TABLE t (x INT); vacuum", "VACUUM"},
      {SqlSyntax::SQLite, "BEGIN TRANSACTION; CREATE TABLE t (x INT); END TRANSACTION", "BEGIN",
       true},
      {SqlSyntax::SQLite, "CREATE TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM u; END", ""},
      {SqlSyntax::SQLite, "CREATE INDEX CONCURRENTLY i ON t (x)", ""},
      {SqlSyntax::MySQL, "VACUUM; BEGIN; CREATE DATABASE d", ""},
  };
  for (const Case& c : cases) {
    TransactionConflict conflict = findTransactionConflict(c.sql, c.syntax);
    // Both fields are checked for each row, so a script without a conflict must also leave
    // controlsTransaction false.
    EXPECT_EQ(conflict.statement, c.statement) << c.sql;
    EXPECT_EQ(conflict.controlsTransaction, c.controls) << c.sql;
  }
}

// What MySQL runs inside a transaction without committing it first; anything that may commit,
// or whose contents are not known, is not.
TEST(SqlScript, TellsDataChangesFromWhatMayCommitOnMySQL) {
  struct Case {
    std::string sql;
    // Holds for the script as a whole: one statement that may commit makes it false, as in INSERT
    // INTO t VALUES (1); CREATE TABLE u (x INT), wherever that statement stands.
    bool dataOnly;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (1); update t SET x = 2; DELETE FROM t WHERE x = 3", true},
      {"REPLACE INTO t VALUES (1); SELECT SLEEP(1); DO SLEEP(1); (SELECT 1)", true},
      {"WITH c AS (SELECT 1 AS x) SELECT x FROM c", true},
      {"SET @n = 1; SET NAMES utf8mb4; SET SESSION sql_mode = 'ANSI'; SET foreign_key_checks = 0",
       true},
      {"INSERT INTO t VALUES ('CREATE TABLE u (x INT); COMMIT'); -- DROP TABLE t", true},
      {"INSERT INTO `create` VALUES (1) # ALTER TABLE t", true},
      {"INSERT INTO t VALUES (1); CREATE TABLE u (x INT)", false},
      {"INSERT INTO t VALUES (1);\nALTER TABLE t ADD y INT", false},
      {"CREATE TEMPORARY TABLE tmp (x INT)", false},
      {"TRUNCATE TABLE t", false},
      {"LOCK TABLES t WRITE; INSERT INTO t VALUES (1); UNLOCK TABLES", false},
      {"BEGIN; INSERT INTO t VALUES (1); COMMIT", false},
      {"START TRANSACTION; INSERT INTO t VALUES (1)", false},
      {"SAVEPOINT s", false},
      {"SET autocommit = 1", false},
      {"SET @@session.autocommit = 0", false},
      {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", false},
      {"SET SESSION TRANSACTION READ ONLY", false},
      {"SET STATEMENT max_statement_time = 5 FOR CREATE TABLE u (x INT)", false},
      {"SET PASSWORD = PASSWORD('x')", false},
      {"SET DEFAULT ROLE r FOR u", false},
      {"SET completion_type = 2", false},
      {"CALL fill_rows()", false},
      {"LOAD DATA INFILE '/tmp/x' INTO TABLE t", false},
      {"PREPARE s FROM 'DROP TABLE t'; EXECUTE s", false},
      {"/*!40101 CREATE TABLE u (x INT) */; INSERT INTO t VALUES (1)", false},
      {"INSERT INTO t VALUES (1) /*M!100000 , (2) */", false},
      {"ANALYZE TABLE t", false},
      {"GRANT SELECT ON t TO u", false},
      {"", true},
  };
  // The syntax is fixed to MySQL, as the rows have no field for it.
  for (const Case& c : cases)
    EXPECT_EQ(changesDataOnly(c.sql, SqlSyntax::MySQL), c.dataOnly) << c.sql;
}

}  // namespace
}  // namespace kelvoran

namespace kelvoran {
namespace {

// Tokens keep their text as written, quotes included, so "Users" stays in its quotes and is told
// from a plain word by its kind. Spaces and comments give no token. A keyword is a Word like any
// other name: ALTER, public and gen_random_uuid share one kind, and callers have to compare the
// text.
TEST(SqlScript, TokensTellNamesFromLiteralsAsEachDatabaseQuotes) {
  using Kind = SqlToken::Kind;
  struct Case {
    SqlSyntax syntax;
    std::string sql;
    // In the order of the script, each with its kind and exact text.
    std::vector<std::pair<Kind, std::string>> tokens;
  };
  // An E string or a dollar quote is one Literal with its prefix and tags, as in $q$c$q$. A
  // parameter is two tokens instead: $1 gives the Symbol $ and the Literal 1. In 2.5 the dot
  // belongs to the number, whereas in public."Users" it is a Symbol of its own.
  const Case cases[] = {
      {SqlSyntax::Postgres,
       "ALTER TABLE public.\"Users\" ADD c uuid DEFAULT gen_random_uuid(); -- x\n",
       {{Kind::Word, "ALTER"},
        {Kind::Word, "TABLE"},
        {Kind::Word, "public"},
        {Kind::Symbol, "."},
        {Kind::QuotedName, "\"Users\""},
        {Kind::Word, "ADD"},
        {Kind::Word, "c"},
        {Kind::Word, "uuid"},
        {Kind::Word, "DEFAULT"},
        {Kind::Word, "gen_random_uuid"},
        {Kind::Open, "("},
        {Kind::Close, ")"},
        {Kind::Semicolon, ";"}}},
      {SqlSyntax::Postgres,
       "SELECT 'a', E'b\\'', $q$c$q$, $1, 2.5 /* d */",
       {{Kind::Word, "SELECT"},
        {Kind::Literal, "'a'"},
        {Kind::Symbol, ","},
        {Kind::Literal, "E'b\\''"},
        {Kind::Symbol, ","},
        {Kind::Literal, "$q$c$q$"},
        {Kind::Symbol, ","},
        {Kind::Symbol, "$"},
        {Kind::Literal, "1"},
        {Kind::Symbol, ","},
        {Kind::Literal, "2.5"}}},
      // Without ANSI_QUOTES, MySQL reads "..." as a string.
      {SqlSyntax::MySQL,
       "INSERT INTO `t` VALUES (\"x\") # y",
       {{Kind::Word, "INSERT"},
        {Kind::Word, "INTO"},
        {Kind::QuotedName, "`t`"},
        {Kind::Word, "VALUES"},
        {Kind::Open, "("},
        {Kind::Literal, "\"x\""},
        {Kind::Close, ")"}}},
      {SqlSyntax::SQLite,
       "DROP TABLE [old t]",
       {{Kind::Word, "DROP"}, {Kind::Word, "TABLE"}, {Kind::QuotedName, "[old t]"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<Kind, std::string>> found;
    // Kind and text are copied into pairs, so a row compares as one vector and an extra, missing
    // or swapped token fails it.
    for (const SqlToken& token : tokenizeSql(c.sql, c.syntax))
      found.emplace_back(token.kind, std::string(token.text));
    EXPECT_EQ(found, c.tokens) << c.sql;
  }
}

}  // namespace
}  // namespace kelvoran
