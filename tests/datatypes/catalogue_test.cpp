/*
 * Pins the data type catalogues of the three databases entry by entry, so that adding, removing or
 * remapping a name fails here until the expected tables follow. Each expected map is built from
 * the names that stand for themselves plus an alias table and is compared whole with the real one.
 * The registry must point at those same maps in a fixed order, and the name check must accept
 * their union in exact upper-case spelling.
 */
#include "datatypes/catalogue.h"

#include <gtest/gtest.h>
#include <set>

namespace kelvoran::test {
namespace {

// Accepted names that stand for another type; every other name stands for itself.
const std::map<std::string, std::string> kMySQLAliases = {
    {"INT", "INTEGER"},   {"DEC", "DECIMAL"},  {"NUMERIC", "DECIMAL"},
    {"FIXED", "DECIMAL"}, {"BOOL", "BOOLEAN"}, {"STRING", "VARCHAR(255)"},
};
// INTEGER maps to INT here, the reverse of the MySQL table, and the sized integer types collapse
// into INT as well.
const std::map<std::string, std::string> kSQLite3Aliases = {
    {"INTEGER", "INT"},  {"TINYINT", "INT"},      {"SMALLINT", "INT"},    {"MEDIUMINT", "INT"},
    {"BIGINT", "INT"},   {"INT2", "INT"},         {"INT8", "INT"},        {"CHARACTER", "TEXT"},
    {"VARCHAR", "TEXT"}, {"NCHAR", "TEXT"},       {"NVARCHAR", "TEXT"},   {"CLOB", "TEXT"},
    {"DOUBLE", "REAL"},  {"FLOAT", "REAL"},       {"DECIMAL", "NUMERIC"}, {"BOOLEAN", "NUMERIC"},
    {"DATE", "NUMERIC"}, {"DATETIME", "NUMERIC"},
};

void expectCatalogue(const DataTypeMap& map, const std::vector<std::string>& selfNames,
                     const std::map<std::string, std::string>& aliases) {
  // One equality over whole maps catches a surplus name as surely as a missing one or a wrong
  // alias.
  DataTypeMap expected;
  for (const std::string& name : selfNames) expected[name] = name;
  for (const auto& [name, canonical] : aliases) expected[name] = canonical;
  EXPECT_EQ(map, expected);
}

TEST(Catalogue, MySQLHas32Names) {
  // 26 names standing for themselves plus the 6 aliases.
  EXPECT_EQ(MySQLSupportedDataTypes.size(), 32u);
  expectCatalogue(
      MySQLSupportedDataTypes,
      {"BIT",      "TINYINT",  "SMALLINT",  "MEDIUMINT", "BIGINT",    "SERIAL", "FLOAT",
       "DOUBLE",   "REAL",     "DATE",      "DATETIME",  "TIMESTAMP", "TIME",   "YEAR",
       "VARCHAR",  "BINARY",   "VARBINARY", "TINYBLOB",  "TINYTEXT",  "TEXT",   "MEDIUMBLOB",
       "LONGBLOB", "LONGTEXT", "DECIMAL",   "BOOLEAN",   "INTEGER"},
      kMySQLAliases);
}

TEST(Catalogue, PostgreSQLHas40NamesStandingForThemselves) {
  EXPECT_EQ(PostgreSQLSupportedDataTypes.size(), 40u);
  expectCatalogue(
      PostgreSQLSupportedDataTypes,
      {"BIGINT",        "BIGSERIAL", "BIT",         "BOOLEAN", "BOX",        "BYTEA",   "CHARACTER",
       "CIDR",          "CIRCLE",    "DATE",        "INET",    "INTEGER",    "JSON",    "LINE",
       "LSEG",          "MACADDR",   "MONEY",       "NUMERIC", "PATH",       "POINT",   "POLYGON",
       "REAL",          "SMALLINT",  "SMALLSERIAL", "SERIAL",  "TEXT",       "TSQUERY", "TSVECTOR",
       "TXID_SNAPSHOT", "UUID",      "XML",         "VARBIT",  "BOOL",       "CHAR",    "VARCHAR",
       "INT",           "INT8",      "DECIMAL",     "TIMETZ",  "TIMESTAMPTZ"},
      {});
}

TEST(Catalogue, SQLite3Has23NamesOf18Aliases) {
  EXPECT_EQ(SQLite3SupportedDataTypes.size(), 23u);
  expectCatalogue(SQLite3SupportedDataTypes, {"INT", "TEXT", "BLOB", "REAL", "NUMERIC"},
                  kSQLite3Aliases);
}

TEST(Catalogue, RegistryListsTheThreeDatabasesInOrder) {
  const auto& registry = ListSuppDataTypes();
  ASSERT_EQ(registry.size(), 3u);
  EXPECT_EQ(registry[0].displayName, "MySQL");
  // Compares addresses: the registry has to refer to the catalogue itself, and a copy with equal
  // content would fail.
  EXPECT_EQ(registry[0].types, &MySQLSupportedDataTypes);
  EXPECT_EQ(registry[1].displayName, "PostgreSQL");
  EXPECT_EQ(registry[1].types, &PostgreSQLSupportedDataTypes);
  EXPECT_EQ(registry[2].displayName, "SQLite3");
  EXPECT_EQ(registry[2].types, &SQLite3SupportedDataTypes);
}

TEST(Catalogue, KnownNamesAreTheUnionOfAllDatabases) {
  std::set<std::string> all;
  for (const auto* map :
       {&MySQLSupportedDataTypes, &PostgreSQLSupportedDataTypes, &SQLite3SupportedDataTypes}) {
    for (const auto& entry : *map) all.insert(entry.first);
  }
  // The catalogues hold 32 + 40 + 23 = 95 names; the set counts a shared name once, which leaves
  // 63.
  EXPECT_EQ(all.size(), 63u);
  for (const std::string& name : all) EXPECT_TRUE(isKnownDataType(name)) << name;

  // One name from each database only, then names nobody knows.
  for (const char* name : {"YEAR", "TIMESTAMPTZ", "BLOB"})
    EXPECT_TRUE(isKnownDataType(name)) << name;
  // The lookup is exact, so lower case, a length suffix or a leading space makes even a known type
  // miss.
  for (const char* name : {"int", "Varchar", "VARCHAR(255)", "VARCHAR2", "", " INT"}) {
    EXPECT_FALSE(isKnownDataType(name)) << name;
  }
}

}  // namespace
}  // namespace kelvoran::test
