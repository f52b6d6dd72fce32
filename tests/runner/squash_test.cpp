// squash through the real binary: a long history of typed and raw-SQL migrations is squashed up
// to a version in its middle; a fresh database and one that applied the history before the
// squash then agree on status, history and schema, go on with later migrations, and pass drift
// and verify; one that applied only part of the squashed history is refused. A squash that
// cannot be proven writes and moves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/migration_file.h"
#include "support/process.h"
#include "support/schema_clients.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

namespace fs = std::filesystem;

std::string version(int i) { return std::to_string(1000 + i); }

// A typed migration: `up` and `down` are the halves' JSON.
void writeTyped(const TempDir& dir, const std::string& v, const std::string& up,
                const std::string& down) {
  dir.write(v + ".json.klvrn",
            "{\"id\": \"" + v + "\", \"up\": " + up + ", \"down\": " + down + "}");
}

// The i-th generated migration (i from 4): a typed table, a raw-SQL table with an index, a typed
// column added to the typed table before, a raw-SQL view of the raw table before.
void writeGenerated(const TempDir& dir, int i) {
  const std::string v = version(i);
  const std::string column = R"j({"fieldname": "extra", "datatype": "varchar(10)"})j";
  switch (i % 4) {
    case 0:
      writeTyped(dir, v,
                 R"j({"createTable": [{"tableName": "t)j" + v +
                     R"j(", "columns": [{"fieldname": "id", "datatype": "int"}, )j"
                     R"j({"fieldname": "name", "datatype": "varchar(20)"}]}]})j",
                 R"j({"dropTable": [{"tableName": "t)j" + v + R"j("}]})j");
      break;
    case 1:
      writeSqlMigration(dir, v,
                        "CREATE TABLE r" + v +
                            " (id INTEGER PRIMARY KEY, t_id INTEGER, note VARCHAR(30));\n"
                            "CREATE INDEX ix_r" +
                            v + " ON r" + v + " (t_id);",
                        "DROP TABLE r" + v + ";");
      break;
    case 2: {
      const std::string table = "t" + version(i - 2);
      writeTyped(
          dir, v,
          R"j({"addColumn": [{"tableName": ")j" + table + R"j(", "columns": [)j" + column + "]}]}",
          R"j({"dropColumn": [{"tableName": ")j" + table + R"j(", "columns": [)j" + column +
              "]}]}");
      break;
    }
    default:
      writeSqlMigration(dir, v,
                        "CREATE VIEW v" + v + " AS SELECT id, note FROM r" + version(i - 2) + ";",
                        "DROP VIEW v" + v + ";");
  }
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class Squash : public ::testing::TestWithParam<DbKind> {
 protected:
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    return runOnDatabase(db, dir.str(), words);
  }
  TempDir dir;
};

TEST_P(Squash, AFreshAndAnUpToDateDatabaseBothGoOnAfterTheSquash) {
  KELVORAN_DATABASE_OR_SKIP(upToDate, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(fresh, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(partial, GetParam(), dir.str());
  // Every kind of object the database has, then typed and raw-SQL steps: 50 files.
  const std::vector<std::string> steps = schemaWithEveryKind(GetParam());
  for (std::size_t i = 0; i < steps.size(); ++i)
    writeSqlMigration(dir, version(static_cast<int>(i) + 1), steps[i], "SELECT 1;");
  for (int i = 4; i <= 50; ++i) writeGenerated(dir, i);
  for (const TestDatabase* db : {upToDate.get(), fresh.get(), partial.get()})
    ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  RunResult built = run(*upToDate, {"up"});
  ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
  std::vector<std::string> firstTen = {"up"};
  for (int i = 1; i <= 10; ++i) firstTen.push_back(version(i));
  ASSERT_EQ(run(*partial, firstTen).exitCode, 0);
  const std::set<std::string> before = namesIn(dir.path());

  RunResult squash = run(*upToDate, {"-format=json", "squash", "-upTo=1030"});
  ASSERT_EQ(squash.exitCode, 0) << squash.out << squash.err;
  EXPECT_NE(squash.out.find(R"({"event":"squash","file":"./1030.json.klvrn","version":"1030",)"
                            R"("replaces":30,"folder":"./squashed/1030"})"),
            std::string::npos)
      << squash.out;
  std::set<std::string> moved;
  for (int i = 1; i <= 30; ++i) moved.insert(version(i) + ".json.klvrn");
  EXPECT_EQ(namesIn(dir.path() / "squashed" / "1030"), moved);
  std::set<std::string> left = before;
  for (const std::string& name : moved) left.erase(name);
  left.insert({"1030.json.klvrn", "squashed"});
  EXPECT_EQ(namesIn(dir.path()), left);
  for (int i = 51; i <= 56; ++i) writeGenerated(dir, i);

  // The up-to-date database has the squash applied, unchanged, and only the later files
  // pending; the fresh one has them all pending.
  RunResult status = run(*upToDate, {"status"});
  EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
  EXPECT_NE(status.out.find("1030     applied  "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("1051     pending  "), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("(no file)"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("changed since"), std::string::npos) << status.out;
  EXPECT_NE(run(*fresh, {"status"}).out.find("1030     pending  "), std::string::npos);

  for (const TestDatabase* db : {upToDate.get(), fresh.get()}) {
    RunResult up = run(*db, {"up"});
    ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
    EXPECT_EQ(run(*db, {"status", "-exitCode"}).exitCode, 0);
    RunResult drift = run(*db, {"drift"});
    EXPECT_EQ(drift.exitCode, 0) << drift.out << drift.err;
    RunResult check = run(*db, {"check"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }
  // A fresh database records every version the squash replaced: both have one history.
  EXPECT_EQ(fresh->versions(), upToDate->versions());
  EXPECT_EQ(clientDump(*fresh), clientDump(*upToDate));
  // The squash and a later migration, each up, down and up again after the history before it.
  RunResult verify = run(*fresh, {"verify", "1030", "1056"});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;

  // The partial database: every command that reads the history names what it lacks.
  const std::vector<std::string> applied = partial->versions();
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"status"}, {"up"}, {"down"}, {"drift"}}) {
    RunResult refused = run(*partial, words);
    EXPECT_EQ(refused.exitCode, 1) << words[0] << ": " << refused.out << refused.err;
    EXPECT_NE(refused.out.find("10 of the 30 versions"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("not 1011, 1012, "), std::string::npos) << refused.out;
  }
  EXPECT_EQ(partial->versions(), applied);
}

// Histories a squash cannot stand for: it refuses, or its proof fails, and nothing is written
// or moved.
TEST_P(Squash, WhatCannotBeProvenWritesAndMovesNothing) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  writeSqlMigration(dir, "1001", "CREATE TABLE a (id INTEGER);", "DROP TABLE a;");
  // What the schema as dump renders it does not make again (the replay of the squash fails),
  // or, on MariaDB, whose dump renders all it reads, a table in another database.
  const std::string unprovable =
      GetParam() == DbKind::SQLite     ? "CREATE VIRTUAL TABLE docs USING fts5(body);"
      : GetParam() == DbKind::Postgres ? "CREATE SCHEMA other; CREATE TABLE other.audit (id INT);"
                                       : "CREATE TABLE mysql.kelvoran_never (id INT);";
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> words;
    int exitCode;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"no bound", "", {"squash"}, 2, ""},
      {"a bound no file has", "", {"squash", "-upTo=1005"}, 1, "no migration file has the version"},
      {"a single file", "", {"squash", "-upTo=1001"}, 1, "nothing to squash"},
      {"variables",
       R"({"id": "1002", "vars": "true", "up": {"sql": "CREATE TABLE ${t} (id INT);"}})",
       {"squash", "-upTo=1002"},
       1,
       "takes variables"},
      {"an object the dump does not render",
       "",
       {"squash", "-upTo=1002"},
       1,
       "Nothing was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir.path() / "1002.json.klvrn");
    if (!c.file.empty()) {
      dir.write("1002.json.klvrn", c.file);
    } else if (c.words.size() > 1 && c.words[1] == "-upTo=1002") {
      writeSqlMigration(dir, "1002", unprovable, "SELECT 1;");
    }
    const std::set<std::string> before = namesIn(dir.path());
    const std::string first = dir.read("1001.json.klvrn");
    RunResult refused = run(*db, c.words);
    EXPECT_EQ(refused.exitCode, c.exitCode) << refused.out << refused.err;
    EXPECT_NE((refused.out + refused.err).find(c.says), std::string::npos)
        << refused.out << refused.err;
    EXPECT_EQ(namesIn(dir.path()), before);
    EXPECT_EQ(dir.read("1001.json.klvrn"), first);
  }
  EXPECT_TRUE(db->versions().empty());
}

// A database that ran an edited file, and one whose squash was edited after it ran, both show
// the squash changed since applied; mark records and removes every version a squash replaces,
// and so does reverting it, after its down half dropped what the replaced files made.
TEST_P(Squash, ChecksumsAndMarksSeeEveryReplacedVersion) {
  KELVORAN_DATABASE_OR_SKIP(ran, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(fresh, GetParam(), dir.str());
  for (int i = 1; i <= 3; ++i) {
    const std::string table = "s" + version(i);
    writeSqlMigration(dir, version(i), "CREATE TABLE " + table + " (id INTEGER);",
                      "DROP TABLE " + table + ";");
  }
  for (const TestDatabase* db : {ran.get(), fresh.get()})
    ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*ran, {"up"}).exitCode, 0);
  // Edited after it ran: the squash stands for the file as it is now.
  writeSqlMigration(dir, version(2), "CREATE TABLE s1002 (id INTEGER, note VARCHAR(9));",
                    "DROP TABLE s1002;");
  ASSERT_EQ(run(*ran, {"squash", "-upTo=1003"}).exitCode, 0);
  EXPECT_NE(run(*ran, {"status"}).out.find("1003     applied (changed since)"), std::string::npos);
  ASSERT_EQ(run(*ran, {"mark", "checksum", "1003"}).exitCode, 0);
  EXPECT_NE(run(*ran, {"status"}).out.find("1003     applied  "), std::string::npos);

  ASSERT_EQ(run(*fresh, {"up"}).exitCode, 0);
  EXPECT_NE(run(*fresh, {"status"}).out.find("1003     applied  "), std::string::npos);
  std::string squash = dir.read("1003.json.klvrn");
  const std::size_t drop = squash.find("DROP TABLE IF EXISTS");
  ASSERT_NE(drop, std::string::npos) << squash;
  squash.replace(drop, 20, "DROP TABLE");
  dir.write("1003.json.klvrn", squash);
  EXPECT_NE(run(*fresh, {"status"}).out.find("1003     applied (changed since)"),
            std::string::npos);

  const std::vector<std::string> all = {"1001", "1002", "1003"};
  EXPECT_EQ(fresh->versions(), all);
  ASSERT_EQ(run(*fresh, {"mark", "pending", "1003"}).exitCode, 0);
  EXPECT_TRUE(fresh->versions().empty());
  ASSERT_EQ(run(*fresh, {"mark", "applied", "1003"}).exitCode, 0);
  EXPECT_EQ(fresh->versions(), all);

  EXPECT_EQ(ran->versions(), all);
  RunResult down = run(*ran, {"down"});
  ASSERT_EQ(down.exitCode, 0) << down.out << down.err;
  EXPECT_TRUE(ran->versions().empty());
  for (const char* table : {"s1001", "s1002", "s1003"}) EXPECT_FALSE(ran->hasTable(table));
  RunResult up = run(*ran, {"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_EQ(ran->versions(), all);
  EXPECT_TRUE(ran->hasTable("s1002"));
}

KELVORAN_ON_EVERY_DATABASE(Squash);

}  // namespace
}  // namespace kelvoran::test
