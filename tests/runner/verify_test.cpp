// verify and drift through the real binary, against every database: the words each wrong down
// half is reported with, generated migrations that pass, and the configured database untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "dialects/schema_snapshot.h"
#include "support/expected_output.h"
#include "support/migration_file.h"
#include "support/private_postgres.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Fourteen digits each, so comparing these as text gives the same order as comparing them as
// numbers. The cases lean on that order: kBase is the history, kV2 comes next and kV3 after it,
// and lists of applied versions are compared in this sequence.
const std::string kBase = "20240101000001";
const std::string kV2 = "20240101000002";
const std::string kV3 = "20240101000003";

// The base every case starts from; age is last, so that adding it back puts it where it was.
const std::string kBaseUp =
    "CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY, email VARCHAR(255), "
    "name VARCHAR(255), age INTEGER NOT NULL)";

// The type as verify prints it, not as the migrations write it: MariaDB reports a plain INTEGER
// column with its display width, INT(11), while the other two keep the word INTEGER. Used for
// expected text; the SQL sent stays the same for all three.
std::string intType(DbKind kind) { return kind == DbKind::MariaDB ? "INT(11)" : "INTEGER"; }

// Fixture of the cases that run once per database kind. googletest builds a new object for each
// test, so migrations written by one case are not seen by the next, and GetParam() tells a case
// which SQL dialect and which expected words to use.
class Verify : public ::testing::TestWithParam<DbKind> {
 protected:
  // Runs the binary to its end in the case's own directory, with the arguments in the order
  // connection options, extra options, words. Cases may also put options among the words, as in
  // {"-all", "verify"} or {"check", "-verify"}. NO_COLOR keeps colour codes out of the text that
  // the expectations search.
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words,
                const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = db.options();
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), words.begin(), words.end());
    RunResult result = runKelvoran(
        args, {.cwd = dir.str(), .input = db.passwordInput(), .env = {{"NO_COLOR", "1"}}});
    // The password is fed through standard input, so the prompt lands in the captured output. It
    // is taken out here to leave just the run's own lines. Runs started with startKelvoran do not
    // pass through this and keep it.
    static const std::regex prompt("^Enter DB Password : \n?");
    result.out = std::regex_replace(result.out, prompt, "");
    return result;
  }

  // Cases call this again with the same version to put another migration in the place of the
  // previous one. That is how one pending version, mostly kV2, goes through a list of variants on
  // an unchanged history.
  void writeSql(const std::string& version, const std::string& up, const std::string& down) {
    writeSqlMigration(dir, version, up, down);
  }

  // The base applied in the configured database, so verify replays it into the scratch one.
  void applyBase(const TestDatabase& db) {
    // The table and its down half go through the real create and up commands, so the history row
    // is written the way the binary writes it. ASSERT macros return from the function they stand
    // in, which is why this helper returns void.
    writeSql(kBase, kBaseUp, "DROP TABLE users");
    ASSERT_EQ(run(db, {"create"}).exitCode, 0);
    RunResult up = run(db, {"up"});
    ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  }

  // Names of databases left behind by runs on `db`'s name.
  std::vector<std::vector<std::string>> scratchLeft(const TestDatabase& db) {
    // In LIKE a bare underscore matches any one character, so those of the fixed part are escaped
    // with a backslash. For a database called shop the pattern is 'shop\_kelvoran\_verify\_%': it
    // takes shop_kelvoran_verify_ followed by anything, and not shop itself.
    const std::string like = "'" + db.address().name + "\\_kelvoran\\_verify\\_%'";
    switch (db.kind()) {
      case DbKind::Postgres:
        return db.query("SELECT datname FROM pg_database WHERE datname LIKE " + like);
      case DbKind::MariaDB:
        return db.query(
            "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME "
            "LIKE " +
            like);
      // There is no server catalogue to ask here, so the answer is the empty list. Cases can then
      // compare with an empty list on all three kinds without a branch of their own.
      case DbKind::SQLite:
        break;
    }
    return {};
  }

  // Everything verify and drift must leave alone: the schema and the history.
  std::pair<SchemaSnapshot, std::vector<std::string>> state(const TestDatabase& db) {
    // Reads through a connection of the test's own, apart from the runs of the binary. Cases take
    // one value before the runs and compare it with a second one after them, so both the schema
    // and the list of applied versions have to match.
    auto connection = openTestConnection(db);
    Result<SchemaSnapshot> snapshot =
        readSchemaSnapshot(*connection, dbKindName(db.kind()), "schema_migrations");
    // A snapshot that cannot be read fails the test here, but the function still has to return a
    // value: an empty snapshot stands in, so that a failed result is not dereferenced.
    EXPECT_TRUE(snapshot.ok());
    return {snapshot ? *snapshot : SchemaSnapshot{}, db.versions()};
  }

  // Working directory of the runs, where the migration files are written. The same path is handed
  // to the database macro, so it has to exist before a case opens its database; as a member it
  // does.
  TempDir dir;
};

// The base stays the one applied migration and kV2 is rewritten for each case, so the wrong down
// halves cannot add up: each run replays the base into a new scratch database and judges one
// pending migration.
TEST_P(Verify, EachWrongDownHalfIsReportedInItsOwnWords) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  applyBase(*db);
  const DbKind kind = GetParam();
  // One wrong migration and its report: what names the case in a failure, and expected is the text
  // between the file's path with its colon and the end of the line.
  struct Case {
    const char* what;
    std::string up, down, expected;
  };
  // SELECT 1 is a down half that runs and undoes nothing, which is a difference. An empty one is
  // another matter: it is reported as irreversible and does not fail the run. Both kinds stand in
  // this list, and the loop below tells them apart by down.empty().
  std::vector<Case> cases = {
      {"leaves an index", "CREATE INDEX idx_email ON users (email)", "SELECT 1",
       "down leaves index idx_email on users"},
      {"does not restore a column", "ALTER TABLE users DROP COLUMN age", "SELECT 1",
       "down does not restore column age (" + intType(kind) + " NOT NULL) of users"},
      {"loses NOT NULL", "ALTER TABLE users DROP COLUMN age",
       "ALTER TABLE users ADD COLUMN age INTEGER",
       "down gives users.age NULL-able, before up it was NOT NULL"},
      {"restores another type", "ALTER TABLE users DROP COLUMN name",
       "ALTER TABLE users ADD COLUMN name VARCHAR(100)",
       "down gives users.name VARCHAR(100), before up it was VARCHAR(255)"},
      {"drops a table it did not create", "CREATE TABLE extra (id INTEGER)",
       "DROP TABLE extra; DROP TABLE users", "down does not restore table users"},
      {"leaves a view", "CREATE VIEW v_users AS SELECT id FROM users", "SELECT 1",
       "down leaves view v_users"},
      {"empty down", "CREATE TABLE kept (id INTEGER)", "",
       "irreversible: its down half is empty (up applied, not reverted)"},
  };
  // Cases in PostgreSQL's own SQL. Functions and procedures can be overloaded there, so the report
  // names them with their arguments, as touch() or tidy(IN n integer), where MariaDB's below is
  // plain tidy. The domain called age shares its name with a column of users and must still be
  // reported as a type.
  if (kind == DbKind::Postgres) {
    cases.insert(
        cases.end(),
        {{"leaves an extension", "CREATE EXTENSION pg_trgm", "SELECT 1",
          "down leaves extension pg_trgm"},
         {"leaves an enum", "CREATE TYPE mood AS ENUM ('ok', 'sad')", "SELECT 1",
          "down leaves type mood"},
         {"leaves a domain", "CREATE DOMAIN age AS integer CHECK (VALUE > 0)", "SELECT 1",
          "down leaves type age"},
         {"leaves a composite", "CREATE TYPE pair AS (a integer, b text)", "SELECT 1",
          "down leaves type pair"},
         {"drops a trigger, not its function",
          "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; "
          "END $$; CREATE TRIGGER trg_touch BEFORE UPDATE ON users FOR EACH ROW EXECUTE "
          "FUNCTION touch()",
          "DROP TRIGGER trg_touch ON users", "down leaves function touch()"},
         {"leaves a procedure", "CREATE PROCEDURE tidy(n integer) LANGUAGE sql AS 'SELECT 1'",
          "SELECT 1", "down leaves procedure tidy(IN n integer)"},
         {"loses a collation",
          "ALTER TABLE users ALTER COLUMN name TYPE VARCHAR(255) COLLATE \"C\"", "SELECT 1",
          "down gives users.name collation COLLATE \"C\", before up it was the default"}});
  }
  // In the collation case the down half names a character set without a collation, so the column
  // ends with that set's explicit default instead of inheriting the table's. In the enum case up
  // adds grade as ENUM('a', 'b') and down adds it again as ENUM('A', 'b'): the column was not
  // there before up, so it is left over, and the report must keep the capital A.
  if (kind == DbKind::MariaDB) {
    cases.insert(
        cases.end(),
        {{"loses a collation",
          "ALTER TABLE users MODIFY name VARCHAR(255) CHARACTER SET utf8mb4 COLLATE "
          "utf8mb4_bin",
          "ALTER TABLE users MODIFY name VARCHAR(255) CHARACTER SET utf8mb4",
          "down gives users.name collation CHARACTER SET utf8mb4 COLLATE "
          "utf8mb4_general_ci, before up it was the default"},
         {"leaves a procedure", "CREATE PROCEDURE tidy() SELECT 1", "SELECT 1",
          "down leaves procedure tidy"},
         {"restores an enum in other letters", "ALTER TABLE users ADD COLUMN grade ENUM('a', 'b')",
          "ALTER TABLE users DROP COLUMN grade; ALTER TABLE users ADD COLUMN grade "
          "ENUM('A', 'b')",
          "down leaves column grade (ENUM('A','b')) of users"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSql(kV2, c.up, c.down);
    RunResult r = run(*db, {"verify"});
    // The trailing newline in the searched text pins the end of the line, so a report that goes on
    // with further words does not pass for the expected one.
    EXPECT_NE(r.out.find(path(kV2) + ": " + c.expected + "\n"), std::string::npos)
        << r.out << r.err;
    // The applied base is replayed but gets no verdict without -all, so a correct run of this case
    // prints no ok line at all.
    EXPECT_EQ(r.out.find(": ok\n"), std::string::npos) << r.out;
    const bool irreversible = c.down.empty();
    // A difference ends the run with 1. An irreversible migration is counted in the summary but
    // leaves the exit code at 0.
    EXPECT_EQ(r.exitCode, irreversible ? 0 : 1) << r.out << r.err;
    if (irreversible) {
      EXPECT_NE(r.out.find("1 irreversible"), std::string::npos) << r.out;
    }
  }
  // Empty in both halves (a version kept on purpose, or blank where a tool left it so):
  // nothing to send and nothing to undo, so neither failed nor irreversible.
  for (const char* up : {"-- kept for its version: the change moved to a later one", "   "}) {
    // The down half is a blank rather than an empty string, so text made of white space alone has
    // to count as empty too. The two up halves cover a lone SQL comment and a lone run of spaces.
    writeSql(kV2, up, " ");
    RunResult r = run(*db, {"verify"});
    EXPECT_NE(r.out.find(path(kV2) + ": no schema change\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  // After all these runs the history still holds just the base: the up halves that verify ran were
  // not recorded in the configured database.
  EXPECT_EQ(db->versions(), std::vector<std::string>{kBase});
  EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});
}

TEST_P(Verify, GeneratedMigrationsOfEverySubActionPass) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // The steps build on each other and their order matters: people gets email, an index on it comes
  // and goes, email is dropped, the table becomes persons and is dropped last. drop_column and
  // drop_table are given the types as well, and drop_table lists name and age because email is
  // gone by then.
  const std::vector<std::vector<std::string>> adds = {
      {"create_table", "people", "name:varchar(255)", "age:int"},
      {"add_column", "people", "email:varchar(255)"},
      {"add_index", "people", "email"},
      {"drop_index", "people", "email"},
      {"drop_column", "people", "email:varchar(255)"},
      {"rename_table", "people", "persons"},
      {"drop_table", "persons", "name:varchar(255)", "age:int"},
  };
  for (const auto& words : adds) {
    std::vector<std::string> args{"add"};
    args.insert(args.end(), words.begin(), words.end());
    // Called without the database's options: add only needs the directory it writes its files to.
    RunResult added = runKelvoran(args, {.cwd = dir.str()});
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  }
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // The short form vf stands for verify here, and the summary still begins with the full word.
  RunResult r = run(*db, {"vf"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Seven is the number of entries in adds. Whoever adds or removes an entry has to change both
  // counts in this text.
  EXPECT_NE(r.out.find("verify: 7 migrations checked: 7 ok, 0 with differences, 0 irreversible, "
                       "0 failed."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(db->versions(), std::vector<std::string>{});
}

// Raw SQL with foreign keys, views, triggers and (where the database has them) sequences.
TEST_P(Verify, RawSqlWithViewsSequencesTriggersAndForeignKeys) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  applyBase(*db);
  const DbKind kind = GetParam();
  // The down half undoes the up half backwards: the view reads from orders, and PostgreSQL refuses
  // to drop a table that a view still depends on. The foreign key ties orders to the users table
  // that the base made.
  writeSql(kV2,
           "CREATE TABLE orders (id INTEGER NOT NULL PRIMARY KEY, user_id INTEGER NOT NULL, "
           "CONSTRAINT fk_orders_user FOREIGN KEY (user_id) REFERENCES users (id)); "
           "CREATE VIEW v_orders AS SELECT id, user_id FROM orders",
           "DROP VIEW v_orders; DROP TABLE orders");
  // SQLite and MariaDB drop a trigger by its name alone, so that form is the default. PostgreSQL
  // replaces it below, since it wants the table as well.
  std::string trigger, dropTrigger = "DROP TRIGGER trg_orders";
  switch (kind) {
    case DbKind::SQLite:
      trigger = "CREATE TRIGGER trg_orders AFTER INSERT ON orders BEGIN SELECT 1; END";
      break;
    case DbKind::MariaDB:
      trigger = "CREATE TRIGGER trg_orders BEFORE INSERT ON orders FOR EACH ROW SET @n = 1";
      break;
    case DbKind::Postgres:
      trigger =
          "CREATE FUNCTION noop() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$; "
          "CREATE TRIGGER trg_orders BEFORE INSERT ON orders FOR EACH ROW EXECUTE FUNCTION noop()";
      // The trigger goes first, because PostgreSQL will not drop a function that a trigger still
      // uses. Dropping the function too is what makes this down half complete; without it the
      // verdict would be a leftover function.
      dropTrigger = "DROP TRIGGER trg_orders ON orders; DROP FUNCTION noop()";
      break;
  }
  writeSql(kV3, trigger, dropTrigger);
  // SQLite has no sequences. On the others this migration is wrong on purpose and has the highest
  // version, so the two correct ones before it get their verdicts first, and the run's exit code
  // changes from 0 to 1 because of this file alone.
  if (kind != DbKind::SQLite) writeSql("20240101000004", "CREATE SEQUENCE seq_orders", "SELECT 1");

  RunResult r = run(*db, {"verify"});
  EXPECT_NE(r.out.find(path(kV2) + ": ok\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find(path(kV3) + ": ok\n"), std::string::npos) << r.out << r.err;
  if (kind != DbKind::SQLite) {
    EXPECT_NE(r.out.find(path("20240101000004") + ": down leaves sequence seq_orders\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.exitCode, 1);
  } else {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  // A down half that forgets the trigger, with the table it is on kept.
  writeSql(kV3, trigger, "SELECT 1");
  // Naming versions limits the run to them, so the sequence migration still lying in the directory
  // is not asked for. kV2 is named along with kV3 because it makes the table that the trigger sits
  // on.
  r = run(*db, {"verify", kV2, kV3});
  EXPECT_NE(r.out.find(path(kV3) + ": down leaves trigger trg_orders on orders\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.exitCode, 1);
}

// Typed halves are read narrowed to the tables they name, without the triggers where those
// tables had none: what a wrong typed down half takes away must still be reported, and a right
// one on a table with a trigger must not be.
TEST_P(Verify, WhatATypedDownHalfTakesAwayIsReported) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  applyBase(*db);
  const DbKind kind = GetParam();
  // Writes a document whose halves are structured actions instead of SQL text. up and down are the
  // members of a JSON object without its outer braces, which are added here.
  auto writeTyped = [&](const std::string& version, const std::string& up,
                        const std::string& down) {
    dir.write(version + ".json.klvrn",
              "{\"id\": \"" + version + "\", \"up\": {" + up + "}, \"down\": {" + down + "}}");
  };
  // Builds the columns member of one action. {{"nick", "varchar(20)"}} becomes "columns":
  // [{"fieldname": "nick", "datatype": "varchar(20)"}]. Names and types go in as they are, so they
  // must not hold quotes or backslashes.
  auto columns = [](const std::vector<std::pair<std::string, std::string>>& list) {
    std::string out;
    for (const auto& [name, type] : list) {
      // The separator is put before each entry except the first, when out is still empty. Turning
      // it into a std::string is needed for the + that follows, which cannot join two plain
      // literals.
      out += std::string(out.empty() ? "" : ", ") + "{\"fieldname\": \"" + name +
             "\", \"datatype\": \"" + type + "\"}";
    }
    return "\"columns\": [" + out + "]";
  };
  // The trigger sits on users, the table that the typed halves name, and is made by kV2. It is
  // therefore already there when kV3 is judged, and a snapshot that skipped triggers on that table
  // would miss its loss in the last case.
  std::string trigger, dropTrigger = "DROP TRIGGER trg_users";
  switch (kind) {
    case DbKind::SQLite:
      trigger = "CREATE TRIGGER trg_users AFTER INSERT ON users BEGIN SELECT 1; END";
      break;
    case DbKind::MariaDB:
      trigger = "CREATE TRIGGER trg_users BEFORE INSERT ON users FOR EACH ROW SET @n = 1";
      break;
    case DbKind::Postgres:
      trigger =
          "CREATE FUNCTION noop() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$; "
          "CREATE TRIGGER trg_users BEFORE INSERT ON users FOR EACH ROW EXECUTE FUNCTION noop()";
      dropTrigger = "DROP TRIGGER trg_users ON users; DROP FUNCTION noop()";
      break;
  }
  // Opens the object of one action and leaves it open: columns() supplies the next member, and the
  // "}]" at the end of each case closes the object and the list.
  const std::string users = "{\"tableName\": \"users\", ";
  // The expected text of the first case is ok, which the exit code check below reads as well. In
  // the last case the table is made again with the same column names but without keys or NOT NULL,
  // so more lines than the expected one may be printed; the check asks for that one.
  struct Case {
    const char* what;
    std::string up, down, expected;
  } cases[] = {
      {"is right", "\"addColumn\": [" + users + columns({{"nick", "varchar(20)"}}) + "}]",
       "\"dropColumn\": [" + users + columns({{"nick", "varchar(20)"}}) + "}]", "ok"},
      {"drops another column",
       "\"addColumn\": [" + users + columns({{"nick", "varchar(20)"}}) + "}]",
       "\"dropColumn\": [" + users + columns({{"nick", "varchar(20)"}, {"age", "int"}}) + "}]",
       "down does not restore column age (" + intType(kind) + " NOT NULL) of users"},
      {"drops another table",
       "\"createTable\": [{\"tableName\": \"extra\", " + columns({{"id", "int"}}) + "}]",
       "\"dropTable\": [{\"tableName\": \"extra\"}, {\"tableName\": \"users\"}]",
       "down does not restore table users"},
      {"makes a table again without its trigger", "\"dropTable\": [{\"tableName\": \"users\"}]",
       "\"createTable\": [" + users +
           columns({{"id", "int"},
                    {"email", "varchar(255)"},
                    {"name", "varchar(255)"},
                    {"age", "int"}}) +
           "}]",
       "down does not restore trigger trg_users on users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSql(kV2, trigger, dropTrigger);
    writeTyped(kV3, c.up, c.down);
    RunResult r = run(*db, {"verify"});
    EXPECT_NE(r.out.find(path(kV3) + ": " + c.expected + "\n"), std::string::npos)
        << r.out << r.err;
    // In the first case 0 also says that kV2, the trigger migration, passed, since one difference
    // in either file would make it 1.
    EXPECT_EQ(r.exitCode, c.expected == "ok" ? 0 : 1) << r.out << r.err;
  }
}

TEST_P(Verify, LeavesTheConfiguredDatabaseAsItWas) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  applyBase(*db);
  // MariaDB wants the table in DROP INDEX; the other two look the index up by its name. This
  // migration is written but not applied, so verify has something to check while the live schema
  // holds the base alone.
  writeSql(kV2, "CREATE INDEX idx_name ON users (name)",
           "DROP INDEX idx_name" + std::string(GetParam() == DbKind::MariaDB ? " ON users" : ""));
  const auto before = state(*db);
  // For SQLite the database's name is the path of its file. Comparing the bytes is stricter than
  // comparing the schema and the versions: it also notices a write that changes neither. Servers
  // get an empty string, which is not compared.
  const std::string fileBefore =
      GetParam() == DbKind::SQLite ? readFile(db->address().name) : std::string();

  // The first pass checks the pending migration alone, the second the applied one too.
  for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"-all"}}) {
    RunResult r = run(*db, {"verify"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(path(kV2) + ": ok\n"), std::string::npos) << r.out;
    // -all also checks the applied base, after replaying nothing.
    EXPECT_EQ(r.out.find(path(kBase) + ": ok\n") != std::string::npos, !options.empty()) << r.out;
  }
  // The pending index migration is no drift: the live schema is compared with what the applied
  // history makes, and kV2 is not part of that.
  RunResult drift = run(*db, {"drift"});
  EXPECT_EQ(drift.exitCode, 0) << drift.out << drift.err;

  EXPECT_EQ(state(*db), before);
  if (GetParam() == DbKind::SQLite) {
    EXPECT_EQ(readFile(db->address().name), fileBefore);
  }
  EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});
}

// Two migrations are pending, a quick one and a slow one. The verdict on the quick one proves that
// the scratch database exists and has been worked in, so the signal arrives with something to
// clean up.
TEST_P(Verify, TerminatedMidRunRemovesTheScratchDatabase) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  applyBase(*db);
  writeSql(kV2, "CREATE TABLE first (id INTEGER)", "DROP TABLE first");
  // Has to keep a statement running long enough for the signal to arrive. The servers can sleep
  // for two seconds; for SQLite a recursive query counts three million rows instead, x going from
  // 1 to 3000000.
  std::string slow;
  switch (GetParam()) {
    case DbKind::Postgres:
      slow = "SELECT pg_sleep(2)";
      break;
    case DbKind::MariaDB:
      slow = "SELECT SLEEP(2)";
      break;
    case DbKind::SQLite:
      slow =
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "
          "SELECT count(*) FROM c";
      break;
  }
  writeSql(kV3, slow, "SELECT 1");
  const auto before = state(*db);

  std::vector<std::string> args = db->options();
  args.push_back("verify");
  // Started without waiting for its end, unlike run(), because the signal has to be sent while it
  // works.
  auto running = startKelvoran(
      args, {.cwd = dir.str(), .input = db->passwordInput(), .env = {{"NO_COLOR", "1"}}});
  // If the quick migration's verdict never shows, the test stops here: a signal sent before that
  // point would prove nothing about a scratch database in use.
  ASSERT_TRUE(running->waitForOutput(path(kV2) + ": ok\n", 60)) << running->out();
  running->kill(SIGTERM);
  RunResult r = running->wait();
  // The shell's convention for a process ended by a signal, 128 plus its number: 143 for SIGTERM.
  // The run has to return this code itself after cleaning up.
  EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.out << r.err;
  EXPECT_NE(r.out.find("[ERROR] interrupted by SIGTERM: the scratch database is removed"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});
  EXPECT_EQ(state(*db), before);
}

// SIGINT stops after the statement under way, not after the whole migration; a second one ends
// the run at once and names the scratch database it leaves; so does SIGKILL, silently. The next
// run finds what the dead ones left and drops it.
TEST_P(Verify, InterruptedRunsStopSoonAndWhatKilledOnesLeaveIsDropped) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  if (GetParam() == DbKind::SQLite) GTEST_SKIP() << "an in-memory scratch database leaves nothing";
  applyBase(*db);
  // What a whole quick run takes on this machine now (start, scratch database made and
  // dropped): under load it is seconds, and the run stopped below spends the same on cleaning
  // up, so the bound is relative to it.
  writeSql(kV2, "SELECT 1", "SELECT 1");
  const auto quickStart = std::chrono::steady_clock::now();
  ASSERT_EQ(run(*db, {"verify"}).exitCode, 0);
  const auto quickRun = std::chrono::steady_clock::now() - quickStart;
  // Both halves leave the schema alone; what counts is that the up half holds one statement open
  // for three seconds, far longer than the pauses used below.
  writeSql(kV2, GetParam() == DbKind::Postgres ? "SELECT pg_sleep(3)" : "SELECT SLEEP(3)",
           "SELECT 1");
  std::vector<std::string> args = db->options();
  args.push_back("verify");
  // Starts a run and returns it once the sleep should be under way: the announced migration shows
  // that the work begins, and 300 ms more let it reach the statement. The wait uses EXPECT because
  // an ASSERT, which returns nothing, cannot stand in a lambda that returns the process.
  auto start = [&] {
    auto running = startKelvoran(
        args, {.cwd = dir.str(), .input = db->passwordInput(), .env = {{"NO_COLOR", "1"}}});
    EXPECT_TRUE(running->waitForOutput("Verifying 1 migration", 60)) << running->out();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return running;
  };

  auto running = start();
  // Taken just before the signal, so that the bound below covers what the run still does after it
  // and not its start.
  const auto sent = std::chrono::steady_clock::now();
  running->kill(SIGINT);
  RunResult r = running->wait();
  // At most the first up's sleep (3 s) and the cleanup (within a quick run's time), not a down
  // and a second up after it: that second sleep of 3 s is twice the 1.5 s margin left here.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(4500) + quickRun);
  EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.out << r.err;
  // The run ended in the middle of kV2, so there must be no verdict on it, neither good nor bad.
  EXPECT_EQ(r.out.find(path(kV2) + ": "), std::string::npos) << r.out;
  EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});

  running = start();
  running->kill(SIGINT);
  // Two equal signals that are pending at the same time can be delivered as one, so the first
  // needs a moment to be handled. At about 300 + 200 ms after the start the three-second statement
  // is still running, and the second signal meets a run that is waiting to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  running->kill(SIGINT);
  r = running->wait();
  EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.out << r.err;
  // The name of what is left is looked for on the error stream, where the person who pressed the
  // keys twice can read what to drop.
  EXPECT_NE(r.err.find("_kelvoran_verify_"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" is left behind: drop it by hand"), std::string::npos) << r.err;
  // Exactly one, the second run's own. The rest of the test counts on it being there for the next
  // run to find.
  EXPECT_EQ(scratchLeft(*db).size(), 1u);

  // The next run, killed, first drops what the last one left, then leaves its own.
  running = start();
  running->kill(SIGKILL);
  r = running->wait();
  // SIGKILL cannot be caught, so this run had no chance to clean up. The count below is 1 before
  // and after it, which alone would not show that anything was dropped; this line proves that the
  // old one went and the one counted now is new.
  EXPECT_NE(r.out.find("[INFO] dropped the scratch database "), std::string::npos) << r.out;
  EXPECT_EQ(scratchLeft(*db).size(), 1u);

  // From here on kV2 is a quick and correct migration, so the last run can finish by itself with
  // 0.
  writeSql(kV2, "CREATE TABLE quick (id INTEGER)", "DROP TABLE quick");
  r = run(*db, {"verify"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Counts the message by searching again from one character past each hit. One is expected: the
  // database left by the killed run. The run's own scratch database is removed at the end as well,
  // but must not be announced in these words.
  std::size_t dropped = 0;
  for (std::size_t at = r.out.find("[INFO] dropped the scratch database "); at != std::string::npos;
       at = r.out.find("[INFO] dropped the scratch database ", at + 1)) {
    ++dropped;
  }
  EXPECT_EQ(dropped, 1u) << r.out;
  EXPECT_NE(r.out.find(" that an earlier run (process "), std::string::npos) << r.out;
  // Both are gone now, the dead run's and this run's own.
  EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});
}

TEST_P(Verify, DriftFindsWhatWasChangedByHand) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  applyBase(*db);
  // First the agreeing state, so that the differences found further down can come from nothing but
  // the three statements in between.
  RunResult r = run(*db, {"drift"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[INFO] No drift: the live schema is the one its history makes.\n"),
            std::string::npos)
      << r.out;

  // One change of each kind, past the binary and therefore without a history row: a table, a
  // column and an index. They account for the 3 in the summary line.
  db->exec("CREATE TABLE audit_tmp (id INTEGER)");
  db->exec("ALTER TABLE users ADD COLUMN nickname VARCHAR(20)");
  db->exec("CREATE INDEX idx_by_hand ON users (email)");
  r = run(*db, {"drift"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  for (const char* line : {"live has table audit_tmp not made by any migration\n",
                           "live has column nickname (VARCHAR(20)) of users not made by any "
                           "migration\n",
                           "live has index idx_by_hand on users not made by any migration\n",
                           "[INFO] drift: 3 difference(s) between the live schema and its "
                           "history.\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }

  // Covers both spellings of the option, with = and as two words, given more than once and with a
  // comma-separated list. audit_* takes the table, users.nick* the column by table and name,
  // idx_by_* the index, so 3 differences become none.
  r = run(*db, {"drift"}, {"-ignore=audit_*", "-ignore", "users.nick*,idx_by_*"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // Once a migration makes what was done by hand, there is no drift left.
  db->exec("DROP TABLE audit_tmp");
  db->exec("ALTER TABLE users DROP COLUMN nickname");
  // The table made by hand had to go first, or the CREATE TABLE of this migration would fail in
  // the live database. The column is gone too; the index stays and is ignored by its full name in
  // the last run.
  writeSql(kV2, "CREATE TABLE audit_tmp (id INTEGER)", "DROP TABLE audit_tmp");
  RunResult up = run(*db, {"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  r = run(*db, {"drift"}, {"-ignore=idx_by_hand"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});
}

// A history where wrong down halves would poison what comes after them: one that leaves a table
// a later migration makes only if missing (whose own wrong down half would then look right),
// one that removes a table a later migration alters, and the same outside a transaction. Each
// verdict must be the one the migration gets when verified alone, right after the history
// before it was applied; -all and a run of every pending migration give them all.
// A document with "vars": "true" is replayed with its values in wherever a scratch database
// replays it (verify, drift, check -verify, up -outOfOrder=verify): written as it stands,
// ${table} would not even parse. A variable without a value is up's ERROR, before anything is
// sent; a secret value is never printed.
TEST_P(Verify, VariablesAreInEveryReplay) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // The extra member switches substitution on for this one document. kV3 below is written without
  // it, so files with and without variables stand side by side in one history.
  const auto writeVars = [&](const std::string& version, const std::string& up,
                             const std::string& down) {
    writeSqlMigration(dir, version, up, down, R"("vars": "true", )");
  };
  // The variables stand in places of different kinds: one as the table's name in both halves, the
  // other inside a quoted default, which puts the secret value into the schema itself and not just
  // into a statement.
  writeVars(kBase, "CREATE TABLE ${table} (id INT, note VARCHAR(40) DEFAULT '${api_secret}')",
            "DROP TABLE ${table}");
  writeSql(kV3, "CREATE TABLE t3 (id INT)", "DROP TABLE t3");
  // Applied together with these values are kBase and kV3, which leaves a gap at kV2 for the
  // out-of-order part further down.
  const std::vector<std::string> values = {"-var", "table=orders", "-var", "api_secret=k3y"};
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  RunResult r = run(*db, {"up"}, values);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Both names are expected in one message. It is the base's path in each refusal, even when
  // another document is the one being checked, because the base is first in the history to be
  // replayed.
  const std::string unset = "[ERROR] " + path(kBase) +
                            ": variables table, api_secret have no value: give it with -var "
                            "NAME=VALUE, KELVORAN_VAR_NAME or the configuration file's \"Vars\". "
                            "Nothing was run.\n";
  // Runs the words without values and expects a refusal before any work: exit code 1, the full
  // message, no mention of a scratch database in the output and none left on the server.
  const auto refusedUnset = [&](const std::vector<std::string>& words) {
    SCOPED_TRACE(words.back());
    RunResult refused = run(*db, words);
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find(unset), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("scratch database"), std::string::npos) << refused.out;
    EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});
  };
  // The base is applied already, so -all is what makes it one of the migrations to check.
  refusedUnset({"-all", "verify"});
  refusedUnset({"drift"});
  r = run(*db, {"verify"}, {"-all", "-var", "table=orders", "-var", "api_secret=k3y"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(path(kBase) + ": ok\n"), std::string::npos) << r.out;
  r = run(*db, {"drift"}, values);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[INFO] No drift"), std::string::npos) << r.out;

  // From another branch, older than the newest applied version.
  writeVars(kV2, "CREATE TABLE ${table}_2 (id INT)", "DROP TABLE ${table}_2");
  refusedUnset({"check", "-verify"});
  refusedUnset({"-outOfOrder=verify", "up"});
  // The refused runs applied nothing: kV2 is still missing from the history.
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kBase, kV3}));
  r = run(*db, {"check", "-verify"}, values);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("-verify proved it harmless"), std::string::npos) << r.out;
  // With values the same command goes through, and the version takes its place in the middle of
  // the sorted list.
  r = run(*db, {"up"}, {"-outOfOrder=verify", "-var", "table=orders", "-var", "api_secret=k3y"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kBase, kV2, kV3}));

  // The statement that fails in the scratch database is printed with the secret masked.
  const std::string kV4 = "20240101000004";
  // missing_table is made by no migration, so the statement fails and has to be quoted in the
  // report, and the secret is part of that statement.
  writeVars(kV4, "INSERT INTO missing_table VALUES ('${api_secret}')", "SELECT 1");
  r = run(*db, {"verify"}, values);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(path(kV4) + ": up failed: INSERT INTO missing_table VALUES ('***')"),
            std::string::npos)
      << r.out;
  // Output and errors are searched together, because the database's own error text could repeat
  // the value as well.
  EXPECT_EQ((r.out + r.err).find("k3y"), std::string::npos) << r.out << r.err;
}

// Judges eight migrations in three ways and wants the same verdicts: all pending at once, each
// alone on top of its applied predecessors, and all applied with -all. If one down half's
// leftovers reached the next migration's check, the first or the last way would differ from the
// second.
TEST_P(Verify, EachVerdictDependsOnlyOnTheHistoryBeforeIt) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // One migration of the history and its verdict. Where a migration gets several report lines,
  // verdict holds them joined with |, the way verdictOf puts them together.
  struct Step {
    std::string up, down;
    std::string verdict;
    bool noTransaction = false;
  };
  // The third step shows the danger. If junk from the second step's down half survived, CREATE
  // TABLE IF NOT EXISTS would change nothing, SELECT 1 would look like a right down half, and the
  // verdict would not be the leftover expected here. The steps that drop tags or users harm the
  // later ALTER TABLE of those tables in the same way. The verdicts add up to 3 ok, 1 without a
  // schema change and 4 with differences.
  const std::vector<Step> history = {
      {"CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY, email VARCHAR(255))",
       "DROP TABLE users", "ok"},
      {"CREATE TABLE tags (id INTEGER)", "DROP TABLE tags; CREATE TABLE junk (id INTEGER)",
       "down leaves table junk|re-applying up makes table junk, first up did not"},
      {"CREATE TABLE IF NOT EXISTS junk (id INTEGER)", "SELECT 1", "down leaves table junk"},
      {"CREATE TABLE tmp (id INTEGER)", "DROP TABLE tmp; DROP TABLE tags",
       "down does not restore table tags|re-applying up does not make table tags, first up did"},
      {"ALTER TABLE tags ADD COLUMN label VARCHAR(20)", "ALTER TABLE tags DROP COLUMN label", "ok"},
      {"CREATE TABLE big (id INTEGER)", "DROP TABLE big; DROP TABLE users",
       "down does not restore table users|re-applying up does not make table users, first up did",
       true},
      {"ALTER TABLE users ADD COLUMN age INTEGER", "ALTER TABLE users DROP COLUMN age", "ok"},
      {"INSERT INTO users (id, email) VALUES (1, 'a')", "DELETE FROM users WHERE id = 1",
       "no schema change"},
  };
  // Thirteen fixed digits and the index make fourteen, so step 0 is 20240101000010 and step 7 ends
  // in 17. This holds for up to ten steps; an eleventh would make a longer version.
  auto version = [](std::size_t i) { return "2024010100001" + std::to_string(i); };
  auto write = [&](std::size_t i) {
    const Step& step = history[i];
    // jsonText escapes the SQL for its place inside a JSON string. noTransaction is written just
    // for the steps that ask for it, so the others run the default way.
    dir.write(version(i) + ".json.klvrn",
              R"({"id": ")" + version(i) + R"(", )" +
                  (step.noTransaction ? R"("noTransaction": "true", )" : "") +
                  R"("up": {"sql": ")" + jsonText(step.up) + R"("}, "down": {"sql": ")" +
                  jsonText(step.down) + R"("}})");
  };
  // The lines of one migration in a run's output.
  auto verdictOf = [&](const RunResult& r, std::size_t i) {
    std::string lines;
    const std::string start = path(version(i)) + ": ";
    for (std::size_t at = r.out.find(start); at != std::string::npos;
         at = r.out.find(start, at + 1)) {
      lines += (lines.empty() ? "" : "|") +
               r.out.substr(at + start.size(), r.out.find('\n', at) - at - start.size());
    }
    return lines;
  };
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  for (std::size_t i = 0; i < history.size(); ++i) write(i);
  // The run with all eight pending comes first, while the history is empty. The files are then
  // taken away so that the loop below can bring them back one at a time.
  RunResult pending = run(*db, {"verify"});
  for (std::size_t i = 0; i < history.size(); ++i)
    std::filesystem::remove(dir.path() / (version(i) + ".json.klvrn"));

  for (std::size_t i = 0; i < history.size(); ++i) {
    SCOPED_TRACE(version(i));
    // At step i the earlier ones are applied and this file is the one pending migration, so its
    // verdict here is the reference. It is applied straight after, which gives the next step its
    // history.
    write(i);
    RunResult alone = run(*db, {"verify"});
    EXPECT_EQ(verdictOf(alone, i), history[i].verdict) << alone.out << alone.err;
    RunResult up = run(*db, {"up"});
    ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  }
  // Nothing is pending any more, so what is checked now is the applied history itself.
  RunResult all = run(*db, {"verify"}, {"-all"});
  for (std::size_t i = 0; i < history.size(); ++i) {
    SCOPED_TRACE(version(i));
    EXPECT_EQ(verdictOf(pending, i), history[i].verdict) << pending.out << pending.err;
    EXPECT_EQ(verdictOf(all, i), history[i].verdict) << all.out << all.err;
  }
  for (const RunResult* r : {&pending, &all}) {
    EXPECT_EQ(r->exitCode, 1);
    EXPECT_NE(r->out.find("verify: 8 migrations checked: 3 ok, 1 with no schema change, 4 with "
                          "differences, 0 irreversible, 0 failed."),
              std::string::npos)
        << r->out << r->err;
  }
  EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});
}

// A migration outside a transaction that fails after changing something: the run ends with its
// verdict, not with a crash.
TEST_P(Verify, AFailedMigrationOutsideATransactionIsReported) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // Kept apart because the report has to quote exactly this statement and not the CREATE TABLE
  // before it, which succeeds.
  const std::string call = "SELECT no_such_fn()";
  // Without a transaction the table made by the first statement is not rolled back when the second
  // one fails, so the run has to deal with a half-applied migration.
  dir.write(kV2 + ".json.klvrn", R"({"id": ")" + kV2 +
                                     R"(", "noTransaction": "true", "up": {"sql": "CREATE TABLE )"
                                     R"(a (x int); )" +
                                     call + R"("}, "down": {"sql": "DROP TABLE a"}})");
  RunResult r = run(*db, {"verify"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The search ends at the colon after the statement: what follows is the database's own message,
  // worded differently by each.
  EXPECT_NE(r.out.find(path(kV2) + ": up failed: SELECT no_such_fn(): "), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("1 failed."), std::string::npos) << r.out;
  EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});
}

// What verify must never reach: a database beside the live one, the live database's own
// settings and the server's, and (SQLite) any file. Each statement that would is refused
// before anything is sent, and the migrations after it are still checked.
TEST_P(Verify, StatementsActingOutsideTheScratchDatabaseAreNeverSent) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  applyBase(*db);
  const DbKind kind = GetParam();
  const std::string live = db->address().name;
  // Stands for something that is not the live database and must survive: a second database beside
  // it on the servers, a file that must not come into being for SQLite.
  const std::string sentinel =
      kind == DbKind::SQLite ? dir.str() + "/sentinel.db" : live + "_sentinel";
  std::vector<std::string> statements;
  // Returns as rows what can be seen outside the live database, each kind in its own way. It is
  // called once before the runs and again after each, and the two answers have to be equal.
  std::function<std::vector<std::vector<std::string>>()> server;
  switch (kind) {
    case DbKind::Postgres:
      db->exec("CREATE DATABASE " + sentinel);
      // The last of these hides its statement inside a DO block, so looking at the first word of
      // the SQL would not be enough to refuse it.
      statements = {"DROP DATABASE IF EXISTS " + sentinel,
                    "ALTER DATABASE " + live + " SET statement_timeout = 1234",
                    "CREATE DATABASE " + live + "_made",
                    "DO $$ BEGIN CREATE ROLE kv_never_made; END $$"};
      // Lists the databases whose names begin with the live one's, less the scratch databases of
      // the runs, and then the settings stored for the live database. A dropped sentinel, a
      // database ending in _made or a stored statement_timeout would each change the rows.
      server = [&] {
        auto rows = db->query("SELECT datname FROM pg_database WHERE datname LIKE '" + live +
                              "\\_%' AND datname NOT LIKE '%\\_kelvoran\\_verify\\_%' ORDER BY 1");
        for (auto& row : db->query("SELECT s.setconfig::text FROM pg_db_role_setting s JOIN "
                                   "pg_database d ON d.oid = s.setdatabase WHERE d.datname = '" +
                                   live + "'"))
          rows.push_back(row);
        return rows;
      };
      break;
    case DbKind::MariaDB:
      db->exec("CREATE DATABASE " + sentinel);
      // The table gives the INSERT below something real to write to, and its row count, 0 as long
      // as the statement is not sent, goes into the compared rows.
      db->exec("CREATE TABLE " + sentinel + ".t (id INT)");
      statements = {"DROP DATABASE IF EXISTS " + sentinel,
                    "CREATE TABLE " + live + ".audit (id int)",
                    "INSERT INTO `" + sentinel + "`.t VALUES (1)",
                    "SET GLOBAL max_connections = 77",
                    "USE " + sentinel,
                    "CREATE USER 'kv_never_made'@'localhost'"};
      // Besides the neighbouring databases it reads the one global setting that a statement tries
      // to change, the number of accounts with the forbidden name and the rows in the sentinel's
      // table.
      server = [&] {
        auto rows = db->query(
            "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE "
            "SCHEMA_NAME LIKE '" +
            live +
            "\\_%' AND SCHEMA_NAME NOT LIKE "
            "'%\\_kelvoran\\_verify\\_%' ORDER BY 1");
        for (const char* sql : {"SELECT @@global.max_connections",
                                "SELECT COUNT(*) FROM mysql.user WHERE User = 'kv_never_made'"})
          rows.push_back(db->query(sql).at(0));
        rows.push_back(db->query("SELECT COUNT(*) FROM " + sentinel + ".t").at(0));
        return rows;
      };
      break;
    case DbKind::SQLite:
      // Both would write a database file at the sentinel's path, so whether that file exists tells
      // if one of them was sent.
      statements = {"ATTACH DATABASE '" + sentinel + "' AS other",
                    "VACUUM INTO '" + sentinel + "'"};
      server = [&] {
        return std::vector<std::vector<std::string>>{
            {std::filesystem::exists(sentinel) ? "sentinel made" : "no sentinel"}};
      };
      break;
  }
  const auto before = state(*db);
  const auto serverBefore = server();
  // A correct migration after the refused one. Its ok line in each pass shows that a refusal does
  // not end the run.
  writeSql(kV3, "CREATE TABLE later (id INTEGER)", "DROP TABLE later");
  for (const std::string& statement : statements) {
    SCOPED_TRACE(statement);
    writeSql(kV2, statement, "SELECT 1");
    RunResult r = run(*db, {"verify"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The whole statement is quoted in the verdict, so the reader sees which one in the file was
    // refused.
    EXPECT_NE(
        r.out.find(path(kV2) + ": not verifiable: " + statement + " acts outside the database\n"),
        std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find(path(kV3) + ": ok\n"), std::string::npos) << r.out;
    // The refused migration was not applied in the scratch database, so what comes after it was
    // judged without its effects, and the run has to say so. One verdict follows, that of kV3.
    EXPECT_NE(r.out.find("[INFO] the 1 verdict after " + path(kV2) + " may be wrong"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("0 failed, 1 not verifiable."), std::string::npos) << r.out;
    EXPECT_EQ(server(), serverBefore);
    EXPECT_EQ(state(*db), before);
  }

  // Recorded as applied (run by hand), it is left out of the replay, and said to be.
  writeSql(kV2, statements.front(), "SELECT 1");
  // Marks the version as applied without running it, the state a person leaves who ran the
  // statement by hand and recorded it. Now it belongs to the history to be replayed and is no
  // longer a pending migration to check.
  db->exec("INSERT INTO schema_migrations (version) VALUES ('" + kV2 + "')");
  RunResult r = run(*db, {"drift"});
  EXPECT_NE(r.out.find(path(kV2) + ": not replayed: " + statements.front() +
                       " acts outside the database"),
            std::string::npos)
      << r.out << r.err;
  // Leaving a statement out of the replay is no difference by itself: the live schema still
  // matches and the exit code is 0.
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  r = run(*db, {"verify"});
  EXPECT_NE(r.out.find(path(kV2) + ": not replayed: "), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find(path(kV3) + ": ok\n"), std::string::npos) << r.out;
  EXPECT_EQ(server(), serverBefore);
  EXPECT_EQ(scratchLeft(*db), std::vector<std::vector<std::string>>{});
  // The sentinel was made by this test next to its own database, so the test drops it as well.
  if (kind == DbKind::Postgres) db->exec("DROP DATABASE " + sentinel);
  if (kind == DbKind::MariaDB) db->exec("DROP DATABASE " + sentinel);
}

// What drift sees beyond tables and columns: a trigger switched off, a collation, a generation
// expression, enum values in their own letters, an index a failed concurrent build left, an
// extension; and an applied file edited since it ran is named as the likely cause.
TEST_P(Verify, DriftSeesEveryKindOfObject) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  std::string up;
  // byHand is run against the live database after the migration is applied, and expected holds the
  // lines drift must print for it.
  std::vector<std::string> byHand, expected;
  switch (GetParam()) {
    case DbKind::Postgres:
      up = "CREATE TABLE g (a INTEGER, b VARCHAR(10)); CREATE UNIQUE INDEX idx_a ON g (a); "
           "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; "
           "END $$; CREATE TRIGGER trg_g BEFORE UPDATE ON g FOR EACH ROW EXECUTE FUNCTION "
           "touch()";
      // The last two prepare the broken index: with idx_a gone and the value 1 in the table twice,
      // building it again as unique has to fail.
      byHand = {"ALTER TABLE g DISABLE TRIGGER trg_g",
                "ALTER TABLE g ALTER COLUMN b TYPE VARCHAR(10) COLLATE \"C\"",
                "CREATE EXTENSION citext", "DROP INDEX idx_a", "INSERT INTO g VALUES (1), (1)"};
      expected = {"(disabled), history makes it CREATE TRIGGER trg_g",
                  "live g.b collation is COLLATE \"C\", history makes it the default\n",
                  "live has extension citext not made by any migration\n",
                  "live index idx_a on g is UNIQUE (a) (invalid), history makes it UNIQUE (a)\n"};
      break;
    case DbKind::MariaDB:
      up = "CREATE TABLE g (a INT, grade ENUM('a', 'b'), b VARCHAR(10))";
      // The enum changes by the case of one letter, from b to B, so the values must be compared as
      // they are written and not without regard to case.
      byHand = {"ALTER TABLE g MODIFY grade ENUM('a', 'B')",
                "ALTER TABLE g MODIFY b VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin"};
      expected = {"live g.grade is ENUM('a','B'), history makes it ENUM('a','b')\n",
                  "live g.b collation is CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, history "
                  "makes it the default\n"};
      break;
    case DbKind::SQLite:
      up = "CREATE TABLE g (a INTEGER, b TEXT COLLATE NOCASE, c INTEGER GENERATED ALWAYS AS "
           "(a + 1))";
      // SQLite cannot alter a column's collation or generation expression in place, so the table
      // is dropped and made again with both changed: b loses NOCASE and c adds 2 instead of 1.
      byHand = {"DROP TABLE g",
                "CREATE TABLE g (a INTEGER, b TEXT, c INTEGER GENERATED ALWAYS AS (a + 2))"};
      expected = {"live g.b collation is the default, history makes it COLLATE NOCASE\n",
                  "live g.c is GENERATED VIRTUAL AS (a + 2), history makes it GENERATED "
                  "VIRTUAL AS (a + 1)\n"};
      break;
  }
  writeSql(kV2, up, "SELECT 1");
  RunResult applied = run(*db, {"up"});
  ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
  // Right after up there must be no difference, or the lines expected below could come from the
  // way the objects are read rather than from the changes.
  RunResult r = run(*db, {"drift"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const std::string& sql : byHand) db->exec(sql);
  if (GetParam() == DbKind::Postgres) {
    // Fails on the duplicate values. A failed concurrent build leaves its index behind, marked
    // invalid, which is the state that drift has to show.
    EXPECT_ANY_THROW(db->exec("CREATE UNIQUE INDEX CONCURRENTLY idx_a ON g (a)"));
  }
  r = run(*db, {"drift"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  for (const std::string& line : expected) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out << r.err;
  }
  // The file is still the one that was applied, so it must not be named as a cause yet.
  EXPECT_EQ(r.out.find("changed since applied"), std::string::npos) << r.out;

  // The applied migration's file now makes one more table than it did when it ran. The replay uses
  // the file as it stands, so history has edited and the live schema does not.
  writeSql(kV2, up + "; CREATE TABLE edited (id INTEGER)", "SELECT 1");
  r = run(*db, {"drift"});
  EXPECT_NE(r.out.find("[INFO] " + path(kV2) + ": changed since applied: "), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("live has no table edited, history makes it\n"), std::string::npos) << r.out;
}

// Cases written with TEST_P do not run until they are instantiated for concrete parameters, which
// happens here. The plain tests after this line are not part of that: each sets up the databases
// it needs by itself.
KELVORAN_ON_EVERY_DATABASE(Verify);

// Roles and the server's own settings, which only a superuser can change: untouched.
TEST(VerifyScratchDatabase, RolesAndServerSettingsAreNeverChanged) {
  // These statements act on the whole server, so the test takes one of its own rather than one
  // that other tests share.
  PRIVATE_POSTGRES_OR_SKIP(server);
  TempDir dir;
  auto db = server.database(dir.str());
  ASSERT_TRUE(db);
  // With these rights PostgreSQL would carry the statements out. Without them a permission error
  // could keep the roles and settings as they are, and the comparison would prove nothing about
  // verify.
  server.superuserExec("ALTER ROLE " + db->address().user + " SUPERUSER");
  server.superuserExec("CREATE ROLE legacy");
  server.superuserExec("CREATE ROLE reporting");
  ASSERT_EQ(runOnDatabase(*db, dir.str(), {"create"}).exitCode, 0);
  // Reads the three things the statements aim at: which of the named roles exist, who is a member
  // of them, and the settings in postgresql.auto.conf, the file that ALTER SYSTEM writes. kv_made
  // is in the list although it should not exist, so that its creation would show.
  auto serverState = [&] {
    auto rows = db->query(
        "SELECT rolname FROM pg_roles WHERE rolname IN ('legacy', 'reporting', "
        "'kv_made') ORDER BY 1");
    for (auto& row : db->query("SELECT r.rolname, m.rolname FROM pg_auth_members a JOIN pg_roles "
                               "r ON r.oid = a.roleid JOIN pg_roles m ON m.oid = a.member "
                               "WHERE r.rolname IN ('legacy', 'reporting')"))
      rows.push_back(row);
    for (auto& row : db->query("SELECT name, setting FROM pg_file_settings WHERE sourcefile "
                               "LIKE '%postgresql.auto.conf'"))
      rows.push_back(row);
    return rows;
  };
  const auto before = serverState();
  for (const std::string statement :
       {"DROP ROLE legacy", "CREATE ROLE kv_made", "GRANT reporting TO legacy",
        "ALTER SYSTEM SET work_mem = '7MB'", "REASSIGN OWNED BY legacy TO reporting"}) {
    SCOPED_TRACE(statement);
    writeSqlMigration(dir, kV2, statement, "SELECT 1");
    RunResult r = runOnDatabase(*db, dir.str(), {"verify"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(
        r.out.find(path(kV2) + ": not verifiable: " + statement + " acts outside the database\n"),
        std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(serverState(), before);
  }
}

// On a terminal, names and statements from the files and the database are shown escaped: a
// migration cannot move the cursor or set the window title through verify's or drift's words.
TEST(VerifyScratchDatabase, ControlCharactersAreEscapedOnATerminal) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, DbKind::SQLite, dir.str());
  // The escape character is written as a JSON escape and becomes a real one when the document is
  // read. The raw string needs its own delimiter j because the SQL contains a closing parenthesis
  // followed by a quote, which would end a plain one early.
  dir.write(kV2 + ".json.klvrn",
            R"({"id": ")" + kV2 +
                R"j(", "up": {"sql": "CREATE TABLE \"v\u001b[2Jx\" (id INTEGER)"}, )j"
                R"j("down": {"sql": "SELECT 1"}})j");
  // The same connection options with a different command each time, for runs both on and off a
  // terminal.
  auto with = [&](const std::string& word) {
    std::vector<std::string> args = db->options();
    args.push_back(word);
    return args;
  };
  ASSERT_EQ(runKelvoran(with("create"), {.cwd = dir.str()}).exitCode, 0);
  std::string out = runKelvoranOnTerminal(with("verify"), dir.str());
  // Two sides of one rule: the name appears with the escape character spelled out as four visible
  // characters, and the raw sequence appears nowhere.
  EXPECT_NE(out.find("down leaves table v\\x1b[2Jx"), std::string::npos) << out;
  EXPECT_EQ(out.find("v\x1b[2Jx"), std::string::npos) << out;

  // Applied, the first table belongs to the history, so drift has just the table made next to
  // report.
  ASSERT_EQ(runKelvoran(with("up"), {.cwd = dir.str()}).exitCode, 0);
  // This name comes from the live database and not from a file, the other way such characters can
  // reach the output. The sequence is the one that sets a terminal's window title.
  db->exec("CREATE TABLE \"t\x1b]0;title\x07\" (id INTEGER)");
  out = runKelvoranOnTerminal(with("drift"), dir.str());
  EXPECT_NE(out.find("live has table t\\x1b]0;title\\x07 not made by any migration"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("t\x1b]0;title"), std::string::npos) << out;
}

// A user who may not create databases is told how to go on, and -scratchDb then works.
TEST(VerifyScratchDatabase, UserWithoutCreateDatabaseIsToldToPassScratchDb) {
  PRIVATE_POSTGRES_OR_SKIP(server);
  TempDir dir;
  // Two databases are needed: this one is the configured database, the next is the empty one
  // handed over with -scratchDb.
  auto db = server.database(dir.str());
  ASSERT_TRUE(db);
  auto scratch = server.database(dir.str());
  ASSERT_TRUE(scratch);
  const DatabaseAddress address = db->address();
  // May log in but not create databases. The history table is made by hand below and this role
  // gets no more than SELECT on it; in the scratch database it needs rights on the public schema,
  // because the migrations create their objects there.
  server.superuserExec("CREATE ROLE kv_plain LOGIN NOCREATEDB PASSWORD 'plain-pw'");
  db->exec("CREATE TABLE schema_migrations (version VARCHAR(15))");
  db->exec("GRANT SELECT ON schema_migrations TO kv_plain");
  scratch->exec("GRANT ALL ON SCHEMA public TO kv_plain");
  // A wrong down half that leaves a function and a type behind: both go when it is emptied.
  writeSqlMigration(dir, kV2,
                    "CREATE TABLE t (id INTEGER); CREATE TYPE mood AS ENUM ('ok'); CREATE FUNCTION "
                    "f() RETURNS int LANGUAGE sql AS 'SELECT 1'",
                    "DROP TABLE t");
  std::vector<std::string> args{"-dbType=postgres", "-h=" + address.host, "-port=" + address.port,
                                "-u=kv_plain",      "-d=" + address.name, "-p"};
  // Options have to come before the command, so the extra ones are inserted between the connection
  // and the word verify. The bare -p asks for the password, which is given as a line of input.
  auto verify = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> all = args;
    all.insert(all.end(), extra.begin(), extra.end());
    all.push_back("verify");
    return runKelvoran(all, {.cwd = dir.str(), .input = "plain-pw\n", .env = {{"NO_COLOR", "1"}}});
  };

  RunResult r = verify({});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("permission denied to create database"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("If this user may not create databases, create an empty one for the run "
                       "and pass it with -scratchDb=NAME."),
            std::string::npos)
      << r.err;

  for (int run = 0; run < 2; ++run) {  // the second finds it as empty as the first did
    // The exit code is 1 because the down half is wrong, not because the database was refused; the
    // two report lines below tell these apart.
    r = verify({"-scratchDb=" + scratch->address().name});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(path(kV2) + ": down leaves function f()\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(path(kV2) + ": down leaves type mood\n"), std::string::npos) << r.out;
  }
  // The database it was given is left as empty as it was found, and is still there.
  EXPECT_EQ(scratch->query("SELECT (SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid "
                           "= c.relnamespace WHERE n.nspname = 'public') + (SELECT count(*) FROM "
                           "pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE "
                           "n.nspname = 'public') + (SELECT count(*) FROM pg_type t JOIN "
                           "pg_namespace n ON n.oid = t.typnamespace WHERE n.nspname = 'public')"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  // One object of each of four kinds, since a check that looked for tables alone would take a
  // database holding a schema, a domain or a function for an empty one.
  for (const char* object :
       {"CREATE TABLE left_over (id INTEGER)", "CREATE SCHEMA left_over",
        "CREATE DOMAIN left_over AS int",
        "CREATE FUNCTION left_over() RETURNS int LANGUAGE sql AS 'SELECT 1'"}) {
    scratch->exec(object);
    r = verify({"-scratchDb=" + scratch->address().name});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is not empty (it holds "), std::string::npos) << object << r.err;
    EXPECT_NE(r.err.find(" left_over)"), std::string::npos) << object << r.err;
    // Removes the object again, so the next pass finds one object and not two. The kind is read
    // back from the statement that made it; whatever is no table, schema or domain is the
    // function.
    scratch->exec(std::string("DROP ") +
                  (std::string(object).find("TABLE") != std::string::npos    ? "TABLE left_over"
                   : std::string(object).find("SCHEMA") != std::string::npos ? "SCHEMA left_over"
                   : std::string(object).find("DOMAIN") != std::string::npos
                       ? "DOMAIN left_over"
                       : "FUNCTION left_over()"));
  }
  // The server's own databases and the configured one itself: each is refused by name. The live
  // database is the one that matters most, as a given scratch database is emptied after the run.
  for (const std::string& refused :
       std::vector<std::string>{"template1", "template0", "postgres", address.name}) {
    r = verify({"-scratchDb=" + refused});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("-scratchDb names "), std::string::npos) << refused << r.err;
  }
}

// The scratch database takes what a correct migration may rely on in the live one: its
// character set (MariaDB), and its schemas (a history table in its own schema, PostgreSQL).
TEST(VerifyScratchDatabase, TakesTheLiveDatabasesCharacterSetAndSchemas) {
  TempDir dir;
  // A server that cannot be used gives no database here. Normally the test is then skipped; with
  // KELVORAN_REQUIRE_SERVERS set to 1 it fails instead, so a missing server cannot pass unnoticed.
  auto maria = TestDatabase::create(DbKind::MariaDB, dir.str());
  auto pg = TestDatabase::create(DbKind::Postgres, dir.str());
  if (!maria || !pg) {
    if (envOr("KELVORAN_REQUIRE_SERVERS") == "1") FAIL() << "servers required";
    GTEST_SKIP() << "no servers";
  }
  auto run = [&](const TestDatabase& db, const std::vector<std::string>& words) {
    std::vector<std::string> args = db.options();
    args.insert(args.end(), words.begin(), words.end());
    return runKelvoran(args,
                       {.cwd = dir.str(), .input = db.passwordInput(), .env = {{"NO_COLOR", "1"}}});
  };
  // Changed before the run, so the scratch database has to take the set from the live one and not
  // from the server's default.
  maria->exec("ALTER DATABASE `" + maria->address().name +
              "` CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
  // The inserted text holds a four-byte UTF-8 sequence. utf8mb4 can store it, while a table in one
  // of MariaDB's narrower character sets cannot, and the table itself names no set and so inherits
  // its database's.
  writeSqlMigration(
      dir, kV2,
      "CREATE TABLE t (name VARCHAR(20)); INSERT INTO t VALUES ('\xc3\xbc\xf0\x9f\x98\x80')",
      "DROP TABLE t");
  ASSERT_EQ(run(*maria, {"create"}).exitCode, 0);
  RunResult r = run(*maria, {"verify"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(path(kV2) + ": ok\n"), std::string::npos) << r.out << r.err;

  // Made in the live database and by no migration. kV2 creates a table in it, so its up half works
  // in the scratch database only if the schema was made there beforehand. kV3 brings a schema of
  // its own and must be able to create it.
  pg->exec("CREATE SCHEMA app");
  writeSqlMigration(dir, kV2, "CREATE TABLE app.t (id INTEGER); CREATE TABLE u (id INTEGER)",
                    "DROP TABLE app.t; DROP TABLE u");
  writeSqlMigration(dir, kV3, "CREATE SCHEMA reports; CREATE TABLE reports.r (id INTEGER)",
                    "DROP SCHEMA reports CASCADE");
  // The history table lives in app too, so each later command has to be given the same qualified
  // name.
  ASSERT_EQ(run(*pg, {"-migTableName=app.schema_migrations", "create"}).exitCode, 0);
  r = run(*pg, {"-migTableName=app.schema_migrations", "verify"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(path(kV2) + ": ok\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find(path(kV3) + ": ok\n"), std::string::npos) << r.out << r.err;
  ASSERT_EQ(run(*pg, {"-migTableName=app.schema_migrations", "up"}).exitCode, 0);
  r = run(*pg, {"-migTableName=app.schema_migrations", "drift"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // A live database of another encoding and collation than template1's.
  const std::string latin1 = pg->address().name + "_latin1";
  // PostgreSQL copies template1 by default and refuses another encoding or locale than that
  // template has; template0 allows it.
  pg->exec("CREATE DATABASE " + latin1 +
           " TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'");
  TempDir other;
  // The migration tests its surroundings: it raises an exception unless the database it runs in
  // has the live one's encoding and collation. It changes no schema, so a verdict of no schema
  // change below means that the block ran through without raising.
  writeSqlMigration(other, kV2,
                    "DO $$ BEGIN IF current_setting('server_encoding') <> 'LATIN1' OR "
                    "current_setting('lc_collate') <> 'C' THEN RAISE EXCEPTION 'scratch in %', "
                    "current_setting('server_encoding'); END IF; END $$",
                    "SELECT 1");
  std::vector<std::string> args;
  // Keeps the connection options as they are and swaps the database's name, since the new database
  // is on the same server and has the same user.
  for (const std::string& option : pg->options())
    args.push_back(option.starts_with("-d=") ? "-d=" + latin1 : option);
  auto onLatin1 = [&](const std::string& word) {
    std::vector<std::string> all = args;
    all.push_back(word);
    return runKelvoran(
        all, {.cwd = other.str(), .input = pg->passwordInput(), .env = {{"NO_COLOR", "1"}}});
  };
  ASSERT_EQ(onLatin1("create").exitCode, 0);
  r = onLatin1("verify");
  EXPECT_NE(r.out.find(path(kV2) + ": no schema change\n"), std::string::npos) << r.out << r.err;
  pg->exec("DROP DATABASE " + latin1);
}

}  // namespace
}  // namespace kelvoran::test
