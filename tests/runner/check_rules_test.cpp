/*
 * Runs the check rules and the finding renderers in memory: migrations are JSON text in the test
 * and the history is a list of versions, so no disk or database is used. Each File is decoded by
 * checked() into a CheckedDocument, findingsOf() hands the documents with a dialect and an
 * optional history to checkMigrations, and the tests compare rule names, messages and order. The
 * largest test walks the table from ruleCases(), where a case names the one rule it must raise or
 * none, and then requires a case for each rule in checkRules(). The report test feeds hand-made
 * findings straight to the renderers, so it does not depend on the rules.
 */
#include "runner/check_rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "migration/checksum.h"
#include "migration/json_codec.h"
#include "runner/check_report.h"
#include "runner/migration_files.h"

namespace kelvoran {
namespace {

// A migration file held in memory. The path is a label for findings, and for repeatables also the
// name that "after" refers to, as R_b does for R_b.json.klvrn. The JSON may be broken on purpose,
// since undecodable text is a case of its own.
struct File {
  std::string path;
  std::string json;
};

// Shared by checked() and findingsOf(), so the repeatable check and the rules judge a path by the
// same settings. A test that needs another directory has to call checkMigrations itself.
const MigrationFileSettings kDefaultFiles;

// As check reads a file.
CheckedDocument checked(const File& file) {
  // The decode result is stored and not asserted: a document that fails to decode must still reach
  // the rules, because "undecodable" is one of the findings under test.
  LoadedMigration loaded;
  // The keys the decoder does not know are collected beside the migration. They are what lets a
  // misspelt key such as "sqll" become a finding later, although the rest of the document decodes.
  loaded.decode = decodeJson(file.json, loaded.migration, &loaded.unknownKeys);
  // The loaded migration is moved into the document here, so later steps must read
  // document.migration. Using loaded.migration after this line would look at a moved-from object.
  CheckedDocument document = documentForCheck(file.path, std::move(loaded));
  // Filled in separately and after documentForCheck, because it needs the finished migration. The
  // syntax passed is PostgreSQL's whatever dialect the case runs on, so the MySQL and SQLite
  // repeatable cases get this field from the same call as the PostgreSQL ones.
  document.repeatableProblem =
      repeatableProblem(kDefaultFiles, SqlSyntax::Postgres, file.path, document.migration);
  return document;
}

// The built-in settings on `dialect`'s database.
DatabaseSettings databaseOn(const Dialect& dialect) {
  DatabaseSettings database;
  // Only the address is kept, so the dialect has to outlive the settings. Passing a temporary
  // Dialect to this function would leave a dangling pointer.
  database.dialect = &dialect;
  return database;
}

// A null history means that no database answered, which differs from a pointer to an empty list, a
// database where nothing is applied yet. The default is null, so a test that wants the history
// rules has to pass a list explicitly.
std::vector<Finding> findingsOf(const Dialect& dialect, const std::vector<File>& files,
                                const std::vector<AppliedVersion>* history = nullptr) {
  std::vector<CheckedDocument> documents;
  // The documents keep the order of the files, and that order matters: a later migration is judged
  // by what earlier ones made, as when 2.json changes the type of a column that 1.json created.
  for (const File& file : files) documents.push_back(checked(file));
  Result<std::vector<Finding>> findings =
      checkMigrations({databaseOn(dialect), kDefaultFiles, documents, history});
  // An EXPECT, since ASSERT returns without a value and does not compile in a function that
  // returns one. If checkMigrations fails, the test is already marked as failed here, so the empty
  // list returned next cannot make a safe case pass by accident.
  EXPECT_TRUE(findings.ok());
  return findings.ok() ? *findings : std::vector<Finding>{};
}

// Collapses the findings to distinct rule names, so a rule that fires three times counts once and
// the order is lost. Tests that care about number, order or wording must look at the findings
// themselves.
std::set<std::string> rulesOf(const std::vector<Finding>& findings) {
  std::set<std::string> rules;
  for (const Finding& finding : findings) rules.insert(finding.rule);
  return rules;
}

// A migration whose halves are raw SQL.
std::string sqlDocument(std::string_view id, std::string_view up, std::string_view down,
                        std::string_view extra = "") {
  // The inner pairs in braces become JSON objects, giving {"id": ..., "up": {"sql": ...}, "down":
  // {"sql": ...}}. Building the text with the library escapes quotes, newlines and control bytes
  // in the SQL, so a script can be passed as it is. The nul-byte case needs that: its ten
  // characters are the nine of "SELECT 1;" and a NUL, which dump writes as an escape that decodes
  // back to the byte.
  nlohmann::json doc = {{"id", id}, {"up", {{"sql", up}}}, {"down", {{"sql", down}}}};
  std::string text = doc.dump();
  // Position 1 is just behind the opening brace, so the extra text becomes the first member and
  // the added comma separates it from the rest: "sqll": "x" turns {"down":... into {"sqll":
  // "x","down":.... The text goes in raw, so it must be one or more complete JSON members without
  // a comma at the end.
  if (!extra.empty()) text.insert(1, std::string(extra) + ",");
  return text;
}

// Gives the checksum a history would hold for this document. It goes through the same decoder as
// the files under check and is taken from the decoded migration, so a case can record one document
// and put another, or the same one, in the file.
std::string checksumOf(const std::string& json) {
  Migration migration;
  EXPECT_TRUE(decodeJson(json, migration).ok());
  return *migrationChecksum(migration);
}

// One row of the rule table. The rows are written as positional lists, so the order of the fields
// is part of the format, and the last two are left out where a case needs no history.
struct RuleCase {
  std::string rule;  // the one rule that fires; "" for a safe case where none may
  // A reference, and the rows are read after ruleCases() has returned, so it must refer to a
  // dialect that lives longer than that call.
  const Dialect& dialect;
  std::vector<File> files;
  // Pairs of version and recorded checksum. An empty checksum stands for a version recorded
  // without one, for which a changed file cannot be detected.
  std::vector<AppliedVersion> history = {};
  // The history reaches the rules only when this is true. A filled list with the flag left false
  // is ignored, and the case then runs as if no database had answered.
  bool withHistory = false;
};

// Each risky row has to raise its rule and no other, so the rest of its document must be harmless.
// That is why down halves are filled in even where they do not matter: an empty one would add
// "irreversible". The empty-document row shows the other way out: its "statement" key would also
// raise "unknown-key", so the document lists that rule in checkIgnore. Keep to this when adding a
// row, and add a safe neighbour with an empty rule name where the rule knows a safe form.
std::vector<RuleCase> ruleCases() {
  // Several PostgreSQL rows turn on whether the table is new in the same migration. Creating
  // orders and then indexing it is silent, since nobody can be using the table yet. Creating
  // "Orders" in quotes and indexing orders without them is reported: PostgreSQL folds the unquoted
  // name to lower case and keeps the quoted one, so these are two tables and the index falls on an
  // existing one.
  const Dialect& pg = postgresDialect();
  // MySQL commits implicitly at a schema change, so ALTER TABLE followed by UPDATE in one
  // migration cannot be rolled back as a whole; the same mix is silent on PostgreSQL. The
  // client-only rows need care with words: a DELIMITER line is an instruction to the client and is
  // reported, while a column called delimiter inside ALTER TABLE is plain SQL and is not.
  const Dialect& my = mysqlDialect();
  // The SQLite rebuild rows hold both directions: fill users_new from users, drop users and
  // rename, or rename orders to orders_old, fill a new orders and drop the old one. In both,
  // INSERT ... SELECT is what makes the drop acceptable. Each also has a DROP COLUMN on the
  // rebuilt table, one after the rebuild and one before it, and that stays silent too.
  const Dialect& lite = sqlite3Dialect();
  // The form of migration 1 that was applied. The changed-since-applied row records its checksum
  // while the file now says bigint in place of int, so the two differ. The last row records the
  // same checksum with an unchanged file, so nothing fires; there version 2 has no checksum to
  // compare, and version 3 is newer than both and simply pending.
  const std::string editedBefore = sqlDocument("1", "CREATE TABLE a (x int);", "DROP TABLE a;");
  // Rows may share a rule name, since the test collects names in a set: "drop-table" appears for a
  // plain drop, for a rebuild without a copy and for a rebuild on PostgreSQL. Some inputs are
  // shaped to defeat simple text matching, such as the empty up half "-- to do; later", where
  // splitting at the semicolon without regard to the comment would leave "later" as a statement.
  return {
      // Documents.
      {"undecodable",
       pg,
       {{"1.json", R"js({"id": "1", "up": {"sql": "CREATE TABLE a (x int)")js"}}},
      {"invalid-id",
       pg,
       {{"x.json", sqlDocument("2015-03-21", "CREATE TABLE a (x int)", "DROP TABLE a")}}},
      {"invalid-no-transaction",
       pg,
       {{"1.json", sqlDocument("1", "CREATE TABLE a (x int)", "DROP TABLE a",
                               R"("noTransaction": "maybe")")}}},
      {"duplicate-version",
       pg,
       {{"1.json", sqlDocument("1", "CREATE TABLE a (x int)", "DROP TABLE a")},
        {"1-copy.json", sqlDocument("1", "CREATE TABLE b (x int)", "DROP TABLE b")}}},
      {"unknown-key",
       pg,
       {{"1.json", sqlDocument("1", "CREATE TABLE a (x int)", "DROP TABLE a", R"("sqll": "x")")}}},
      {"unknown-check-ignore",
       pg,
       {{"1.json", sqlDocument("1", "CREATE TABLE a (x int)", "DROP TABLE a",
                               R"("checkIgnore": ["drop-tabel"])")}}},
      {"empty-document",
       pg,
       {{"1.json", R"js({"id": "1", "up": {"statement": "CREATE TABLE a (x int)"},
                      "down": {"sql": "-- nothing"}, "checkIgnore": ["unknown-key"]})js"}}},
      {"empty-up", pg, {{"1.json", sqlDocument("1", "-- to do; later\n  ", "DROP TABLE a")}}},
      {"irreversible", pg, {{"1.json", sqlDocument("1", "CREATE TABLE a (x int)", "/* none */")}}},
      {"unknown-type",
       pg,
       {{"1.json", R"({"id": "1", "up": {"createTable": [{"tableName": "a", "columns":
                      [{"fieldname": "x", "datatype": "integr"}]}]},
                      "down": {"dropTable": [{"tableName": "a"}]}})"}}},
      {"varchar-without-length",
       my,
       {{"1.json", R"({"id": "1", "up": {"addColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "nick", "datatype": "varchar"}]}]},
                      "down": {"dropColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "nick"}]}]}})"}}},
      // History.
      {"older-than-applied",
       pg,
       {{"1.json", sqlDocument("1", "CREATE TABLE a (x int)", "DROP TABLE a")},
        {"2.json", sqlDocument("2", "CREATE TABLE b (x int)", "DROP TABLE b")}},
       {{"2", ""}},
       true},
      {"changed-since-applied",
       pg,
       {{"1.json", sqlDocument("1", "CREATE TABLE a (x bigint);", "DROP TABLE a;")}},
       {{"1", checksumOf(editedBefore)}},
       true},
      {"applied-without-file",
       pg,
       {{"1.json", sqlDocument("1", "CREATE TABLE a (x int)", "DROP TABLE a")}},
       {{"1", checksumOf(sqlDocument("1", "CREATE TABLE a (x int)", "DROP TABLE a"))}, {"3", ""}},
       true},
      // Everywhere.
      {"drop-table",
       lite,
       {{"1.json", sqlDocument("1", "DROP TABLE IF EXISTS old_orders;",
                               "CREATE TABLE old_orders (id int);")}}},
      {"drop-column",
       my,
       {{"1.json", R"({"id": "1", "up": {"dropColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "legacy"}]}]},
                      "down": {"addColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "legacy", "datatype": "int"}]}]}})"}}},
      {"truncate", pg, {{"1.json", sqlDocument("1", "TRUNCATE sessions;", "SELECT 1;")}}},
      {"duplicate-index-name",
       lite,
       {{"1.json", R"({"id": "1", "up": {"addIndex": [{"tableName": "users", "columns":
                      [{"fieldname": "email"}]}]},
                      "down": {"dropIndex": [{"tableName": "users", "columns":
                      [{"fieldname": "email"}]}]}})"},
        {"2.json", R"({"id": "2", "up": {"addIndex": [{"tableName": "customers", "columns":
                      [{"fieldname": "email"}]}]},
                      "down": {"dropIndex": [{"tableName": "customers", "columns":
                      [{"fieldname": "email"}]}]}})"}}},
      // PostgreSQL.
      {"create-index-not-concurrently",
       pg,
       {{"1.json", R"({"id": "1", "up": {"addIndex": [{"tableName": "users", "columns":
                      [{"fieldname": "email"}]}]},
                      "down": {"dropIndex": [{"tableName": "users", "columns":
                      [{"fieldname": "email"}]}]}})"}}},
      {"create-index-not-concurrently",
       pg,
       {{"1.json", sqlDocument("1",
                               "CREATE TABLE \"Orders\" (id int);\n"
                               "CREATE UNIQUE INDEX orders_id ON orders (id);",
                               "DROP TABLE \"Orders\";")}}},
      {"volatile-default",
       pg,
       {{"1.json",
         sqlDocument("1", "ALTER TABLE users ADD COLUMN token uuid DEFAULT gen_random_uuid();",
                     "ALTER TABLE users DROP COLUMN token;")}}},
      {"volatile-default",
       pg,
       {{"1.json", R"({"id": "1", "up": {"addColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "seq", "datatype": "serial"}]}]},
                      "down": {"dropColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "seq"}]}]}})"}}},
      {"alter-column-type",
       pg,
       {{"1.json", sqlDocument("1", "ALTER TABLE users ALTER COLUMN age SET DATA TYPE bigint;",
                               "ALTER TABLE users ALTER age TYPE int;")}}},
      {"set-not-null",
       pg,
       {{"1.json", sqlDocument("1", "ALTER TABLE ONLY public.users ALTER email SET NOT NULL;",
                               "ALTER TABLE public.users ALTER email DROP NOT NULL;")}}},
      {"constraint-without-not-valid",
       pg,
       {{"1.json", sqlDocument("1",
                               "ALTER TABLE orders ADD CONSTRAINT orders_user_fk FOREIGN KEY "
                               "(user_id) REFERENCES users (id);",
                               "ALTER TABLE orders DROP CONSTRAINT orders_user_fk;")}}},
      {"concurrently-in-transaction",
       pg,
       {{"1.json", sqlDocument("1", "CREATE INDEX CONCURRENTLY users_email ON users (email);",
                               "DROP INDEX CONCURRENTLY users_email;")}}},
      // MySQL/MariaDB.
      {"mixed-schema-and-data",
       my,
       {{"1.json",
         sqlDocument("1", "ALTER TABLE users ADD COLUMN kind int;\nUPDATE users SET kind = 1;",
                     "ALTER TABLE users DROP COLUMN kind;")}}},

      // Each rule that knows a project's safe pattern: the risky form, then the safe one.
      {"empty-up", sqlite3Dialect(), {{"1.json", sqlDocument("1", "", "DROP TABLE a")}}},
      {"empty-document", lite, {{"1.json", sqlDocument("1", "", "")}}},
      // SQLite's table rebuild, old table dropped and new one renamed to its name: the rows
      // live on; without the copy they are lost.
      {"drop-table",
       lite,
       {{"1.json", sqlDocument("1",
                               "CREATE TABLE users_new (id INTEGER PRIMARY KEY, name TEXT);\n"
                               "DROP TABLE users;\nALTER TABLE users_new RENAME TO users;",
                               "SELECT 1;")}}},
      {"",
       lite,
       {{"1.json", sqlDocument("1",
                               "CREATE TABLE users_new (id INTEGER PRIMARY KEY, name TEXT);\n"
                               "INSERT INTO users_new (id, name) SELECT id, name FROM users;\n"
                               "DROP TABLE users;\nALTER TABLE users_new RENAME TO users;\n"
                               "ALTER TABLE users DROP COLUMN name;",
                               "SELECT 1;")}}},
      {"",
       lite,
       {{"1.json", sqlDocument("1",
                               "ALTER TABLE orders DROP COLUMN legacy;\n"
                               "ALTER TABLE orders RENAME TO orders_old;\n"
                               "CREATE TABLE orders (id INTEGER PRIMARY KEY, total REAL);\n"
                               "INSERT INTO orders SELECT id, total FROM orders_old;\n"
                               "DROP TABLE orders_old;",
                               "SELECT 1;")}}},
      // The same rebuild locks a live PostgreSQL table: there the drop is still reported.
      {"drop-table",
       pg,
       {{"1.json", sqlDocument("1",
                               "CREATE TABLE users_new (id int, name text);\n"
                               "INSERT INTO users_new SELECT id, name FROM users;\n"
                               "DROP TABLE users;\nALTER TABLE users_new RENAME TO users;",
                               "SELECT 1;")}}},
      // A type change PostgreSQL makes without rewriting the table, known from the migrations
      // before; one that rewrites, and one that recomputes every value.
      {"",
       pg,
       {{"1.json",
         sqlDocument("1",
                     "CREATE TABLE items (name varchar(50), price numeric(10,2), qty int, note "
                     "character varying(20));",
                     "DROP TABLE items;")},
        {"2.json", sqlDocument("2",
                               "ALTER TABLE items ALTER COLUMN name TYPE varchar(100), ALTER "
                               "price TYPE numeric(12,2), ALTER qty TYPE integer;\n"
                               "ALTER TABLE items ALTER COLUMN note TYPE text;",
                               "ALTER TABLE items ALTER note TYPE varchar;")}}},
      {"alter-column-type",
       pg,
       {{"1.json",
         sqlDocument("1", "CREATE TABLE items (name varchar(50), qty int);", "DROP TABLE items;")},
        {"2.json", sqlDocument("2", "ALTER TABLE items ALTER COLUMN qty TYPE bigint;",
                               "ALTER TABLE items ALTER qty TYPE int;")}}},
      {"alter-column-type",
       pg,
       {{"1.json", R"js({"id": "1", "up": {"createTable": [{"tableName": "items", "columns":
                      [{"fieldname": "name", "datatype": "varchar(50)"}]}]},
                      "down": {"dropTable": [{"tableName": "items"}]}})js"},
        {"2.json", sqlDocument("2",
                               "ALTER TABLE items ALTER COLUMN name TYPE varchar(80) USING "
                               "upper(name);",
                               "SELECT 1;")}}},
      // The builder sends addIndex before createTable, addColumn before renameTable.
      {"operation-order",
       lite,
       {{"1.json", R"js({"id": "1", "up": {"createTable": [{"tableName": "users", "columns":
                      [{"fieldname": "email", "datatype": "text"}]}], "addIndex": [{"tableName":
                      "users", "columns": [{"fieldname": "email"}]}]},
                      "down": {"dropTable": [{"tableName": "users"}]}})js"}}},
      {"operation-order",
       lite,
       {{"1.json", R"js({"id": "1", "up": {"renameTable": [{"oldTableName": "people",
                      "newTableName": "users"}], "addColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "email", "datatype": "text"}]}]},
                      "down": {"renameTable": [{"oldTableName": "users",
                      "newTableName": "people"}]}})js"}}},
      {"",
       lite,
       {{"1.json", R"js({"id": "1", "up": {"createTable": [{"tableName": "users", "columns":
                      [{"fieldname": "email", "datatype": "text"}]}]},
                      "down": {"dropTable": [{"tableName": "users"}]}})js"},
        {"2.json", R"js({"id": "2", "up": {"addIndex": [{"tableName": "users", "columns":
                      [{"fieldname": "email"}]}], "addColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "name", "datatype": "text"}]}]},
                      "down": {"sql": "DROP INDEX idx_email; ALTER TABLE users DROP name;"}})js"}}},
      {"operation-order",
       lite,
       {{"1.json", R"js({"id": "1", "up": {"addColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "email", "datatype": "text"}]}],
                      "sql": "CREATE TABLE users (id INTEGER PRIMARY KEY);"},
                      "down": {"sql": "DROP TABLE users;"}})js"}}},
      {"", lite, {{"1.json", R"js({"id": "1", "up": {"addColumn": [{"tableName": "users", "columns":
                      [{"fieldname": "email", "datatype": "text"}]}],
                      "sql": "CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY);"},
                      "down": {"sql": "ALTER TABLE users DROP COLUMN email;"}})js"}}},
      // Raw SQL that fails or misleads as the run sends it.
      {"concurrently-if-not-exists",
       pg,
       {{"1.json",
         sqlDocument("1", "CREATE INDEX CONCURRENTLY IF NOT EXISTS users_email ON users (email);",
                     "DROP INDEX CONCURRENTLY IF EXISTS users_email;",
                     R"("noTransaction": "true")")}}},
      {"",
       pg,
       {{"1.json", sqlDocument("1",
                               "DROP INDEX CONCURRENTLY IF EXISTS users_email;\n"
                               "CREATE INDEX CONCURRENTLY users_email ON users (email);",
                               "DROP INDEX CONCURRENTLY IF EXISTS users_email;",
                               R"("noTransaction": "true")")}}},
      {"enum-value-in-transaction",
       pg,
       {{"1.json", sqlDocument("1",
                               "ALTER TYPE tier ADD VALUE IF NOT EXISTS 'gold';\n"
                               "UPDATE accounts SET tier = 'gold' WHERE spent > 1000;",
                               "SELECT 1;")}}},
      {"",
       pg,
       {{"1.json", sqlDocument("1",
                               "ALTER TYPE tier ADD VALUE IF NOT EXISTS 'gold';\n"
                               "UPDATE accounts SET tier = 'gold' WHERE spent > 1000;",
                               "SELECT 1;", R"("noTransaction": "true")")},
        {"2.json",
         sqlDocument("2", "ALTER TYPE tier ADD VALUE 'platinum';", "SELECT 'platinum';")}}},
      {"invalid-repeatable",
       pg,
       {{"R_a.json.klvrn",
         R"j({"repeatable": "true", "id": "1", "up": {"sql": "CREATE OR REPLACE VIEW a AS SELECT 1"}})j"}}},
      {"repeatable-order", pg, {{"R_a.json.klvrn", R"j({"repeatable": "true", "after": ["R_b"],
                              "up": {"sql": "CREATE OR REPLACE VIEW a AS SELECT 1"}})j"}}},
      {"repeatable-order",
       pg,
       {{"R_a.json.klvrn", R"j({"repeatable": "true", "after": ["R_b"],
                              "up": {"sql": "CREATE OR REPLACE VIEW a AS SELECT 1"}})j"},
        {"R_b.json.klvrn", R"j({"repeatable": "true", "after": ["R_a"],
                              "up": {"sql": "CREATE OR REPLACE VIEW b AS SELECT 1"}})j"}}},
      {"not-re-runnable",
       pg,
       {{"R_a.json.klvrn",
         R"j({"repeatable": "true", "up": {"sql": "CREATE VIEW a AS SELECT 1"}})j"}}},
      {"not-re-runnable",
       my,
       {{"R_a.json.klvrn",
         R"j({"repeatable": "true", "up": {"sql": "CREATE ALGORITHM=MERGE VIEW IF NOT EXISTS a AS SELECT 1"}})j"}}},
      {"not-re-runnable",
       lite,
       {{"R_a.json.klvrn", R"j({"repeatable": "true", "up": {"createTable": [{"tableName": "t",
                              "columns": [{"fieldname": "id", "datatype": "int"}]}]}})j"}}},
      {"",
       lite,
       {{"R_a.json.klvrn", R"j({"repeatable": "true", "after": ["R_b"],
           "up": {"sql": "DROP VIEW IF EXISTS a; CREATE VIEW a AS SELECT * FROM b; CREATE TABLE IF NOT EXISTS k (id int)"}})j"},
        {"R_b.json.klvrn",
         R"j({"repeatable": "true", "up": {"sql": "DROP VIEW IF EXISTS \"B\"; CREATE VIEW b AS SELECT 1"}})j"}}},
      {"", pg, {{"R_f.json.klvrn", R"j({"repeatable": "true",
           "up": {"sql": "CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1'; DROP MATERIALIZED VIEW IF EXISTS s.m; CREATE MATERIALIZED VIEW s.m AS SELECT f()"}})j"}}},
      {"pragma-foreign-keys-in-transaction",
       lite,
       {{"1.json", sqlDocument("1",
                               "PRAGMA foreign_keys = OFF;\nCREATE TABLE t (id int);\n"
                               "PRAGMA foreign_keys = ON;",
                               "DROP TABLE t;")}}},
      {"",
       lite,
       {{"1.json", sqlDocument("1",
                               "PRAGMA foreign_keys = OFF;\nCREATE TABLE t (id int);\n"
                               "PRAGMA foreign_keys = ON;",
                               "DROP TABLE t;", R"("noTransaction": "true")")}}},
      {"nul-byte",
       lite,
       {{"1.json", sqlDocument("1", std::string("SELECT 1;\0", 10), "SELECT 1")}}},
      {"", lite, {{"1.json", sqlDocument("1", "SELECT 'a\\0b';", "SELECT 1")}}},
      {"client-only-syntax",
       my,
       {{"1.json", sqlDocument("1",
                               "DELIMITER $$\nCREATE TRIGGER users_trim BEFORE INSERT ON users FOR "
                               "EACH ROW BEGIN SET NEW.name = TRIM(NEW.name); END$$\nDELIMITER ;",
                               "DROP TRIGGER users_trim;")}}},
      {"",
       my,
       {{"1.json", sqlDocument("1",
                               "CREATE TRIGGER users_trim BEFORE INSERT ON users FOR EACH ROW "
                               "BEGIN SET NEW.name = TRIM(NEW.name); END;\n"
                               "ALTER TABLE imports ADD COLUMN delimiter CHAR(1);",
                               "DROP TRIGGER users_trim;")}}},
      {"client-only-syntax",
       pg,
       {{"1.json", sqlDocument("1", "COPY countries (code, name) FROM STDIN;\nde\tGermany\n\\.\n",
                               "DELETE FROM countries;")}}},
      {"",
       pg,
       {{"1.json", sqlDocument("1", "COPY countries (code, name) FROM '/srv/countries.tsv';",
                               "DELETE FROM countries;")}}},
      {"session-redirect",
       my,
       {{"1.json", sqlDocument("1", "USE reports;\nCREATE TABLE daily (id INT);",
                               "DROP TABLE reports.daily;")}}},
      {"",
       my,
       {{"1.json",
         sqlDocument("1", "CREATE TABLE reports.daily (id INT);", "DROP TABLE reports.daily;")}}},
      {"session-redirect",
       pg,
       {{"1.json", sqlDocument("1", "SET search_path TO reporting;\nCREATE TABLE daily (id int);",
                               "DROP TABLE reporting.daily;")}}},
      {"",
       pg,
       {{"1.json",
         sqlDocument("1", "SET LOCAL search_path TO reporting;\nCREATE TABLE daily (id int);",
                     "DROP TABLE reporting.daily;")}}},

      // Safe forms: nothing fires.
      {"", pg, {{"1.json", sqlDocument("1", "-- kept for its version: moved to 2\n", "")}}},
      {"",
       pg,
       {{"1.json", sqlDocument("1",
                               "CREATE TABLE orders (id int, user_id int);\n"
                               "CREATE INDEX orders_user ON orders (user_id);\n"
                               "ALTER TABLE orders ADD CONSTRAINT fk FOREIGN KEY (user_id) "
                               "REFERENCES users (id);\n"
                               "ALTER TABLE orders ALTER COLUMN id SET NOT NULL;",
                               "DROP TABLE orders;")}}},
      {"",
       pg,
       {{"1.json", sqlDocument("1",
                               "ALTER TABLE users ADD COLUMN created timestamptz DEFAULT now(), "
                               "ADD COLUMN score int DEFAULT 0;\n"
                               "ALTER TABLE users ADD CONSTRAINT score_positive CHECK (score >= 0) "
                               "NOT VALID;\n"
                               "ALTER TABLE users ALTER COLUMN score DROP DEFAULT, "
                               "DROP CONSTRAINT old_check;",
                               "ALTER TABLE users DROP COLUMN created, DROP COLUMN score;")}}},
      // A column named like a type, and data changes where schema changes roll back.
      {"",
       pg,
       {{"1.json", sqlDocument("1",
                               "ALTER TABLE devices ADD COLUMN serial text;\n"
                               "UPDATE devices SET serial = 'none';",
                               "ALTER TABLE devices DROP COLUMN serial;")}}},
      // Risky words in literals and comments are no statements.
      {"",
       pg,
       {{"1.json", sqlDocument("1",
                               "-- ALTER TABLE users ALTER COLUMN age TYPE bigint;\n"
                               "INSERT INTO audit (note) VALUES ('DROP TABLE users; TRUNCATE x');"
                               "\n/* CREATE INDEX i ON users (a); */",
                               "DELETE FROM audit WHERE note = $$TRUNCATE$$;")}}},
      {"",
       pg,
       {{"1.json",
         sqlDocument("1", "CREATE INDEX CONCURRENTLY users_email ON users (email);",
                     "DROP INDEX CONCURRENTLY users_email;", R"("noTransaction": "true")")}}},
      // The generated halves of create_table, and a down half that drops what up made.
      {"",
       lite,
       {{"1.json", R"js({"id": "1", "up": {"createTable": [{"tableName": "users", "columns":
                      [{"fieldname": "name", "datatype": "varchar(255)"}]}]},
                      "down": {"dropTable": [{"tableName": "users"}]}})js"}}},
      {"",
       my,
       {{"1.json", sqlDocument("1",
                               "ALTER TABLE users ADD COLUMN kind int;\nALTER TABLE users "
                               "ADD INDEX kind_idx (kind);",
                               "ALTER TABLE users DROP INDEX kind_idx, DROP COLUMN kind;")}}},
      // The same generated index name on MySQL, where names are per table.
      {"",
       my,
       {{"1.json", R"({"id": "1", "up": {"addIndex": [{"tableName": "users", "columns":
                      [{"fieldname": "email"}]}]}, "down": {"sql": "SELECT 1"}})"},
        {"2.json", R"({"id": "2", "up": {"addIndex": [{"tableName": "customers", "columns":
                      [{"fieldname": "email"}]}]}, "down": {"sql": "SELECT 1"}})"}}},
      // Applied with the same meaning, applied before checksums, and not applied yet.
      {"",
       pg,
       {{"1.json", sqlDocument("1", "CREATE TABLE a (x int);", "DROP TABLE a;")},
        {"2.json", sqlDocument("2", "CREATE TABLE b (x int)", "DROP TABLE b")},
        {"3.json", sqlDocument("3", "CREATE TABLE c (x int)", "DROP TABLE c")}},
       {{"1", checksumOf(editedBefore)}, {"2", ""}},
       true},
  };
}

// Compares whole sets, so a case fails both when its rule stays silent and when another rule joins
// in. A change that makes one rule broader therefore tends to show up in the rows of other rules,
// and the label prints the first file's JSON to find the row.
TEST(CheckRules, EachRuleFiresOnItsCaseAndOnNothingElse) {
  std::set<std::string> covered;
  for (const RuleCase& c : ruleCases()) {
    // Reads the first file without a check, so each row needs at least one file.
    const std::string label = (c.rule.empty() ? std::string("safe") : c.rule) + " on " +
                              std::string(c.dialect.name) + ": " + c.files.front().json;
    const std::vector<Finding> findings =
        findingsOf(c.dialect, c.files, c.withHistory ? &c.history : nullptr);
    // A safe row must expect an empty set. Without the case split it would expect a set holding
    // one empty name, which no finding could match.
    const std::set<std::string> expected =
        c.rule.empty() ? std::set<std::string>{} : std::set<std::string>{c.rule};
    EXPECT_EQ(rulesOf(findings), expected) << label << "\n" << renderFindingsText(findings);
    for (const Finding& finding : findings) {
      // The severity in a finding must agree with the rule table. The lookup result is
      // dereferenced directly, so a rule has to report under a name that the table contains.
      EXPECT_EQ(finding.severity, findCheckRule(finding.rule)->severity) << label;
      EXPECT_FALSE(finding.message.empty() || finding.saferForm.empty()) << label;
      // The text output gives each finding one line, so a line break in a message would split it.
      // Statements quoted in messages may span several lines in the migration and have to be
      // flattened first.
      EXPECT_EQ(finding.message.find('\n'), std::string::npos) << label;
    }
    // Machines read the same findings.
    const nlohmann::json json = nlohmann::json::parse(renderFindingsJson(findings));
    std::set<std::string> jsonRules;
    for (const auto& finding : json["findings"]) jsonRules.insert(finding["rule"]);
    EXPECT_EQ(jsonRules, expected) << label;
    // Records the rule the row is meant for, not the rules that fired, so a rule that merely
    // appears as a side effect elsewhere does not count as covered.
    covered.insert(c.rule);
  }
  // Ties the table to the rule list: a rule added to checkRules() without a row here fails the
  // test by name.
  for (const CheckRule& rule : checkRules())
    EXPECT_TRUE(covered.contains(std::string(rule.name))) << rule.name << " has no case";
}

TEST(CheckRules, FindingsNameTheFileTheStatementAndTheFix) {
  const std::vector<Finding> findings =
      findingsOf(postgresDialect(),
                 {{"m/1.json", R"({"id": "1", "up": {"addIndex": [{"tableName": "users", "columns":
                      [{"fieldname": "email"}]}], "sql": "DROP TABLE old;"},
                      "down": {"sql": "CREATE TABLE old (x int);"}})"},
                  {"m/2.json", R"({"id": "2", "up": {"createTable": [{"tableName": "t", "columns":
                      [{"fieldname": "x", "datatype": "integr"}]}]}, "down": {}})"}});
  ASSERT_EQ(findings.size(), 4u) << renderFindingsText(findings);
  // The index finding quotes the statement the builder generates, not the JSON. Its name idx_email
  // comes from the column alone, without the table, which is why two tables with an indexed email
  // column collide where index names are shared. The findings about a single statement say which
  // half it is in with "up:"; the one about the empty down half has no such prefix.
  EXPECT_EQ(renderFindingsText(findings),
            "WARNING m/1.json [drop-table] up: \"DROP TABLE old\" deletes a table and its rows in "
            "the up half; instead: rename it (or back it up) and drop it in a later migration "
            "once nothing uses it\n"
            "WARNING m/1.json [create-index-not-concurrently] up: \"CREATE INDEX idx_email ON "
            "users( email )\" blocks writes to users until the index is built; instead: CREATE "
            "INDEX CONCURRENTLY in raw SQL, alone in a migration with \"noTransaction\": \"true\"\n"
            "WARNING m/2.json [irreversible] the down half is empty: down would record the "
            "migration as reverted and leave its change in place; instead: write the statements "
            "that undo the up half in \"down\"\n"
            "ERROR m/2.json [unknown-type] column \"x\" of table \"t\" has the type \"integr\", "
            "which PostgreSQL does not know: the run stops there; instead: nearest types "
            "PostgreSQL knows: INTEGER\n");
}

TEST(CheckRules, CheckIgnoreSilencesOnlyWhatMayBeSilenced) {
  // Two risky statements, so that silencing one rule can be told apart from silencing them all.
  const std::string risky = "DROP TABLE old; TRUNCATE audit;";
  // Ignoring "drop-table" must leave "truncate" standing. In the second document both of these are
  // silenced, and what remains is the bad noTransaction value, which cannot be ignored, plus a
  // finding for having tried.
  EXPECT_EQ(
      rulesOf(findingsOf(
          sqlite3Dialect(),
          {{"1.json", sqlDocument("1", risky, "SELECT 1", R"("checkIgnore": ["drop-table"])")}})),
      std::set<std::string>{"truncate"});
  // An unusable file stays unusable: the rule still fires, and the attempt is named.
  EXPECT_EQ(
      rulesOf(findingsOf(sqlite3Dialect(), {{"1.json", sqlDocument("1", risky, "SELECT 1",
                                                                   R"("noTransaction": "maybe",
                                                          "checkIgnore": ["invalid-no-transaction",
                                                          "drop-table", "truncate"])")}})),
      (std::set<std::string>{"invalid-no-transaction", "unknown-check-ignore"}));
}

// Files in run order against the history: the pending rule of status and up decides.
TEST(CheckRules, HistoryFindingsFollowThePendingRuleAndRecordedOnesWithoutFileComeLast) {
  // Deliberately out of order, so the newest version has to be found by comparison and not by
  // position. Against 20240104000000, file a (0101) is unapplied and older, so it is reported; c
  // (0103) is recorded without a checksum and silent; e (0105) is newer and just pending. Versions
  // 0102 and 0104 have no file and are reported in ascending order.
  const std::vector<AppliedVersion> history = {
      {"20240104000000", ""}, {"20240102000000", ""}, {"20240103000000", ""}};
  const std::vector<Finding> findings =
      findingsOf(postgresDialect(),
                 {{"a.json", sqlDocument("20240101000000", "SELECT 1", "SELECT 1")},
                  {"c.json", sqlDocument("20240103000000", "SELECT 1", "SELECT 1")},
                  {"e.json", sqlDocument("20240105000000", "SELECT 1", "SELECT 1")}},
                 &history);
  std::vector<std::pair<std::string, std::string>> found;
  // A finding about a recorded version without a file has an empty file name, so the version is
  // used to identify it.
  for (const Finding& f : findings) found.emplace_back(f.rule, f.file.empty() ? f.version : f.file);
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"older-than-applied", "a.json"},
                       {"applied-without-file", "20240102000000"},
                       {"applied-without-file", "20240104000000"}}));
  EXPECT_EQ(findings[0].message,
            "never applied, and older than the newest applied version 20240104000000: up skips "
            "it");
}

// A recorded version whose file is there says what is wrong with the file.
TEST(CheckRules, AppliedWithoutFileNamesTheFileThatIsThere) {
  // Calls checkMigrations directly, because findingsOf() has no parameter for file settings. The
  // directory is needed to work out the path a recorded version should have: version 1 in "m/"
  // gives m/1.json.klvrn, which can then be compared with the files present.
  MigrationFileSettings files;
  files.directory = "m/";
  // One version for each reason: 1 has a file that is not JSON, 2 a file whose id is no version, 3
  // a readable file with the id 5, and 4 no file at all. Versions 1 to 3 are matched by file name,
  // since their ids are missing or wrong.
  const std::vector<AppliedVersion> history = {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}};
  std::vector<CheckedDocument> documents;
  for (const File& file :
       std::vector<File>{{"m/1.json.klvrn", "{ not json"},
                         {"m/2.json.klvrn", sqlDocument("two", "SELECT 1", "SELECT 1")},
                         {"m/3.json.klvrn", sqlDocument("5", "SELECT 1", "SELECT 1")}})
    documents.push_back(checked(file));
  Result<std::vector<Finding>> findings =
      checkMigrations({databaseOn(postgresDialect()), files, documents, &history});
  // Stops here on failure, since the loop below dereferences the result.
  ASSERT_TRUE(findings.ok());
  std::vector<std::string> messages;
  for (const Finding& f : *findings) {
    // The same files raise other findings too, such as the undecodable one for m/1.json.klvrn.
    // They are skipped so that this test depends on one rule's wording alone.
    if (f.rule == "applied-without-file") messages.push_back(f.message);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "version 1 is recorded as applied but its file \"m/1.json.klvrn\" cannot be read: "
                "down cannot revert it",
                "version 2 is recorded as applied but its file \"m/2.json.klvrn\" has no valid "
                "version as its id: down cannot revert it",
                "version 3 is recorded as applied but its file \"m/3.json.klvrn\" has the id 5: "
                "down cannot revert it",
                "version 4 is recorded as applied but no file has it: down cannot revert it"}));
}

// The three findings cover the shapes a finding can take: with file and version, with a version
// but no file, and with a file but no version.
TEST(CheckReport, JsonAndSummary) {
  const std::vector<Finding> findings = {
      {Severity::Error, "m/1.json", "1", "empty-up", "the up half is \"empty\"", "fill it"},
      {Severity::Warning, "", "7", "applied-without-file", "no file", "restore it"},
      {Severity::Error, "m/2.json", "", "undecodable", "bad", "mend"}};
  // Compared as text, so key order, indentation and the final newline are part of the format that
  // readers of the output get. An empty file or version becomes null and not an empty string, and
  // quotes in a message are escaped. The counts at the end come from the severities: two errors
  // and one warning.
  EXPECT_EQ(renderFindingsJson(findings),
            R"({
  "findings": [
    {
      "severity": "ERROR",
      "file": "m/1.json",
      "version": "1",
      "rule": "empty-up",
      "message": "the up half is \"empty\"",
      "saferForm": "fill it"
    },
    {
      "severity": "WARNING",
      "file": null,
      "version": "7",
      "rule": "applied-without-file",
      "message": "no file",
      "saferForm": "restore it"
    },
    {
      "severity": "ERROR",
      "file": "m/2.json",
      "version": null,
      "rule": "undecodable",
      "message": "bad",
      "saferForm": "mend"
    }
  ],
  "errors": 2,
  "warnings": 1
}
)");
  // With no findings the object keeps its shape: an empty array and both counts at zero, so a
  // reader needs no special case.
  EXPECT_EQ(renderFindingsJson({}),
            "{\n  \"findings\": [],\n  \"errors\": 0,\n  \"warnings\": 0\n}\n");
  // Renders the first two findings only. The second has no file, so its line names the version in
  // that place.
  EXPECT_EQ(renderFindingsText({findings.begin(), 2}),
            "ERROR m/1.json [empty-up] the up half is \"empty\"; instead: fill it\n"
            "WARNING version 7 [applied-without-file] no file; instead: restore it\n");
  // The file count is passed in and cannot be derived from the findings: there are three of them
  // here, for two files. A count of one takes the singular, as in "1 warning".
  EXPECT_EQ(findingsSummary(findings, 2), "2 migration files checked: 2 errors, 1 warning.");
  // The flag is strict mode. Errors fail either way, while the slice of one that starts at the
  // second finding holds just the warning and fails only when the flag is true.
  EXPECT_TRUE(findingsFail(findings, false));
  EXPECT_FALSE(findingsFail({findings.begin() + 1, 1}, false));
  EXPECT_TRUE(findingsFail({findings.begin() + 1, 1}, true));
  // Control bytes in a file name never reach the terminal raw.
  const Finding named{Severity::Error, "m/\x1b[2Jx.json", "1", "undecodable", "bad", "mend"};
  // The escape byte comes out as the four printable characters \x1b, so the sequence that would
  // clear the screen is shown and not carried out. The rest of the name, "[2Jx.json", is plain
  // text and stays as it is.
  EXPECT_EQ(renderFindingsText({&named, 1}),
            "ERROR m/\\x1b[2Jx.json [undecodable] bad; instead: mend\n");
}

}  // namespace
}  // namespace kelvoran
