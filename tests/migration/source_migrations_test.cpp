// Each other tool's layout, from fixtures written after its documentation: the halves byte for
// byte, the order, the versions kelvoran gives them, and every file the layout does not explain
// refused by name.
#include "migration/source_migrations.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvoran {
namespace {

using test::TempDir;

// What one migration should look like once read: sourceVersion is how the other tool identifies
// it, version is the one kelvoran gives it. As noTransaction defaults to false, a case writes the
// fifth value only for migrations that run without a transaction.
struct Expected {
  std::string sourceVersion, version, up, down;
  bool noTransaction = false;
};

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

// Names may hold a directory part, as in "deploy/users.sql" of the sqitch cases.
void writeFiles(const TempDir& dir, const Files& files) {
  for (const auto& [name, content] : files) dir.write(name, content);
}

// Compares by position, so the order of the migrations is tested along with their content. A
// failed ASSERT here returns from this helper, not from the test that called it, so the remaining
// cases still run.
void expectMigrations(SourceFormat format, const TempDir& dir,
                      const std::vector<Expected>& expected) {
  // The reader requires somewhere to put its notes; what it writes there is not checked.
  std::vector<std::string> notes;
  Result<std::vector<SourceMigration>> read = readSourceMigrations(format, dir.str(), notes);
  ASSERT_TRUE(read.ok()) << read.error().message;
  // Versions are worked out from the whole list at once, because one number that cannot be used
  // changes the versions of the others too.
  const std::vector<std::string> versions = kelvoranVersions(*read);
  // Has to come before the loop, which indexes the result by the length of the expected list.
  ASSERT_EQ(read->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].sourceVersion);
    EXPECT_EQ((*read)[i].sourceVersion, expected[i].sourceVersion);
    EXPECT_EQ(versions[i], expected[i].version);
    EXPECT_EQ((*read)[i].up, expected[i].up);
    EXPECT_EQ((*read)[i].down, expected[i].down);
    EXPECT_EQ((*read)[i].noTransaction, expected[i].noTransaction);
  }
}

// One case per tool: its files, and what kelvoran reads from them in order.
TEST(SourceMigrations, EachLayoutGivesItsHalvesByteForByteInItsOrder) {
  // Serves as both input and expected up half, which shows that the StatementBegin and
  // StatementEnd lines stay in the text, while the Up and Down marker lines are cut away.
  const std::string function =
      "-- +goose StatementBegin\nCREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ "
      "LANGUAGE plpgsql;\n-- +goose StatementEnd\n";
  // The dbmate, goose, sql-migrate and flyway cases list their files out of order, so the expected
  // order has to come from the reader. For sql-migrate 9 comes before 10, which sorting the names
  // as text would reverse. The dbmate case mixes line endings: the \r\n inside a half is kept, the
  // marker line goes together with its own ending. A file such as .gitkeep is passed over without
  // an error.
  struct Case {
    const char* name;
    SourceFormat format;
    Files files;
    // A missing down section or file gives an empty down half. In the flyway case V1_10 is read as
    // 1.10 and sorts after 1.2; as dotted versions are not plain numbers, the three migrations
    // become 1, 2 and 3. The settings file beside V1.2 sets its noTransaction. In the sqitch case
    // the plan sets the order, and the change "func" occurs twice: the earlier one takes its
    // scripts from the func@v1 files, the later one from the plain func files. The verify script
    // ends up in neither half.
    std::vector<Expected> expected;
  } cases[] = {
      {"dbmate keeps timestamps, and the halves byte for byte",
       SourceFormat::Dbmate,
       {{"20240102000000_index.sql",
         "-- migrate:up transaction:false\nCREATE INDEX CONCURRENTLY i ON t (a);\n\n"
         "-- migrate:down\nDROP INDEX i;\n"},
        {"20240101000000_t.sql",
         "-- a comment before is fine\n-- migrate:up\r\nCREATE TABLE t (a int);\r\n"
         "-- migrate:down\r\nDROP TABLE t;"},
        {".gitkeep", ""}},
       {{"20240101000000", "20240101000000", "CREATE TABLE t (a int);\r\n", "DROP TABLE t;"},
        {"20240102000000", "20240102000000", "CREATE INDEX CONCURRENTLY i ON t (a);\n\n",
         "DROP INDEX i;\n", true}}},
      {"goose annotations in any case, sequence numbers without their zeros",
       SourceFormat::Goose,
       {{"00002_f.sql", "-- +goose NO TRANSACTION\n-- +goose Up\n" + function +
                            "-- +goose Down\nDROP FUNCTION f();\n"},
        {"00010_g.sql", "-- +goose up\nSELECT 1;\n-- +goose down\nSELECT 2;\n"},
        {"00001_t.sql", "-- +goose Up\nCREATE TABLE t (a int);\n"}},
       {{"1", "1", "CREATE TABLE t (a int);\n", ""},
        {"2", "2", function, "DROP FUNCTION f();\n", true},
        {"10", "10", "SELECT 1;\n", "SELECT 2;\n"}}},
      // Unnumbered files follow, so numbers cannot stand for the order: 1, 2, 3.
      {"sql-migrate orders numbered files first and keeps the file names",
       SourceFormat::SqlMigrate,
       {{"10_b.sql", "-- +migrate Up\nSELECT 10;\n-- +migrate Down\nSELECT -10;\n"},
        {"9_a.sql", "-- +migrate Up notransaction\nSELECT 9;\n"},
        {"extra.sql", "-- +migrate Up\nSELECT 'x';\n"}},
       {{"9_a.sql", "1", "SELECT 9;\n", "", true},
        {"10_b.sql", "2", "SELECT 10;\n", "SELECT -10;\n"},
        {"extra.sql", "3", "SELECT 'x';\n", ""}}},
      {"golang-migrate pairs up and down files",
       SourceFormat::GolangMigrate,
       {{"000001_init.up.sql", "CREATE TABLE t (a int);"},
        {"000001_init.down.sql", "DROP TABLE t;"},
        {"000002_more.up.sql", "ALTER TABLE t ADD b int;"}},
       {{"1", "1", "CREATE TABLE t (a int);", "DROP TABLE t;"},
        {"2", "2", "ALTER TABLE t ADD b int;", ""}}},
      {"flyway's dotted versions sort as flyway sorts them, undo is the down half",
       SourceFormat::Flyway,
       {{"V1__init.sql", "CREATE TABLE t (a int);"},
        {"U1__init.sql", "DROP TABLE t;"},
        {"V1_10__later.sql", "SELECT 110;"},
        {"V1.2__sooner.sql", "SELECT 12;"},
        {"V1.2__sooner.sql.conf", "# settings\nexecuteInTransaction=false\n"}},
       {{"1", "1", "CREATE TABLE t (a int);", "DROP TABLE t;"},
        {"1.2", "2", "SELECT 12;", "", true},
        {"1.10", "3", "SELECT 110;", ""}}},
      {"sqitch follows the plan, with reworked changes",
       SourceFormat::Sqitch,
       {{"sqitch.plan",
         "%syntax-version=1.0.0\n%project=shop\n\n"
         "users 2024-01-01T00:00:00Z A <a@x> # users\n"
         "func [users] 2024-01-02T00:00:00Z A <a@x>\n"
         "@v1 2024-01-03T00:00:00Z A <a@x> # tag\n"
         "func [func@v1] 2024-01-04T00:00:00Z A <a@x> # reworked\n"},
        {"sqitch.conf", "[core]\n\tengine = pg\n"},
        {"deploy/users.sql", "CREATE TABLE users (id int);\n"},
        {"revert/users.sql", "DROP TABLE users;\n"},
        {"verify/users.sql", "SELECT id FROM users;\n"},
        {"deploy/func@v1.sql", "SELECT 1;\n"},
        {"revert/func@v1.sql", "SELECT -1;\n"},
        {"deploy/func.sql", "SELECT 2;\n"},
        {"revert/func.sql", "SELECT 1;\n"}},
       {{"users", "1", "CREATE TABLE users (id int);\n", "DROP TABLE users;\n"},
        {"func@v1", "2", "SELECT 1;\n", "SELECT -1;\n"},
        {"func", "3", "SELECT 2;\n", "SELECT 1;\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that files of one tool's layout do not turn up as
    // unexplained files in the next.
    TempDir dir;
    writeFiles(dir, c.files);
    expectMigrations(c.format, dir, c.expected);
    if (c.format == SourceFormat::Sqitch) {
      // The name comes from the %project line of the plan.
      EXPECT_EQ(sqitchProject(dir.str()), "shop");
    }
  }
}

TEST(SourceMigrations, WhatTheLayoutDoesNotExplainIsAnErrorNamingTheFile) {
  // Two files clash when their versions are equal after normalizing: 1 and 01 for dbmate, V1 and
  // V1.0 for flyway. Repeatable files clash by name instead, since R__a.b and R__a_b both become
  // R_a_b. SQL ahead of the up marker is an error, although a comment there is accepted. The file
  // named need not exist: for a planned change without a script, the message names deploy/a.sql,
  // the file the plan calls for.
  struct Case {
    SourceFormat format;
    Files files;
    std::string named;  // the file the error names
    std::string words;  // what it says about it
  } cases[] = {
      {SourceFormat::Dbmate, {{"README.md", "x"}}, "README.md", "VERSION_name.sql"},
      {SourceFormat::Dbmate,
       {{"1_a.sql", "CREATE TABLE t (a int);\n-- migrate:up\n"}},
       "1_a.sql",
       "SQL before its up section"},
      {SourceFormat::Dbmate,
       {{"1_a.sql", "-- migrate:up\n"}, {"01_b.sql", "-- migrate:up\n"}},
       "1_a.sql",
       "version of"},
      {SourceFormat::Dbmate, {{"1_a.sql", "SELECT 1;\n"}}, "1_a.sql", "no up section"},
      {SourceFormat::Dbmate, {{"1_a.sql", "-- migrate:up foo:bar\n"}}, "1_a.sql", "foo:bar"},
      {SourceFormat::Goose,
       {{"1_a.sql", "-- +goose Up\n-- +goose ENVSUB ON\nSELECT '${X}';\n"}},
       "1_a.sql",
       "ENVSUB"},
      {SourceFormat::Goose, {{"2_a.go", "package x"}}, "2_a.go", "written in Go"},
      {SourceFormat::Goose,
       {{"1_a.sql", "-- +goose Up\n-- +goose StatementBegin\nSELECT 1;\n"}},
       "1_a.sql",
       "not closed"},
      {SourceFormat::Goose,
       {{"1_a.sql", "-- +goose Down\nSELECT 1;\n-- +goose Up\n"}},
       "1_a.sql",
       "down section comes before"},
      {SourceFormat::SqlMigrate,
       {{"1_a.sql", "-- +migrate Up sometimes\n"}},
       "1_a.sql",
       "sometimes"},
      {SourceFormat::GolangMigrate, {{"1_a.down.sql", "x"}}, "1_a.down.sql", "no up file"},
      {SourceFormat::GolangMigrate, {{"1_a.sql", "x"}}, "1_a.sql", "VERSION_TITLE.up.sql"},
      {SourceFormat::Flyway,
       {{"R__a.b.sql", "x"}, {"R__a_b.sql", "y"}},
       "R__a_b.sql",
       "is the repeatable R_a_b"},
      {SourceFormat::Flyway, {{"R__a.b.sql.conf", "x"}}, "R__a.b.sql.conf", "no R__ file"},
      {SourceFormat::Flyway, {{"afterMigrate.sql", "x"}}, "afterMigrate.sql", "callbacks"},
      {SourceFormat::Flyway, {{"U2__x.sql", "x"}}, "U2__x.sql", "no V file"},
      {SourceFormat::Flyway, {{"V1__a.sql", "x"}, {"V1.0__b.sql", "y"}}, "V1__a.sql", "version of"},
      {SourceFormat::Sqitch,
       {{"sqitch.plan", "%project=p\na 2024-01-01T00:00:00Z A <a@x>\n"},
        {"deploy/a.sql", "x"},
        {"deploy/b.sql", "y"}},
       "deploy/b.sql",
       "no change of sqitch.plan"},
      {SourceFormat::Sqitch,
       {{"sqitch.plan", "%project=p\na 2024-01-01T00:00:00Z A <a@x>\n"}},
       "deploy/a.sql",
       "no deploy script"},
      {SourceFormat::Sqitch,
       {{"sqitch.plan", "%project=p\n"}, {"notes.txt", "x"}},
       "notes.txt",
       "sqitch keeps"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFiles(dir, c.files);
    std::vector<std::string> notes;
    Result<std::vector<SourceMigration>> read = readSourceMigrations(c.format, dir.str(), notes);
    // The message can be read only from a failed result, so a case that is wrongly accepted has to
    // end the test here.
    ASSERT_FALSE(read.ok()) << c.named;
    const std::string& message = read.error().message;
    // The name and the wording are searched for separately, which leaves the rest of the message
    // free to change.
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
  }
}

TEST(SourceMigrations, NumbersThatAreNoVersionsBecomeASequence) {
  // Builds migrations that carry nothing but a number, so the versions can follow only from the
  // numbers and their order.
  auto numbered = [](std::vector<std::string> numbers) {
    std::vector<SourceMigration> migrations;
    for (std::string& number : numbers) {
      SourceMigration m;
      m.number = std::move(number);
      migrations.push_back(std::move(m));
    }
    return kelvoranVersions(migrations);
  };
  // Both numbers can serve as versions, so they are kept, with the leading zeros of 007 dropped.
  EXPECT_EQ(numbered({"007", "20240101000000"}), (std::vector<std::string>{"7", "20240101000000"}));
  // Zero cannot be a version, and that renumbers the whole list: 5 becomes 2 although it would
  // have been usable by itself.
  EXPECT_EQ(numbered({"0", "5"}), (std::vector<std::string>{"1", "2"}));
  // The same happens with a number that is too long: 14 digits were kept above, 16 are not.
  EXPECT_EQ(numbered({"1", "1234567890123456"}), (std::vector<std::string>{"1", "2"}));
  // Parts are compared as numbers, so 2 comes before 10; compared as text, "1.10" would come
  // first.
  EXPECT_EQ(compareDottedVersions("1.2", "1.10"), -1);
  // Missing parts count as zero, which is why V1 and V1.0 are one version in the flyway clash
  // above.
  EXPECT_EQ(compareDottedVersions("1", "1.0.0"), 0);
  // The first part that differs decides, however large the later ones are.
  EXPECT_EQ(compareDottedVersions("2", "1.99"), 1);
}

}  // namespace
}  // namespace kelvoran
