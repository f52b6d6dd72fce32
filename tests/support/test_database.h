// A fresh, empty database for one test on SQLite (a file), PostgreSQL or MariaDB (the throwaway
// servers that scripts/test starts; their addresses come from KELVORAN_PG_* / KELVORAN_MYSQL_*).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"

namespace kelvoran::test {

enum class DbKind { SQLite, Postgres, MariaDB };

// Where a test database is: for SQLite only `name`, the file.
struct DatabaseAddress {
  std::string host, port, user, password, name;
};
const char* dbKindName(DbKind kind);  // "sqlite3", "postgres", "mysql" (the -dbType value)
// Names the kind in GoogleTest's output of parameterised tests.
inline void PrintTo(DbKind kind, std::ostream* out) { *out << dbKindName(kind); }

// Every database the shared suites run on: a new kind is listed here and nowhere else.
inline constexpr DbKind kEveryDatabase[] = {DbKind::SQLite, DbKind::Postgres, DbKind::MariaDB};
// Those of them reached over the network (its row has a server), in the same order.
std::vector<DbKind> serverDatabases();

// Names the case of a parameterised suite after its database: ".../sqlite3".
struct DatabaseTestName {
  std::string operator()(const ::testing::TestParamInfo<DbKind>& info) const {
    return dbKindName(info.param);
  }
};

// Runs the parameterised suite once on every database.
#define KELVORAN_ON_EVERY_DATABASE(Suite)                                         \
  INSTANTIATE_TEST_SUITE_P(AllDatabases, Suite,                                   \
                           ::testing::ValuesIn(::kelvoran::test::kEveryDatabase), \
                           ::kelvoran::test::DatabaseTestName())
// Once on every database with a server.
#define KELVORAN_ON_EVERY_SERVER(Suite)                                              \
  INSTANTIATE_TEST_SUITE_P(Servers, Suite,                                           \
                           ::testing::ValuesIn(::kelvoran::test::serverDatabases()), \
                           ::kelvoran::test::DatabaseTestName())

class TestDatabase {
 public:
  // A new database with a unique name (dropped again by the destructor). For SQLite the file
  // is created under `dir`. Returns nullptr when the server's environment is absent; the
  // caller then skips, except that KELVORAN_REQUIRE_SERVERS=1 makes that a test failure
  // (use KELVORAN_DATABASE_OR_SKIP below).
  static std::unique_ptr<TestDatabase> create(DbKind kind, const std::string& dir);
  // A new database on the server at `server` (its name is ignored): a Galera node, a primary.
  static std::unique_ptr<TestDatabase> createOn(DbKind kind, const DatabaseAddress& server);
  virtual ~TestDatabase() = default;

  DbKind kind() const { return kind_; }
  // kelvoran options that select this database: -dbType, -h, -port, -u, -d, and -p when a
  // password is needed (then passwordInput() must be given as standard input).
  virtual std::vector<std::string> options() const = 0;
  virtual std::string passwordInput() const = 0;  // "password\n" or ""
  virtual DatabaseAddress address() const = 0;
  // Rows of a query as text (NULL as ""), through the database's own client library.
  virtual std::vector<std::vector<std::string>> query(const std::string& sql) const = 0;
  virtual void exec(const std::string& sql) const = 0;
  // Whether the table exists, asked of the database's own catalogue.
  bool hasTable(const std::string& table) const;
  // Versions in the history table, sorted; empty when the table is absent.
  std::vector<std::string> versions(const std::string& table = "schema_migrations") const;

 protected:
  explicit TestDatabase(DbKind kind) : kind_(kind) {}

 private:
  DbKind kind_;
};

// In a TEST body: declares `db`, skipping (or failing under KELVORAN_REQUIRE_SERVERS=1) when
// the server for `kind` is not available.
#define KELVORAN_DATABASE_OR_SKIP(db, kind, dir)                             \
  auto db = ::kelvoran::test::TestDatabase::create((kind), (dir));           \
  if (!db) {                                                                 \
    if (::kelvoran::test::envOr("KELVORAN_REQUIRE_SERVERS") == "1") {        \
      FAIL() << "database server for " << ::kelvoran::test::dbKindName(kind) \
             << " is required but not configured";                           \
    }                                                                        \
    GTEST_SKIP() << "no server for " << ::kelvoran::test::dbKindName(kind);  \
  }

// `text` as the user or password part of a database URL: every byte but letters, digits and
// "-._~" as %XX.
std::string percentEncoded(const std::string& text);

// kelvoran run in `cwd` with the options that select `db`, then `words`, the password answered
// at its prompt; the prompt (and the line end after it) is left out of the output.
RunResult runOnDatabase(const TestDatabase& db, const std::string& cwd,
                        const std::vector<std::string>& words);

}  // namespace kelvoran::test
