/*
 * Supplies sample schemas for each database and drives the databases' command-line clients to load
 * a script or dump a schema. Dumps are normalised: names, counters, session settings and, for
 * SQLite, object order are evened out, so that two databases with the same schema give the same
 * text and can be compared as strings. Passwords reach the clients through environment variables,
 * not arguments. A MariaDB script with routines goes through withClientDelimiters() before it is
 * loaded, since the client would otherwise cut a body at its first semicolon.
 */
#include "support/schema_clients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace kelvoran::test {

// Every kind of object each database has, made over three migrations.
std::vector<std::string> schemaWithEveryKind(DbKind kind) {
  switch (kind) {
    case DbKind::Postgres:
      // Types, the sequence and the functions come first because the tables use them: users needs
      // citext, posint and mood, items needs order_no and pair. The last step depends on both
      // tables, and adult_names on adults, so a dump has to keep dependent views in order.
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
      // Each routine and the trigger sits on a line of its own that ends in a semicolon, though
      // its body holds more of them: the form withClientDelimiters() looks for.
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
    // Leaves the switch for the return below it, so the function ends in a return whatever the
    // kind.
    case DbKind::SQLite:
      break;
  }
  // The trigger's inner semicolon is followed by a space, not a line break, so clientDump(), which
  // splits at ";" plus line break, keeps the statement whole.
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

RunResult loadWithClient(const TestDatabase& db, const std::string& file) {
  const DatabaseAddress a = db.address();
  switch (db.kind()) {
    case DbKind::Postgres:
      // Without ON_ERROR_STOP psql carries on after a failed statement and still exits with 0, so
      // a broken script would look loaded.
      return runProgram("/usr/bin/psql",
                        {"-q", "-v", "ON_ERROR_STOP=1", "-h", a.host, "-p", a.port, "-U", a.user,
                         "-d", a.name, "-f", file},
                        {.env = {{"PGPASSWORD", a.password}}});
    case DbKind::MariaDB:
      // The shell is there only for the input redirection. Values arrive as quoted environment
      // variables, so spaces or quotes in them need no escaping, and exec puts the client in the
      // shell's place, so a kill at the timeout reaches the client itself.
      return runProgram(
          "/bin/sh",
          // --comments: by default the client strips comments, those inside a
          // routine's body too.
          {"-c", "exec mariadb --comments -h \"$H\" -P \"$P\" -u \"$U\" \"$D\" < \"$F\""},
          {.env = {{"H", a.host},
                   {"P", a.port},
                   {"U", a.user},
                   {"D", a.name},
                   {"F", file},
                   {"MYSQL_PWD", a.password}}});
    case DbKind::SQLite:
      break;
  }
  // -bail stops at the first error. The name in the address serves as the path of the database
  // file.
  return runProgram("/bin/sh", {"-c", "exec sqlite3 -bail \"$D\" < \"$F\""},
                    {.env = {{"D", a.name}, {"F", file}}});
}

std::string clientDump(const TestDatabase& db) {
  const DatabaseAddress a = db.address();
  RunResult dumped;
  // The lock table holds the state of runs (the lease, the mark of a migration under way), made
  // by the first run that needs it: no part of the schema a client builds.
  switch (db.kind()) {
    case DbKind::Postgres:
      // -s dumps definitions without rows.
      dumped = runProgram("/usr/bin/pg_dump",
                          {"-s", "--exclude-table=schema_migrations_lock", "-h", a.host, "-p",
                           a.port, "-U", a.user, a.name},
                          {.env = {{"PGPASSWORD", a.password}}});
      break;
    case DbKind::MariaDB:
      // mysqldump leaves routines out unless asked, and would end the dump with the time it was
      // made. --ignore-table wants the table qualified with its database.
      dumped = runProgram("/usr/bin/mysqldump",
                          {"--no-data", "--routines", "--triggers", "--skip-dump-date",
                           "--ignore-table=" + a.name + ".schema_migrations_lock", "-h", a.host,
                           "-P", a.port, "-u", a.user, a.name},
                          {.env = {{"MYSQL_PWD", a.password}}});
      break;
    case DbKind::SQLite:
      dumped = runProgram("/usr/bin/sqlite3", {a.name, ".schema"});
      break;
  }
  // EXPECT marks the test as failed but lets the function go on; the ASSERT form returns without a
  // value and cannot be used in a function that returns a string.
  EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
  std::string text = dumped.out;
  // pg_dump's \restrict key is new every time; MySQL names the database and keeps counters.
  text = std::regex_replace(text, std::regex("\\\\(un)?restrict [^\n]*\n"), "");
  // Two databases under comparison have different names; with each replaced by the same word, the
  // lines that mention them match.
  text = std::regex_replace(text, std::regex(a.name), "DATABASE");
  // Only the table option with its number goes, such as " AUTO_INCREMENT=7", which moves with the
  // rows inserted; the column attribute has no "=" and stays.
  text = std::regex_replace(text, std::regex(" AUTO_INCREMENT=[0-9]+"), "");
  // The character set of the session a trigger, routine or view was made in.
  text = std::regex_replace(
      text,
      std::regex("(character_set_client|character_set_results|collation_connection) += [^ ]+"),
      "$1 = SESSION");
  // The clients of SQLite and MariaDB drop the carriage return that ends a line they load, so
  // a schema written with CRLF line ends reloads with LF ones: the same schema.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  if (db.kind() == DbKind::SQLite) {
    // .schema lists objects in the order they were made: compare them as a set.
    std::vector<std::string> statements;
    // For "B;\nA;\n" the first end is 1 and the next start 1 + 2 = 3, which gives the pieces B and
    // A; sorted and joined again they read "A;\nB;\n". Anything after the last terminator is
    // dropped. A body with a semicolon at a line's end is cut into several pieces, in the same way
    // for every dump.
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

// Works line by line: "CREATE TRIGGER t ... END;" becomes "DELIMITER ;;", the line with a second
// semicolon added, and "DELIMITER ;". The client then sends the whole body as one statement. Other
// lines pass through as they are, and the result always ends in a line break unless the script is
// empty.
std::string withClientDelimiters(const std::string& script) {
  std::string out;
  std::size_t at = 0;
  while (at < script.size()) {
    std::size_t end = script.find('\n', at);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(at, end - at);
    // After a last line without a line break this lies one past the size, which ends the loop.
    at = end + 1;
    // Matches only at the start of a line and in capitals; an indented statement or CREATE OR
    // REPLACE is copied unchanged.
    const bool compound = line.starts_with("CREATE FUNCTION") ||
                          line.starts_with("CREATE PROCEDURE") ||
                          line.starts_with("CREATE TRIGGER");
    // The whole statement must be on this line: a first line without the final semicolon gets no
    // delimiters.
    if (compound && line.ends_with(";")) {
      out += "DELIMITER ;;\n" + line + ";\nDELIMITER ;\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

}  // namespace kelvoran::test
