// create database and drop database through the real binary, on every database: twice each,
// with and without -yes, on a name that needs quoting.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/expected_output.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

class DatabaseLifecycle : public ::testing::TestWithParam<DbKind> {
 protected:
  TempDir dir;
};

TEST_P(DatabaseLifecycle, CreateAndDropTheConfiguredDatabaseTwice) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // A name with a "-" and a quote character: it only works quoted, and must never be spliced.
  const std::string name =
      db->kind() == DbKind::SQLite ? "made.db" : "kv_made-" + std::to_string(::getpid()) + "\"x";
  const auto there = [&] {
    if (db->kind() == DbKind::SQLite) return std::filesystem::exists(dir.path() / name);
    const std::string sql =
        db->kind() == DbKind::Postgres
            ? "SELECT 1 FROM pg_database WHERE datname = '" + name + "'"
            : "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + name + "'";
    return !db->query(sql).empty();
  };
  const auto run = [&](std::vector<std::string> words) {
    std::vector<std::string> args = db->options();
    args.push_back("-d=" + name);
    args.insert(args.end(), words.begin(), words.end());
    return runKelvoran(args, {.cwd = dir.str(), .input = db->passwordInput()});
  };
  const std::string done = statusText(Tag::Done, "Completed.");

  RunResult r = run({"create", "database"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(statusText(Tag::Success, "Database " + name + " created.") + done),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(there());
  r = run({"c", "db"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(info("The database " + name + " exists already.") + done), std::string::npos)
      << r.out;
  // The history table goes into the new database.
  r = run({"create"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // Standard input is no terminal: nothing is dropped without -yes.
  r = run({"drop", "database"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(error("drop database removes " + name +
                             " and everything in it: give -yes to confirm. Nothing was changed.")),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(there());
  r = run({"-yes", "drop", "db"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(statusText(Tag::Success, "Database " + name + " dropped.") + done),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(there());
  r = run({"-yes", "drop", "db"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(info("The database " + name + " does not exist.") + done), std::string::npos)
      << r.out;
}

KELVORAN_ON_EVERY_DATABASE(DatabaseLifecycle);

}  // namespace
}  // namespace kelvoran::test
