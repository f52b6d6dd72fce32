// Every type name a database's catalogue accepts, used as `add create_table` would use it
// (bare, without a length) in a statement built for that database and sent to the real one.
// The names a server refuses are listed here, so a new refusal or a cured one both show.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "dialects/mig_interface.h"
#include "dialects/statement_builder.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Catalogue names (upper case) the server refuses without a length.
const std::map<DbKind, std::set<std::string>> kKnownRefusals = {
    {DbKind::SQLite, {}},
    {DbKind::Postgres, {}},
    {DbKind::MariaDB, {"VARBINARY", "VARCHAR"}},
};

class CatalogueOnServer : public testing::TestWithParam<DbKind> {};

TEST_P(CatalogueOnServer, RefusesExactlyTheKnownTypes) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  auto conn = openTestConnection(*db);
  const Dialect& dialect = dialectNamed(dbKindName(GetParam()));

  std::map<std::string, std::string> refused;  // name -> the server's error
  int table = 0;
  for (const auto& [name, canonical] : *dialect.catalogue) {
    UpDown half;
    half.CreateTable.push_back({"t" + std::to_string(table++), {{"c", asciiLower(name)}}});
    Result<std::vector<std::string>> statements = ReturnQueries(dialect, half, IndexAffixes{});
    ASSERT_TRUE(statements.ok()) << name;
    for (const std::string& statement : *statements) {
      DbResult result = conn->exec(statement);
      if (!result.ok) refused[name] = statement + ": " + result.error;
    }
  }

  std::set<std::string> names;
  std::string errors;
  for (const auto& [name, error] : refused) {
    names.insert(name);
    errors += error + "\n";
  }
  EXPECT_EQ(names, kKnownRefusals.at(GetParam())) << errors;
}

KELVORAN_ON_EVERY_DATABASE(CatalogueOnServer);

}  // namespace
}  // namespace kelvoran::test
