// Schema snapshots read from a real SQLite file and the PostgreSQL and MariaDB test servers.
#include "dialects/schema_snapshot.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "dialects/schema_catalogue.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Reads over a connection of its own, opened after the schema was built. A failed read throws,
// because gtest's ASSERT macros cannot be used in a function that returns a value; the exception
// fails the calling test with the reader's message.
SchemaSnapshot snapshotOf(const TestDatabase& db,
                          const std::string& historyTable = "schema_migrations") {
  auto connection = openTestConnection(db);
  auto snapshot = readSchemaSnapshot(*connection, dbKindName(db.kind()), historyTable);
  if (!snapshot) throw std::runtime_error(snapshot.error().message);
  return std::move(snapshot).value();
}

void execAll(const TestDatabase& db, const std::vector<std::string>& statements) {
  for (const std::string& statement : statements) db.exec(statement);
}

// A trigger whose body the database accepts; PostgreSQL's needs a function first.
std::vector<std::string> triggerOn(DbKind kind, const std::string& table) {
  switch (kind) {
    case DbKind::Postgres:
      // OR REPLACE is needed because one test may call this several times on the same database,
      // once per table, and the function is shared by those triggers.
      return {
          "CREATE OR REPLACE FUNCTION keep_row() RETURNS trigger LANGUAGE plpgsql AS "
          "$$ BEGIN RETURN NEW; END $$",
          "CREATE TRIGGER " + table + "_touch BEFORE UPDATE ON " + table +
              " FOR EACH ROW EXECUTE FUNCTION keep_row()"};
    case DbKind::MariaDB:
      // Setting a user variable gives the trigger a valid body that leaves the updated row as it
      // is.
      return {"CREATE TRIGGER " + table + "_touch BEFORE UPDATE ON " + table +
              " FOR EACH ROW SET @touched = 1"};
    case DbKind::SQLite:
      // SQLite wants at least one statement between BEGIN and END; this SELECT changes nothing.
      return {"CREATE TRIGGER " + table + "_touch AFTER UPDATE ON " + table +
              " BEGIN SELECT 1; END"};
  }
  // Reached just for a value outside the enumeration. With no default in the switch, a compiler
  // can warn about a DbKind that has no case.
  return {};
}

std::vector<std::string> authors() {
  return {
      "CREATE TABLE authors (id INTEGER PRIMARY KEY, email VARCHAR(255) NOT NULL, "
      "UNIQUE (email))"};
}
// Needs authors to exist first because of the foreign key. The primary key is a table constraint
// on a column declared NOT NULL, so id reads as not nullable on SQLite too.
std::vector<std::string> books() {
  return {
      "CREATE TABLE books (id INTEGER NOT NULL, author_id INTEGER, "
      "title VARCHAR(200) DEFAULT 'untitled', pages INTEGER CHECK (pages > 0), "
      "PRIMARY KEY (id), "
      "CONSTRAINT books_author FOREIGN KEY (author_id) REFERENCES authors (id) "
      "ON DELETE CASCADE)"};
}
const std::string kTitleIndex = "CREATE INDEX idx_title ON books (title, id DESC)";
// Made by CREATE UNIQUE INDEX, so it is expected among the indexes on each database, unlike UNIQUE
// (email) in authors, which is a constraint except on MariaDB.
const std::string kPagesIndex = "CREATE UNIQUE INDEX idx_pages ON books (pages)";
const std::string kView = "CREATE VIEW long_books AS SELECT id, title FROM books WHERE pages > 500";

class SchemaSnapshotTest : public testing::TestWithParam<DbKind> {
 protected:
  // gtest builds a new fixture for each test, so databases made under this directory are not
  // shared between tests.
  TempDir dir;
};

TEST_P(SchemaSnapshotTest, ReadsEveryKindOfObject) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  execAll(*db, authors());
  execAll(*db, books());
  execAll(*db, {kTitleIndex, kPagesIndex, kView});
  execAll(*db, triggerOn(GetParam(), "books"));
  // SQLite has no sequences, which is why the last check of this test expects a count of 0 there
  // and 1 elsewhere.
  if (GetParam() != DbKind::SQLite) db->exec("CREATE SEQUENCE invoice_numbers");

  SchemaSnapshot snapshot = snapshotOf(*db);

  // Two, although a view exists as well, and a sequence on the servers: neither may show up among
  // the tables.
  ASSERT_EQ(snapshot.tables.size(), 2u);
  const TableSchema& books = snapshot.tables.at("books");
  ASSERT_EQ(books.columns.size(), 4u);
  EXPECT_EQ(books.columns[0].name, "id");
  EXPECT_FALSE(books.columns[0].nullable);
  EXPECT_EQ(books.columns[2].name, "title");
  // The servers spell this type their own way, PostgreSQL as character varying(200), so the
  // snapshot has to bring it to one common form.
  EXPECT_EQ(books.columns[2].type, "VARCHAR(200)");
  EXPECT_TRUE(books.columns[2].nullable);
  // Searched rather than compared, since PostgreSQL adds a cast after the literal. The fallback to
  // an empty string turns a missing default into a failed check instead of an exception.
  EXPECT_NE(books.columns[2].defaultValue.value_or("").find("'untitled'"), std::string::npos);
  // Positions count from 1 while the vector counts from 0, so the column at index 3 has position
  // 4.
  EXPECT_EQ(books.columns[3].position, 4);
  EXPECT_FALSE(books.columns[1].defaultValue) << "DEFAULT NULL counts as no default";

  const IndexSchema& title = books.indexes.at("idx_title");
  // A descending key carries DESC in its text; an ascending one is just the column name.
  EXPECT_EQ(title.keys, (std::vector<std::string>{"title", "id DESC"}));
  EXPECT_FALSE(title.unique);
  EXPECT_TRUE(books.indexes.at("idx_pages").unique);

  // Looks a constraint up by kind and exact definition, leaving its name and place aside, as the
  // check in books has no name of its own and each database treats that differently.
  auto has = [&](ConstraintKind kind, const std::string& definition) {
    for (const ConstraintSchema& c : books.constraints) {
      if (c.kind == kind && c.definition == definition) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(ConstraintKind::PrimaryKey, "(id)"));
  EXPECT_TRUE(has(ConstraintKind::ForeignKey,
                  "(author_id) REFERENCES authors (id) ON DELETE "
                  "CASCADE"));
  // MariaDB hands the expression back with its column names in backquotes.
  const std::string check = GetParam() == DbKind::MariaDB ? "(`pages` > 0)" : "(pages > 0)";
  EXPECT_TRUE(has(ConstraintKind::Check, check));

  // A unique key is an index on MariaDB, a constraint elsewhere.
  const TableSchema& authorsTable = snapshot.tables.at("authors");
  if (GetParam() == DbKind::MariaDB) {
    // MariaDB names an unnamed unique key after its first column, hence the lookup by email.
    EXPECT_EQ(authorsTable.indexes.at("email").keys, std::vector<std::string>{"email"});
  } else {
    // An ASSERT, because the next lines index into the vector and would read past its end if the
    // unique key were missing.
    ASSERT_EQ(authorsTable.constraints.size(), 2u);
    EXPECT_EQ(authorsTable.constraints[1].kind, ConstraintKind::Unique);
    EXPECT_EQ(authorsTable.constraints[1].definition, "(email)");
    EXPECT_TRUE(authorsTable.indexes.empty()) << "the index behind a constraint is left out";
  }

  ASSERT_EQ(snapshot.views.count("long_books"), 1u);
  // Databases may store a view in their own wording, so the check looks for the one number from
  // its WHERE clause.
  EXPECT_NE(snapshot.views.at("long_books").find("500"), std::string::npos);
  // Triggers are keyed by table and name together, since PostgreSQL lets two tables have triggers
  // of the same name.
  EXPECT_EQ(snapshot.triggers.count({"books", "books_touch"}), 1u);
  EXPECT_EQ(snapshot.sequences.count("invoice_numbers"), GetParam() == DbKind::SQLite ? 0u : 1u);
}

// Objects created in another order, a column dropped from the middle, constraints named the
// same: the catalogue lists them differently, the snapshot does not.
TEST_P(SchemaSnapshotTest, EqualSchemasBuiltInADifferentOrderAreEqual) {
  KELVORAN_DATABASE_OR_SKIP(first, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(second, GetParam(), dir.str());
  execAll(*first, authors());
  execAll(*first, books());
  execAll(*first, {kTitleIndex, kPagesIndex, kView, "CREATE TABLE notes (a INTEGER, b INTEGER)"});
  execAll(*first, triggerOn(GetParam(), "books"));
  execAll(*first, triggerOn(GetParam(), "authors"));

  // PostgreSQL leaves a gap in its column numbers after a drop: b is number 3 here but number 2 in
  // the other database. The two notes tables must still read alike.
  execAll(*second, {"CREATE TABLE notes (a INTEGER, scratch INTEGER, b INTEGER)",
                    "ALTER TABLE notes DROP COLUMN scratch"});
  execAll(*second, authors());
  execAll(*second, triggerOn(GetParam(), "authors"));
  execAll(*second, books());
  execAll(*second, {kView, kPagesIndex, kTitleIndex});
  execAll(*second, triggerOn(GetParam(), "books"));
  // Present in the second database alone. It is the default history table of snapshotOf, so it
  // must be left out or the two snapshots would differ by one table.
  second->exec("CREATE TABLE schema_migrations (version VARCHAR(15))");

  EXPECT_EQ(snapshotOf(*first), snapshotOf(*second));
}

TEST_P(SchemaSnapshotTest, LeavesOutTheHistoryTableAndItsSideTables) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  for (const char* history : {"kv_history", "kv_history_checksums", "kv_history_lock"}) {
    db->exec(std::string("CREATE TABLE ") + history +
             " (version VARCHAR(15) NOT NULL PRIMARY KEY)");
    // Each of the three tables gets a trigger, so the empty trigger map below proves that triggers
    // go out together with their table.
    execAll(*db, triggerOn(GetParam(), history));
  }
  db->exec("CREATE INDEX idx_history ON kv_history_checksums (version)");
  // Shares the prefix kv_history_ but has neither of the two side table endings, so it must stay;
  // leaving out tables by prefix alone would lose it.
  db->exec("CREATE TABLE kv_history_other (id INTEGER)");
  // Counts as an ordinary table here, because the history table is the one named in the call and
  // not a fixed name.
  db->exec("CREATE TABLE schema_migrations (version VARCHAR(15))");

  SchemaSnapshot snapshot = snapshotOf(*db, "kv_history");

  std::vector<std::string> tables;
  for (const auto& [name, table] : snapshot.tables) tables.push_back(name);
  EXPECT_EQ(tables, (std::vector<std::string>{"kv_history_other", "schema_migrations"}));
  EXPECT_TRUE(snapshot.triggers.empty());
  if (GetParam() == DbKind::Postgres) {
    EXPECT_EQ(snapshotOf(*db, "public.kv_history"), snapshot) << "qualified in its own schema";
  }
}

// gtest expands a parameterised suite when the program starts, so the TEST_P below belongs to
// these runs as well.
KELVORAN_ON_EVERY_DATABASE(SchemaSnapshotTest);

// What a read narrowed to some tables gives: exactly their part of the whole read, however often
// it is repeated over one connection (PostgreSQL keeps the texts prepared, with the tables as a
// parameter) and whatever the other tables, or a table of the same name in another schema, hold.
TEST_P(SchemaSnapshotTest, ANarrowReadIsItsTablesPartOfTheWholeRead) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  execAll(*db, authors());
  execAll(*db, books());
  execAll(*db, {kTitleIndex, kPagesIndex, kView});
  execAll(*db, triggerOn(GetParam(), "books"));
  if (GetParam() == DbKind::Postgres) {
    db->exec("CREATE TABLE plain (id SERIAL PRIMARY KEY, note TEXT)");
    db->exec("CREATE SCHEMA audit");
    // Same bare name as the books in the current schema. A read that matched by name alone would
    // mix this check, and the index made next, into the wrong table.
    db->exec("CREATE TABLE audit.books (id INTEGER PRIMARY KEY, kept BOOLEAN CHECK (kept))");
    db->exec("CREATE INDEX idx_kept ON audit.books (kept)");
  }
  auto connection = openTestConnection(*db);
  const std::string type = dbKindName(db->kind());
  auto whole = readSchemaSnapshot(*connection, type, "schema_migrations");
  ASSERT_TRUE(whole) << whole.error().message;

  // A name without a table adds nothing and is no error. The last scope is an empty set passed by
  // pointer, which reads no table at all, unlike the call above that passes no set and reads
  // everything.
  const std::vector<std::set<std::string>> scopes = {
      {"books"}, {"authors", "missing"}, {"books", "authors"}, {"missing"}, {}};
  // The scopes alternate over one connection, so a statement kept from {books} that still held its
  // old parameter would give a wrong result for the next scope or in a later round.
  for (int round = 0; round < 3; ++round) {
    for (const std::set<std::string>& scope : scopes) {
      SCOPED_TRACE(joinText(std::vector<std::string>(scope.begin(), scope.end())));
      auto part = readSchemaSnapshot(*connection, type, "schema_migrations", &scope);
      ASSERT_TRUE(part) << part.error().message;
      // Views are left empty on purpose of the comparison: the whole read holds long_books, and a
      // narrow read must not return it.
      SchemaSnapshot expected;
      // Sequences are not tied to the scope. Where a narrow read includes them it gives all of
      // them, even for the empty scope.
      if (narrowReadsSequences(type)) expected.sequences = whole->sequences;
      for (const std::string& table : scope) {
        if (whole->tables.contains(table)) expected.tables[table] = whole->tables.at(table);
      }
      for (const auto& [key, definition] : whole->triggers) {
        // The first half of the key is the table, so triggers follow their table into the scope.
        if (scope.contains(key.first)) expected.triggers[key] = definition;
      }
      EXPECT_EQ(*part, expected);
    }
  }
}

TEST(SchemaSnapshot, PostgresNamesOutsideTheCurrentSchemaAreQualified) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, DbKind::Postgres, dir.str());
  db->exec("CREATE SCHEMA audit");
  // SERIAL makes PostgreSQL create the sequence events_id_seq in the same schema, which the checks
  // on the default and on the sequences rely on.
  db->exec("CREATE TABLE audit.events (id SERIAL PRIMARY KEY, at TIMESTAMP NOT NULL)");
  db->exec("CREATE TABLE audit.schema_migrations (version VARCHAR(15))");

  // The history table is named with its schema, so audit.schema_migrations drops out and
  // audit.events is the one table left.
  SchemaSnapshot snapshot = snapshotOf(*db, "audit.schema_migrations");

  ASSERT_EQ(snapshot.tables.size(), 1u);
  const TableSchema& events = snapshot.tables.at("audit.events");
  EXPECT_EQ(events.columns[0].defaultValue, "nextval('audit.events_id_seq'::regclass)");
  EXPECT_EQ(events.columns[1].type, "TIMESTAMP");
  EXPECT_EQ(snapshot.sequences.count("audit.events_id_seq"), 1u);
}

TEST(SchemaSnapshot, UnknownDatabaseTypeIsAnError) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, DbKind::SQLite, dir.str());
  auto connection = openTestConnection(*db);
  // The type string picks the catalogue, not the connection, which is a working SQLite one here.
  // An unknown type has to come back as an error value and not as an empty snapshot.
  auto snapshot = readSchemaSnapshot(*connection, "oracle", "schema_migrations");
  ASSERT_FALSE(snapshot.ok());
  EXPECT_EQ(snapshot.error().message, "no schema catalogue for database type \"oracle\"");
}

TEST(SqliteChecks, AreFoundInTheCreateTableText) {
  struct Case {
    const char* sql;
    // Expected in the order of the text. The expression comes without its outer parentheses, so
    // CHECK(a > (0)) gives a > (0), and a check without CONSTRAINT has an empty name.
    std::vector<NamedCheck> checks;
  };
  // The third row holds the traps: the ')' inside a string must not close the check, the word
  // check inside a default is no check, and those in both sorts of comment are skipped. That
  // leaves two of the five places where the word appears.
  const Case cases[] = {
      {"CREATE TABLE t (a INTEGER CHECK (a > 0), b TEXT)", {{"", "a > 0"}}},
      {"CREATE TABLE t (a INTEGER, CONSTRAINT \"a positive\" CHECK(a > (0)))",
       {{"a positive", "a > (0)"}}},
      {"CREATE TABLE t (a TEXT DEFAULT 'check (x)' check (a <> ')'), -- CHECK (no)\n"
       "b INT /* CHECK (no) */, constraint b_small CHECK (b < 10))",
       {{"", "a <> ')'"}, {"b_small", "b < 10"}}},
      {"CREATE TABLE \"check\" (checked INTEGER)", {}},
  };
  for (const Case& c : cases) {
    auto found = sqliteChecksInCreateTable(c.sql);
    // Stops before the loop when the counts differ, as the loop indexes both lists with the same
    // i.
    ASSERT_EQ(found.size(), c.checks.size()) << c.sql;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].name, c.checks[i].name) << c.sql;
      EXPECT_EQ(found[i].expression, c.checks[i].expression) << c.sql;
    }
  }
}

}  // namespace
}  // namespace kelvoran::test
