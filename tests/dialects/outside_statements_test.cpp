/*
 * Feeds scripts to findOutsideStatement, one SqlSyntax at a time, and expects back the text of the
 * statement that reaches beyond the script's own database, or an empty string when none does. One
 * loop runs the rows with a shared set of other database names. Rows that expect a find sit beside
 * near misses, where the same keywords stand in literals, aliases or column names. A change to the
 * rules for one syntax can therefore break either sort: a statement missed or a harmless one
 * reported.
 */
#include "dialects/outside_statements.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

// The syntax belongs to the input because the same kind of statement is judged differently per
// database: GRANT SELECT ON t expects nothing under Postgres but is itself the find under MySQL.
struct Case {
  SqlSyntax syntax;
  std::string sql;
  std::string outside;  // the statement found, "" for none
};

// A DO block comes back whole when its body creates or drops a role, even if the command is a
// string handed to EXECUTE; a block with just an UPDATE gives nothing. CREATE USER MAPPING makes
// no user, so it expects nothing either.
TEST(OutsideStatements, ServerObjectsOtherDatabasesAndFilesAreFound) {
  // Under MySQL the match ignores case: Reports in this set catches both the quoted reports.t and
  // REPORTS.t.x. A dot alone is not enough, as users.id and information_schema.COLUMNS pass
  // because neither prefix is listed. Under Postgres the alias in live.x gives nothing although
  // live is listed.
  const std::set<std::string> others = {"live", "Reports"};
  const Case cases[] = {
      // PostgreSQL: objects beside the databases, and what reaches them.
      {SqlSyntax::Postgres, "DROP DATABASE IF EXISTS reports", "DROP DATABASE IF EXISTS reports"},
      {SqlSyntax::Postgres, "CREATE TABLE t (id int); ALTER DATABASE live SET x = 1;",
       "ALTER DATABASE live SET x = 1"},
      {SqlSyntax::Postgres, "DROP ROLE legacy", "DROP ROLE legacy"},
      {SqlSyntax::Postgres, "create user bob", "create user bob"},
      {SqlSyntax::Postgres, "ALTER GROUP g ADD USER bob", "ALTER GROUP g ADD USER bob"},
      {SqlSyntax::Postgres, "CREATE TABLESPACE fast LOCATION '/x'",
       "CREATE TABLESPACE fast LOCATION '/x'"},
      {SqlSyntax::Postgres, "ALTER SYSTEM SET work_mem = '7MB'",
       "ALTER SYSTEM SET work_mem = '7MB'"},
      {SqlSyntax::Postgres, "GRANT admin TO bob", "GRANT admin TO bob"},
      {SqlSyntax::Postgres, "REVOKE \"admin\" FROM bob", "REVOKE \"admin\" FROM bob"},
      {SqlSyntax::Postgres, "GRANT CONNECT ON DATABASE live TO bob",
       "GRANT CONNECT ON DATABASE live TO bob"},
      {SqlSyntax::Postgres, "REASSIGN OWNED BY a TO b", "REASSIGN OWNED BY a TO b"},
      {SqlSyntax::Postgres, "DROP OWNED BY a", "DROP OWNED BY a"},
      {SqlSyntax::Postgres, "CREATE SUBSCRIPTION s CONNECTION 'host=x' PUBLICATION p",
       "CREATE SUBSCRIPTION s CONNECTION 'host=x' PUBLICATION p"},
      {SqlSyntax::Postgres, "COMMENT ON DATABASE live IS 'x'", "COMMENT ON DATABASE live IS 'x'"},
      {SqlSyntax::Postgres, "COPY t TO '/tmp/t.csv'", "COPY t TO '/tmp/t.csv'"},
      {SqlSyntax::Postgres, "COPY t FROM PROGRAM 'cat x'", "COPY t FROM PROGRAM 'cat x'"},
      {SqlSyntax::Postgres,
       "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'r') THEN CREATE ROLE "
       "r; END IF; END $$",
       "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'r') THEN CREATE ROLE "
       "r; END IF; END $$"},
      {SqlSyntax::Postgres, "DO $$ BEGIN EXECUTE 'DROP ROLE ' || 'x'; END $$",
       "DO $$ BEGIN EXECUTE 'DROP ROLE ' || 'x'; END $$"},
      // PostgreSQL: what stays in the database.
      {SqlSyntax::Postgres, "CREATE USER MAPPING FOR bob SERVER s", ""},
      {SqlSyntax::Postgres, "GRANT SELECT ON t TO reporting; REVOKE ALL ON SCHEMA s FROM bob", ""},
      {SqlSyntax::Postgres, "ALTER TABLE t OWNER TO bob; CREATE PUBLICATION p FOR TABLE t", ""},
      {SqlSyntax::Postgres, "COPY t FROM STDIN; COMMENT ON TABLE t IS 'database role'", ""},
      {SqlSyntax::Postgres, "SELECT 'DROP DATABASE x'; CREATE TABLE role (user int)", ""},
      {SqlSyntax::Postgres, "DO $$ BEGIN UPDATE t SET x = 1; END $$", ""},
      {SqlSyntax::Postgres, "SELECT live.x FROM t AS live", ""},
      // MySQL and MariaDB.
      {SqlSyntax::MySQL, "CREATE TABLE live.audit (id int)", "CREATE TABLE live.audit (id int)"},
      {SqlSyntax::MySQL, "INSERT INTO `reports`.t SELECT 1", "INSERT INTO `reports`.t SELECT 1"},
      {SqlSyntax::MySQL, "SELECT * FROM REPORTS.t.x", "SELECT * FROM REPORTS.t.x"},
      {SqlSyntax::MySQL, "CREATE SCHEMA s", "CREATE SCHEMA s"},
      {SqlSyntax::MySQL, "CREATE OR REPLACE USER u", "CREATE OR REPLACE USER u"},
      {SqlSyntax::MySQL, "DROP ROLE r", "DROP ROLE r"},
      {SqlSyntax::MySQL, "GRANT SELECT ON t TO u", "GRANT SELECT ON t TO u"},
      {SqlSyntax::MySQL, "USE reports", "USE reports"},
      {SqlSyntax::MySQL, "SET GLOBAL max_connections = 7", "SET GLOBAL max_connections = 7"},
      {SqlSyntax::MySQL, "SET @@global.max_connections = 7", "SET @@global.max_connections = 7"},
      {SqlSyntax::MySQL, "SELECT 1 INTO OUTFILE '/tmp/x'", "SELECT 1 INTO OUTFILE '/tmp/x'"},
      {SqlSyntax::MySQL, "SELECT users.id FROM users JOIN t ON t.id = users.id", ""},
      {SqlSyntax::MySQL, "SELECT COLUMN_NAME FROM information_schema.COLUMNS", ""},
      {SqlSyntax::MySQL, "SET sql_mode = ''; START TRANSACTION; SET @n = 1", ""},
      {SqlSyntax::MySQL,
       "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.created = NOW()", ""},
      // SQLite: other files.
      {SqlSyntax::SQLite, "ATTACH DATABASE 'other.db' AS other",
       "ATTACH DATABASE 'other.db' AS other"},
      {SqlSyntax::SQLite, "VACUUM INTO '/tmp/copy.db'", "VACUUM INTO '/tmp/copy.db'"},
      {SqlSyntax::SQLite, "VACUUM; CREATE TABLE t (database int)", ""},
  };
  for (const Case& c : cases) {
    // The comparison is exact: the find keeps the script's case and quotes but loses its
    // semicolon. From CREATE TABLE t (id int); ALTER DATABASE live SET x = 1; the second statement
    // alone comes back, without the last character.
    EXPECT_EQ(findOutsideStatement(c.sql, c.syntax, others), c.outside) << c.sql;
  }
}

}  // namespace
}  // namespace kelvoran
