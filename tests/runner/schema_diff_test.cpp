// Schema differences in words: changes made by hand to a real database, each reported in its
// own sentence, and the comparison's rules on snapshots built in memory.
#include "runner/schema_diff.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran {
// GoogleTest finds PrintTo by argument-dependent lookup, so it sits in kelvoran and not in the
// test namespace. It lets a failed comparison of whole differences print their sentences instead
// of raw bytes.
void PrintTo(const SchemaDifference& difference, std::ostream* out) { *out << difference.text; }
}  // namespace kelvoran

namespace kelvoran::test {
namespace {

// Keeps the order of the differences, so a test that compares the result checks the order of the
// sentences as well as their wording. Kind, table and name are dropped here;
// EachSideIsNamedInTheCallersWords checks those on the differences themselves.
std::vector<std::string> texts(const std::vector<SchemaDifference>& differences) {
  std::vector<std::string> out;
  for (const SchemaDifference& difference : differences) out.push_back(difference.text);
  return out;
}

// Opens a connection for each call, so the two snapshots of a test are separate reads of the
// database as it stands at that moment. A failed read throws: an empty snapshot in its place would
// show up as a list of missing tables and hide the real error.
SchemaSnapshot snapshotOf(const TestDatabase& db) {
  auto connection = openTestConnection(db);
  auto snapshot = readSchemaSnapshot(*connection, dbKindName(db.kind()), "schema_migrations");
  if (!snapshot) throw std::runtime_error(snapshot.error().message);
  return std::move(snapshot).value();
}

// The starting point of every HandChanges case. The column list of users is repeated by hand in
// each remadeUsers call below, so a column changed here must be changed there too, or the SQLite
// cases report differences they do not expect. posts.author_id has no foreign key because the
// ForeignKey case adds it.
const std::vector<std::string> kBase = {
    "CREATE TABLE users (id INTEGER PRIMARY KEY, name VARCHAR(255), "
    "email VARCHAR(255) NOT NULL, age INTEGER)",
    "CREATE TABLE posts (id INTEGER PRIMARY KEY, author_id INTEGER, title VARCHAR(200))",
    "CREATE TABLE schema_migrations (version VARCHAR(15))",
};

// SQLite changes a column or adds a constraint only by making the table again.
std::vector<std::string> remadeUsers(const std::string& columns) {
  // The new table replaces the old one whole, so the caller must spell out every column, not just
  // the changed one: a column left out would be reported as missing, and a lost NOT NULL as a
  // change of its own. The base tables hold no rows, so dropping users loses no data.
  return {"DROP TABLE users", "CREATE TABLE users (" + columns + ")"};
}

using Statements = std::vector<std::string>;
using Lines = std::vector<std::string>;

// One change in the dialect of each database, with the complete list of sentences expected from
// it. An entry "#history" is no SQL: it splits the statements into those that belong to the
// history's schema and those made by hand afterwards.
struct HandChange {
  const char* name;
  Statements sqlite, postgres, mariadb;  // none: the database has no such object
  // Compared for equality, so an additional, absent or reordered sentence fails the case. The
  // lists are kept per database because each server gives back types, defaults and expressions in
  // its own spelling.
  Lines sqliteSays, postgresSays, mariadbSays;
};

// GoogleTest shows the parameter when it reports a case; the name is enough to find the entry in
// the table.
void PrintTo(const HandChange& change, std::ostream* out) { *out << change.name; }

// The expected text follows what the server reports, not what the statement said: INTEGER comes
// back from MariaDB as INT(11), the default 'anon' from PostgreSQL with a cast, and age in a
// MariaDB check with backticks. A list left out of an entry is empty, as .sqlite is for Sequence,
// and the test then skips that database. Each name becomes part of a test name, so it must be
// unique and hold only letters, digits and underscores.
const HandChange kChanges[] = {
    {.name = "AddIndex",
     .sqlite = {"CREATE INDEX idx_email ON users (email)"},
     .postgres = {"CREATE INDEX idx_email ON users (email)"},
     .mariadb = {"CREATE INDEX idx_email ON users (email)"},
     .sqliteSays = {"live has index idx_email on users not made by any migration"},
     .postgresSays = {"live has index idx_email on users not made by any migration"},
     .mariadbSays = {"live has index idx_email on users not made by any migration"}},
    {.name = "DropNotNull",
     .sqlite =
         remadeUsers("id INTEGER PRIMARY KEY, name VARCHAR(255), email VARCHAR(255), age INTEGER"),
     .postgres = {"ALTER TABLE users ALTER COLUMN email DROP NOT NULL"},
     .mariadb = {"ALTER TABLE users MODIFY email VARCHAR(255) NULL"},
     .sqliteSays = {"live users.email is NULL-able, history makes it NOT NULL"},
     .postgresSays = {"live users.email is NULL-able, history makes it NOT NULL"},
     .mariadbSays = {"live users.email is NULL-able, history makes it NOT NULL"}},
    {.name = "ChangeType",
     .sqlite = remadeUsers(
         "id INTEGER PRIMARY KEY, name VARCHAR(100), email VARCHAR(255) NOT NULL, age INTEGER"),
     .postgres = {"ALTER TABLE users ALTER COLUMN name TYPE VARCHAR(100)"},
     .mariadb = {"ALTER TABLE users MODIFY name VARCHAR(100)"},
     .sqliteSays = {"live users.name is VARCHAR(100), history makes it VARCHAR(255)"},
     .postgresSays = {"live users.name is VARCHAR(100), history makes it VARCHAR(255)"},
     .mariadbSays = {"live users.name is VARCHAR(100), history makes it VARCHAR(255)"}},
    {.name = "AddDefault",
     .sqlite = remadeUsers("id INTEGER PRIMARY KEY, name VARCHAR(255) DEFAULT 'anon', "
                           "email VARCHAR(255) NOT NULL, age INTEGER"),
     .postgres = {"ALTER TABLE users ALTER COLUMN name SET DEFAULT 'anon'"},
     .mariadb = {"ALTER TABLE users ALTER COLUMN name SET DEFAULT 'anon'"},
     .sqliteSays = {"live users.name default is 'anon', history makes it none"},
     .postgresSays = {"live users.name default is 'anon'::character varying, history makes it "
                      "none"},
     .mariadbSays = {"live users.name default is 'anon', history makes it none"}},
    {.name = "MoveColumn",
     .sqlite = remadeUsers(
         "id INTEGER PRIMARY KEY, age INTEGER, name VARCHAR(255), email VARCHAR(255) NOT NULL"),
     .postgres = {},  // PostgreSQL cannot move a column
     .mariadb = {"ALTER TABLE users MODIFY age INTEGER AFTER id"},
     .sqliteSays = {"live users column order is (id, age, name, email), history makes it (id, "
                    "name, email, age)"},
     .mariadbSays = {"live users column order is (id, age, name, email), history makes it (id, "
                     "name, email, age)"}},
    {.name = "DropColumn",
     .sqlite = {"ALTER TABLE users DROP COLUMN age"},
     .postgres = {"ALTER TABLE users DROP COLUMN age"},
     .mariadb = {"ALTER TABLE users DROP COLUMN age"},
     .sqliteSays = {"live has no column age (INTEGER) of users, history makes it"},
     .postgresSays = {"live has no column age (INTEGER) of users, history makes it"},
     .mariadbSays = {"live has no column age (INT(11)) of users, history makes it"}},
    {.name = "ExtraTable",
     .sqlite = {"CREATE TABLE audit_tmp (id INTEGER)", "CREATE INDEX idx_audit ON audit_tmp (id)"},
     .postgres = {"CREATE TABLE audit_tmp (id INTEGER)",
                  "CREATE INDEX idx_audit ON audit_tmp (id)"},
     .mariadb = {"CREATE TABLE audit_tmp (id INTEGER)", "CREATE INDEX idx_audit ON audit_tmp (id)"},
     .sqliteSays = {"live has table audit_tmp not made by any migration"},
     .postgresSays = {"live has table audit_tmp not made by any migration"},
     .mariadbSays = {"live has table audit_tmp not made by any migration"}},
    {.name = "DroppedTable",
     .sqlite = {"DROP TABLE posts"},
     .postgres = {"DROP TABLE posts"},
     .mariadb = {"DROP TABLE posts"},
     .sqliteSays = {"live has no table posts, history makes it"},
     .postgresSays = {"live has no table posts, history makes it"},
     .mariadbSays = {"live has no table posts, history makes it"}},
    {.name = "View",
     .sqlite = {"CREATE VIEW adults AS SELECT id, name FROM users WHERE age >= 18"},
     .postgres = {"CREATE VIEW adults AS SELECT id, name FROM users WHERE age >= 18"},
     .mariadb = {"CREATE VIEW adults AS SELECT id, name FROM users WHERE age >= 18"},
     .sqliteSays = {"live has view adults not made by any migration"},
     .postgresSays = {"live has view adults not made by any migration"},
     .mariadbSays = {"live has view adults not made by any migration"}},
    {.name = "Sequence",
     .postgres = {"CREATE SEQUENCE invoice_numbers"},
     .mariadb = {"CREATE SEQUENCE invoice_numbers"},
     .postgresSays = {"live has sequence invoice_numbers not made by any migration"},
     .mariadbSays = {"live has sequence invoice_numbers not made by any migration"}},
    {.name = "Trigger",
     .sqlite = {"CREATE TRIGGER users_touch AFTER UPDATE ON users BEGIN SELECT 1; END"},
     .postgres = {"CREATE FUNCTION keep_row() RETURNS trigger LANGUAGE plpgsql AS "
                  "$$ BEGIN RETURN NEW; END $$",
                  "CREATE TRIGGER users_touch BEFORE UPDATE ON users "
                  "FOR EACH ROW EXECUTE FUNCTION keep_row()"},
     .mariadb = {"CREATE TRIGGER users_touch BEFORE UPDATE ON users FOR EACH ROW SET @t = 1"},
     .sqliteSays = {"live has trigger users_touch on users not made by any migration"},
     // The trigger's function is an object of its own.
     .postgresSays = {"live has function keep_row() not made by any migration",
                      "live has trigger users_touch on users not made by any migration"},
     .mariadbSays = {"live has trigger users_touch on users not made by any migration"}},
    {.name = "ForeignKey",
     .sqlite = {"DROP TABLE posts",
                "CREATE TABLE posts (id INTEGER PRIMARY KEY, author_id INTEGER REFERENCES "
                "users (id) ON DELETE CASCADE, title VARCHAR(200))"},
     .postgres = {"ALTER TABLE posts ADD CONSTRAINT posts_author FOREIGN KEY (author_id) "
                  "REFERENCES users (id) ON DELETE CASCADE"},
     .mariadb = {"ALTER TABLE posts ADD CONSTRAINT posts_author FOREIGN KEY (author_id) "
                 "REFERENCES users (id) ON DELETE CASCADE"},
     .sqliteSays = {"live has foreign key (author_id) REFERENCES users (id) ON DELETE CASCADE of "
                    "posts not made by any migration"},
     .postgresSays = {"live has foreign key posts_author (author_id) REFERENCES users (id) ON "
                      "DELETE CASCADE of posts not made by any migration"},
     // MariaDB gives a foreign key an index of the same name when none serves it.
     .mariadbSays = {"live has foreign key posts_author (author_id) REFERENCES users (id) ON "
                     "DELETE CASCADE of posts not made by any migration",
                     "live has index posts_author on posts not made by any migration"}},
    {.name = "CheckConstraint",
     .sqlite = remadeUsers("id INTEGER PRIMARY KEY, name VARCHAR(255), email VARCHAR(255) NOT "
                           "NULL, age INTEGER, CONSTRAINT age_positive CHECK (age > 0)"),
     .postgres = {"ALTER TABLE users ADD CONSTRAINT age_positive CHECK (age > 0)"},
     .mariadb = {"ALTER TABLE users ADD CONSTRAINT age_positive CHECK (age > 0)"},
     .sqliteSays = {"live has check constraint age_positive (age > 0) of users not made by any "
                    "migration"},
     .postgresSays = {"live has check constraint age_positive (age > 0) of users not made by any "
                      "migration"},
     .mariadbSays = {"live has check constraint age_positive (`age` > 0) of users not made by "
                     "any migration"}},
    {.name = "ChangedCheck",
     .sqlite = {},  // SQLite remakes the table for every change; the case above covers it
     .postgres = {"ALTER TABLE users ADD CONSTRAINT age_positive CHECK (age > 0)", "#history",
                  "ALTER TABLE users DROP CONSTRAINT age_positive",
                  "ALTER TABLE users ADD CONSTRAINT age_positive CHECK (age >= 0)"},
     .mariadb = {"ALTER TABLE users ADD CONSTRAINT age_positive CHECK (age > 0)", "#history",
                 "ALTER TABLE users DROP CONSTRAINT age_positive",
                 "ALTER TABLE users ADD CONSTRAINT age_positive CHECK (age >= 0)"},
     .postgresSays = {"live check constraint age_positive of users is (age >= 0), history makes "
                      "it (age > 0)"},
     .mariadbSays = {"live check constraint age_positive of users is (`age` >= 0), history "
                     "makes it (`age` > 0)"}},
};

// GoogleTest builds a new fixture for each test, so each pair of database and change gets a
// directory of its own. As a member, dir outlives the database that the test body opens with it.
class HandChanges : public testing::TestWithParam<std::tuple<DbKind, HandChange>> {
 protected:
  TempDir dir;
};

// The history's schema is the base (with the statements before "#history"); the change then
// makes the live one.
TEST_P(HandChanges, AreEachReportedInTheirOwnWords) {
  const auto& [kind, change] = GetParam();
  // Both selections end in MariaDB as the remaining case. A new DbKind would therefore run
  // MariaDB's statements and expect its sentences until it gets a branch in each of the two.
  const Statements& statements = kind == DbKind::SQLite     ? change.sqlite
                                 : kind == DbKind::Postgres ? change.postgres
                                                            : change.mariadb;
  const Lines& expected = kind == DbKind::SQLite     ? change.sqliteSays
                          : kind == DbKind::Postgres ? change.postgresSays
                                                     : change.mariadbSays;
  // Checked before the database is opened, so a case that does not apply needs no server. It also
  // keeps an empty statement list from passing as a change that is reported by no sentence.
  if (statements.empty()) GTEST_SKIP() << "not a change this database has";
  KELVORAN_DATABASE_OR_SKIP(db, kind, dir.str());
  for (const std::string& statement : kBase) db->exec(statement);
  // In ChangedCheck on PostgreSQL the marker is the second of four entries: the first statement
  // runs before the history snapshot, and the last two, from marker + 1, run after it. Without a
  // marker, find gives end() and the whole list is the change.
  auto marker = std::find(statements.begin(), statements.end(), "#history");
  auto firstChange = marker == statements.end() ? statements.begin() : marker + 1;
  // The second half of the condition matters when there is no marker. marker is then end(), and
  // without that test the loop would run the whole change before the history snapshot, leaving
  // nothing for the comparison to find.
  for (auto it = statements.begin(); it != marker && marker != statements.end(); ++it) {
    db->exec(*it);
  }
  // Has to stay between the two loops: it must see the base and the statements before the marker,
  // and none of the change.
  SchemaSnapshot history = snapshotOf(*db);
  for (auto it = firstChange; it != statements.end(); ++it) db->exec(*it);
  SchemaSnapshot live = snapshotOf(*db);

  // The history is the first argument and the live schema the second; swapped, an added index
  // would be reported as missing.
  EXPECT_EQ(texts(compareSnapshots(history, live, driftWords())), expected);
  // A snapshot compared with itself must give no difference at all. This runs on what the real
  // server returned, so it also covers properties that no sentence above mentions.
  EXPECT_EQ(compareSnapshots(history, history, driftWords()), std::vector<SchemaDifference>{});
}

// Combine pairs every database with every change, so a new entry in kChanges is tested on each
// database without further code.
INSTANTIATE_TEST_SUITE_P(Databases, HandChanges,
                         testing::Combine(testing::ValuesIn(kEveryDatabase),
                                          testing::ValuesIn(kChanges)),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, hence the underscore as separator. The database's name in
                           // front lets a test filter choose all changes of one database.
                           return std::string(dbKindName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Snapshots built in memory, for the rules of the comparison itself.
SchemaSnapshot usersWith(std::vector<ColumnSchema> columns) {
  // Positions are counted from 1 in the order of the list and overwrite whatever the column
  // carried. With {kId, kAge, kName}, kAge gets 2 and kName 3, so a test sets the column order
  // just by the order it writes. The columns are taken by value, which leaves the shared constants
  // below untouched.
  SchemaSnapshot snapshot;
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].position = static_cast<int>(i + 1);
  snapshot.tables["users"].columns = std::move(columns);
  return snapshot;
}

// No position is given because usersWith sets it. nullable = false is what puts NOT NULL behind
// the type in a sentence: kAge reads "age (INTEGER NOT NULL)", while kName reads "name
// (VARCHAR(255))".
const ColumnSchema kId{.name = "id", .type = "INTEGER", .nullable = false};
const ColumnSchema kName{.name = "name", .type = "VARCHAR(255)"};
const ColumnSchema kAge{.name = "age", .type = "INTEGER", .nullable = false};

// One pair of snapshots goes through all three sets of words, so only the sentences may differ
// between the calls. The pair holds a lost column, a changed type, and one index gone with another
// come.
TEST(SchemaDiff, EachSideIsNamedInTheCallersWords) {
  SchemaSnapshot before = usersWith({kId, kName, kAge});
  before.tables["users"].indexes["idx_name"] = {.keys = {"name"}};
  SchemaSnapshot after = usersWith({kId, {.name = "name", .type = "VARCHAR(100)"}});
  // Indexes are matched by name, so idx_email and idx_name are one extra and one missing index,
  // not a single changed one. That users has no email column here does not matter to the
  // comparison.
  after.tables["users"].indexes["idx_email"] = {.keys = {"email"}};

  // Column differences come before index differences, and idx_email before idx_name although one
  // is extra and the other missing.
  EXPECT_EQ(texts(compareSnapshots(before, after, downWords())),
            (Lines{"down does not restore column age (INTEGER NOT NULL) of users",
                   "down gives users.name VARCHAR(100), before up it was VARCHAR(255)",
                   "down leaves index idx_email on users",
                   "down does not restore index idx_name on users"}));
  EXPECT_EQ(texts(compareSnapshots(before, after, reapplyWords())),
            (Lines{"re-applying up does not make column age (INTEGER NOT NULL) of users, first "
                   "up did",
                   "re-applying up gives users.name VARCHAR(100), first up gave VARCHAR(255)",
                   "re-applying up makes index idx_email on users, first up did not",
                   "re-applying up does not make index idx_name on users, first up did"}));

  auto differences = compareSnapshots(before, after, driftWords());
  // An ASSERT, because the lines below index into the vector and must not run on a shorter one.
  ASSERT_EQ(differences.size(), 4u);
  // Compares the whole difference: kind, table and object name as well as the text, which the
  // checks through texts() leave out.
  EXPECT_EQ(differences[0], (SchemaDifference{DifferenceKind::Missing, "users", "age",
                                              "live has no column age (INTEGER NOT NULL) of "
                                              "users, history makes it"}));
  EXPECT_EQ(differences[2].kind, DifferenceKind::Extra);
  EXPECT_EQ(differences[2].name, "idx_email");
}

TEST(SchemaDiff, ColumnOrderCountsUnlessIgnored) {
  SchemaSnapshot history = usersWith({kId, kName, kAge});
  SchemaSnapshot live = usersWith({kId, kAge, kName});

  // A changed order gives one sentence for the table with both full orders, not one for each
  // column that moved.
  EXPECT_EQ(texts(compareSnapshots(history, live, driftWords())),
            Lines{"live users column order is (id, age, name), history makes it (id, name, age)"});
  EXPECT_EQ(compareSnapshots(history, live, driftWords(), {.ignoreColumnOrder = true}),
            std::vector<SchemaDifference>{});

  // A column one side lacks moves the others, but only the order of the shared ones counts.
  SchemaSnapshot withoutName = usersWith({kId, kAge});
  // age is at position 3 in the history and 2 here, yet id still comes before age on both sides.
  // Comparing the raw positions would add a false sentence about the order.
  EXPECT_EQ(texts(compareSnapshots(history, withoutName, driftWords())),
            Lines{"live has no column name (VARCHAR(255)) of users, history makes it"});
}

// A missing or extra table or view is reported once. Its columns, indexes, constraints and
// triggers stay silent, since they come and go with it.
TEST(SchemaDiff, PartsOfATableOneSideLacksAreNotListedAgain) {
  SchemaSnapshot history = usersWith({kId, kName});
  history.tables["users"].indexes["idx_name"] = {.keys = {"name"}};
  history.tables["users"].constraints.push_back({ConstraintKind::PrimaryKey, "", "(id)"});
  // Triggers are held beside the tables, keyed by owner and then name, so leaving out a table does
  // not by itself silence them: the comparison must look at the owner. The trigger on adults below
  // checks the same for an owner that is a view.
  history.triggers[{"users", "users_touch"}] = "AFTER UPDATE";
  history.views["adults"] = "SELECT 1";
  history.triggers[{"adults", "adults_insert"}] = "INSTEAD OF INSERT";

  EXPECT_EQ(texts(compareSnapshots(history, {}, downWords())),
            (Lines{"down does not restore view adults", "down does not restore table users"}));
  // The same snapshots swapped, so that the rule is checked for extra objects as well as missing
  // ones.
  EXPECT_EQ(texts(compareSnapshots({}, history, downWords())),
            (Lines{"down leaves view adults", "down leaves table users"}));
}

// Each object has the same name on both sides, so each must be reported as changed and never as a
// missing and an extra one.
TEST(SchemaDiff, ChangedPropertiesOfEveryKindOfObject) {
  SchemaSnapshot history, live;
  // The position is written out because usersWith is not used here. It is 1 on both sides, which
  // keeps column order out of the result.
  history.tables["t"].columns = {{.name = "c", .type = "INT", .position = 1}};
  live.tables["t"].columns = {{.name = "c",
                               .type = "INT",
                               .defaultValue = "0",
                               .generated = "AUTO_INCREMENT",
                               .position = 1}};
  history.tables["t"].indexes["i"] = {.keys = {"c"}, .method = "btree"};
  // Four properties differ, but the index gives one sentence with both definitions in full. The
  // method is written for hash and left out for btree, so the history's side reads just "(c)".
  live.tables["t"].indexes["i"] = {
      .keys = {"c DESC"}, .unique = true, .method = "hash", .definition = "WHERE c > 0"};
  history.tables["t"].constraints = {{ConstraintKind::PrimaryKey, "t_pkey", "(c)"}};
  live.tables["t"].constraints = {{ConstraintKind::PrimaryKey, "t_pkey", "(c, d)"}};
  history.views["v"] = "SELECT 1";
  live.views["v"] = "SELECT 2";
  history.sequences["s"] = "START 1";
  live.sequences["s"] = "START 5";

  // The column gives a sentence for each changed property, here the default and the generation,
  // unlike the index. The order is fixed too: sequence, column, constraint, index, view.
  EXPECT_EQ(texts(compareSnapshots(history, live, driftWords())),
            (Lines{"live sequence s is START 5, history makes it START 1",
                   "live t.c default is 0, history makes it none",
                   "live t.c is AUTO_INCREMENT, history makes it not generated",
                   "live primary key of t is (c, d), history makes it (c)",
                   "live index i on t is UNIQUE (c DESC) USING hash WHERE c > 0, history makes "
                   "it (c)",
                   "live view v is SELECT 2, history makes it SELECT 1"}));
}

// The values themselves contain text in the form of a placeholder. Were a sentence searched again
// after a value is put in, the braces inside the SQL would be replaced as well; both definitions
// must come out unchanged.
TEST(SchemaDiff, ValuesAreNotReadAsPlaceholders) {
  SchemaSnapshot history, live;
  history.views["v"] = "SELECT '{expected}'";
  live.views["v"] = "SELECT '{object}'";
  EXPECT_EQ(texts(compareSnapshots(history, live, driftWords())),
            Lines{"live view v is SELECT '{object}', history makes it SELECT '{expected}'"});
}

}  // namespace
}  // namespace kelvoran::test
