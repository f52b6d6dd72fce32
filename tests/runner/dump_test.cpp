// dump through the real binary: a history that makes every kind of object the database has is
// dumped, the dump loaded through the database's own client into an empty database, and the
// client's own dumps of the two compared; the same schema gives the same bytes. The schema file
// follows up, down and mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

std::string jsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

void writeSqlMigration(const TempDir& dir, const std::string& version, const std::string& up,
                       const std::string& down) {
  dir.write(version + ".json.klvrn", R"({"id": ")" + version + R"(", "up": {"sql": ")" +
                                         jsonText(up) + R"("}, "down": {"sql": ")" +
                                         jsonText(down) + R"("}})");
}

// Every kind of object each database has, made over three migrations.
std::vector<std::string> everyKind(DbKind kind) {
  switch (kind) {
    case DbKind::Postgres:
      return {
          "CREATE EXTENSION IF NOT EXISTS citext;\n"
          "CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy');\n"
          "CREATE DOMAIN posint AS integer NOT NULL CHECK (VALUE > 0);\n"
          "CREATE TYPE pair AS (a integer, b text);\n"
          "CREATE SEQUENCE order_no START 100 INCREMENT 5;\n"
          "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "NEW.updated := now(); RETURN NEW; END; $$;\n"
          "CREATE FUNCTION add_one(x integer) RETURNS integer LANGUAGE sql IMMUTABLE AS "
          "'SELECT x + 1';\n"
          "CREATE PROCEDURE noop() LANGUAGE sql AS 'SELECT 1';\n",
          "CREATE TABLE users (id serial PRIMARY KEY, email citext NOT NULL UNIQUE, "
          "name varchar(100) DEFAULT 'x', age posint, feeling mood DEFAULT 'ok', "
          "updated timestamptz, total numeric(10,2) GENERATED ALWAYS AS (0) STORED, "
          "CONSTRAINT name_len CHECK (length(name) > 0));\n"
          "CREATE TABLE items (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
          "user_id integer REFERENCES users (id) ON DELETE CASCADE, \"Order\" integer "
          "DEFAULT nextval('order_no'), tags text[], p pair);\n",
          "CREATE INDEX items_user_partial ON items (user_id) WHERE user_id > 10;\n"
          "CREATE INDEX users_lower_email ON users (lower(email::text));\n"
          "CREATE UNIQUE INDEX users_name_incl ON users (name) INCLUDE (age);\n"
          "CREATE VIEW adults AS SELECT id, name FROM users WHERE age > 17;\n"
          "CREATE VIEW adult_names AS SELECT name FROM adults;\n"
          "CREATE MATERIALIZED VIEW counts AS SELECT user_id, count(*) AS n FROM items "
          "GROUP BY user_id;\n"
          "CREATE TRIGGER users_touch BEFORE UPDATE ON users FOR EACH ROW EXECUTE FUNCTION "
          "touch();\n",
      };
    case DbKind::MariaDB:
      return {
          "CREATE SEQUENCE order_no START WITH 100 INCREMENT BY 5;\n"
          "CREATE TABLE users (id INT AUTO_INCREMENT PRIMARY KEY, email VARCHAR(255) NOT NULL "
          "UNIQUE, name VARCHAR(100) DEFAULT 'x' COMMENT 'the name', feeling ENUM('sad','ok') "
          "DEFAULT 'ok', age INT CHECK (age > 0), total DECIMAL(10,2) AS (age * 2) STORED, "
          "KEY name_idx (name(10)));\n",
          "CREATE TABLE items (id BIGINT AUTO_INCREMENT PRIMARY KEY, user_id INT, "
          "CONSTRAINT items_user FOREIGN KEY (user_id) REFERENCES users (id) ON DELETE "
          "CASCADE);\n"
          "CREATE FUNCTION add_one(x INT) RETURNS INT DETERMINISTIC BEGIN RETURN x + 1; END;\n"
          "CREATE PROCEDURE noop() BEGIN SELECT 1; SELECT 2; END;\n",
          "CREATE VIEW adults AS SELECT id, name FROM users WHERE age > 17;\n"
          "CREATE VIEW adult_names AS SELECT name FROM adults;\n"
          "CREATE TRIGGER users_touch BEFORE UPDATE ON users FOR EACH ROW BEGIN "
          "SET NEW.name = UPPER(NEW.name); SET NEW.age = NEW.age; END;\n",
      };
    case DbKind::SQLite:
      break;
  }
  return {
      "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT UNIQUE, age INT CHECK (age > 0),\n"
      "  full TEXT GENERATED ALWAYS AS (email || '!') STORED);\n",
      "CREATE TABLE items (id INTEGER PRIMARY KEY, user_id INTEGER REFERENCES users (id) ON "
      "DELETE CASCADE);\n"
      "CREATE INDEX i_part ON items (user_id) WHERE user_id > 3;\n"
      "CREATE INDEX i_expr ON users (lower(email));\n",
      "CREATE VIEW v1 AS SELECT id FROM users;\n"
      "CREATE VIEW v2 AS SELECT * FROM v1;\n"
      "CREATE TRIGGER tr AFTER INSERT ON users BEGIN UPDATE users SET age = 1 WHERE id = "
      "new.id; END;\n",
  };
}

// The database's own client, loading `file` into `db`.
RunResult loadWithClient(const TestDatabase& db, const std::string& file) {
  const DatabaseAddress a = db.address();
  switch (db.kind()) {
    case DbKind::Postgres:
      return runProgram("/usr/bin/psql",
                        {"-q", "-v", "ON_ERROR_STOP=1", "-h", a.host, "-p", a.port, "-U", a.user,
                         "-d", a.name, "-f", file},
                        {.env = {{"PGPASSWORD", a.password}}});
    case DbKind::MariaDB:
      return runProgram("/bin/sh",
                        {"-c", "exec mariadb -h \"$H\" -P \"$P\" -u \"$U\" \"$D\" < \"$F\""},
                        {.env = {{"H", a.host},
                                 {"P", a.port},
                                 {"U", a.user},
                                 {"D", a.name},
                                 {"F", file},
                                 {"MYSQL_PWD", a.password}}});
    case DbKind::SQLite:
      break;
  }
  return runProgram("/bin/sh", {"-c", "exec sqlite3 -bail \"$D\" < \"$F\""},
                    {.env = {{"D", a.name}, {"F", file}}});
}

// The client's own dump of the schema, without what names the database or is data.
std::string clientDump(const TestDatabase& db) {
  const DatabaseAddress a = db.address();
  RunResult dumped;
  switch (db.kind()) {
    case DbKind::Postgres:
      dumped =
          runProgram("/usr/bin/pg_dump", {"-s", "-h", a.host, "-p", a.port, "-U", a.user, a.name},
                     {.env = {{"PGPASSWORD", a.password}}});
      break;
    case DbKind::MariaDB:
      dumped = runProgram("/usr/bin/mysqldump",
                          {"--no-data", "--routines", "--triggers", "--skip-dump-date", "-h",
                           a.host, "-P", a.port, "-u", a.user, a.name},
                          {.env = {{"MYSQL_PWD", a.password}}});
      break;
    case DbKind::SQLite:
      dumped = runProgram("/usr/bin/sqlite3", {a.name, ".schema"});
      break;
  }
  EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
  std::string text = dumped.out;
  // pg_dump's \restrict key is new every time; MySQL names the database and keeps counters.
  text = std::regex_replace(text, std::regex("\\\\(un)?restrict [^\n]*\n"), "");
  text = std::regex_replace(text, std::regex(a.name), "DATABASE");
  text = std::regex_replace(text, std::regex(" AUTO_INCREMENT=[0-9]+"), "");
  // The character set of the session a trigger, routine or view was made in.
  text = std::regex_replace(
      text,
      std::regex("(character_set_client|character_set_results|collation_connection) += [^ ]+"),
      "$1 = SESSION");
  if (db.kind() == DbKind::SQLite) {
    // .schema lists objects in the order they were made: compare them as a set.
    std::vector<std::string> statements;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find(";\n", at)) != std::string::npos; at = end + 2) {
      statements.push_back(text.substr(at, end - at));
    }
    std::sort(statements.begin(), statements.end());
    text.clear();
    for (const std::string& statement : statements) text += statement + ";\n";
  }
  return text;
}

class Dump : public ::testing::TestWithParam<DbKind> {
 protected:
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    return runOnDatabase(db, dir.str(), words);
  }
  TempDir dir;
};

TEST_P(Dump, EveryKindOfObjectReloadsThroughTheClientToTheSameSchema) {
  KELVORAN_DATABASE_OR_SKIP(live, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(fresh, GetParam(), dir.str());
  const std::vector<std::string> steps = everyKind(GetParam());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    writeSqlMigration(dir, "2024010100000" + std::to_string(i + 1), steps[i], "SELECT 1;");
  }
  ASSERT_EQ(run(*live, {"create"}).exitCode, 0);
  RunResult up = run(*live, {"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;

  RunResult first = run(*live, {"dump", "-history"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(run(*live, {"dump", "-history"}).out, first.out) << "the same schema, other bytes";
  EXPECT_EQ(first.out.find("Completed"), std::string::npos) << "standard output is the SQL alone";
  const std::string file = dir.write("schema.sql", first.out);
  RunResult loaded = loadWithClient(*fresh, file);
  ASSERT_EQ(loaded.exitCode, 0) << loaded.out << loaded.err << first.out;
  EXPECT_EQ(clientDump(*fresh), clientDump(*live));
  // And kelvoran reads the reloaded database as the same schema, at the same version.
  RunResult again = run(*fresh, {"dump", "-history"});
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(fresh->versions(), live->versions());
}

TEST_P(Dump, TheSchemaFileFollowsUpDownAndMark) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  writeSqlMigration(dir, "20240101000001", "CREATE TABLE users (id INTEGER PRIMARY KEY);",
                    "DROP TABLE users;");
  writeSqlMigration(dir, "20240101000002", "CREATE TABLE items (id INTEGER PRIMARY KEY);",
                    "DROP TABLE items;");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  const std::filesystem::path schemaFile = dir.path() / "schema.sql";
  auto schemaNow = [&] { return run(*db, {"dump", "-history"}).out; };

  RunResult up = run(*db, {"-schemaFile=schema.sql", "up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_EQ(readFile(schemaFile), schemaNow());
  EXPECT_NE(readFile(schemaFile).find("items"), std::string::npos);

  RunResult down = run(*db, {"-schemaFile=schema.sql", "down"});
  ASSERT_EQ(down.exitCode, 0) << down.out << down.err;
  EXPECT_EQ(readFile(schemaFile), schemaNow());
  EXPECT_EQ(readFile(schemaFile).find("items"), std::string::npos);

  for (const char* state : {"pending", "applied"}) {
    RunResult mark = run(*db, {"-schemaFile=schema.sql", "mark", state, "20240101000001"});
    ASSERT_EQ(mark.exitCode, 0) << mark.out << mark.err;
    EXPECT_EQ(readFile(schemaFile).find("('20240101000001')") == std::string::npos,
              std::string(state) == "pending");
  }

  // A file that cannot be written fails the run after its outcome is printed.
  RunResult unwritable = run(*db, {"-schemaFile=no/such/dir/schema.sql", "up"});
  EXPECT_EQ(unwritable.exitCode, 1) << unwritable.out << unwritable.err;
  EXPECT_NE(unwritable.out.find("Migrated UP"), std::string::npos) << unwritable.out;
  EXPECT_NE((unwritable.out + unwritable.err).find("no/such/dir/schema.sql"), std::string::npos)
      << unwritable.out << unwritable.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{"20240101000001", "20240101000002"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, Dump,
                         ::testing::Values(DbKind::SQLite, DbKind::Postgres, DbKind::MariaDB));

}  // namespace
}  // namespace kelvoran::test
