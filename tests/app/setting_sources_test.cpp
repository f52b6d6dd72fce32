#include "app/setting_sources.h"

#include <gtest/gtest.h>

#include <map>

#include "app/run_settings.h"
#include "support/fake_environment.h"

namespace kelvoran {
namespace {

using test::lookupIn;

TEST(SettingSources, EnvironmentSwitchesTakeTheOptionsWords) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {{"1", "true"},  {"TRUE", "true"},   {"t", "true"},
               {"0", "false"}, {"False", "false"}, {"", ""}};
  for (const Case& c : cases) {
    std::map<std::string, std::string> variables{{"KELVORAN_SINGLETRANSACTION", c.value}};
    Result<Config> settings = environmentSettings(lookupIn(variables));
    ASSERT_TRUE(settings.ok()) << c.value;
    EXPECT_EQ(settings->SingleTransaction, c.expected) << c.value;
  }
  std::map<std::string, std::string> variables{{"KELVORAN_STOREDIRECTSQL", "yes"}};
  Result<Config> refused = environmentSettings(lookupIn(variables));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status, kExitUsage);
  EXPECT_EQ(refused.error().message,
            "KELVORAN_STOREDIRECTSQL \"yes\" is not a switch value: use true or false");
}

TEST(SettingSources, EnvironmentValuesAreNormalisedAsOptionValues) {
  std::map<std::string, std::string> variables{{"KELVORAN_MIGRATIONDIRECTORY", "migrations"},
                                               {"KELVORAN_MIGRATIONTABLENAME", "History"},
                                               {"KELVORAN_DBNAME", "Shop"}};
  Result<Config> settings = environmentSettings(lookupIn(variables));
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->MigrationDirectory, "migrations/");
  EXPECT_EQ(settings->MigrationTableName, "history");
  EXPECT_EQ(settings->DbName, "Shop");
}

TEST(SettingSources, SingleVariablesWinOverTheEnvironmentsUrl) {
  std::map<std::string, std::string> variables{
      {"KELVORAN_URL", "postgres://app:s3cret@db1:5433/shop?sslmode=require"},
      {"KELVORAN_DBNAME", "other"},
      {"KELVORAN_SSLMODE", "verify-full"},
  };
  Result<Config> settings = environmentSettings(lookupIn(variables));
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->DbType, "postgres");
  EXPECT_EQ(settings->DbHostname, "db1");
  EXPECT_EQ(settings->DbPort, "5433");
  EXPECT_EQ(settings->DbUsername, "app");
  EXPECT_EQ(settings->DbPassword, "s3cret");
  EXPECT_EQ(settings->DbName, "other");
  EXPECT_EQ(settings->SslMode, "verify-full");
}

TEST(SettingSources, UrlSchemesAreTheDatabaseWords) {
  struct Case {
    const char* url;
    const char* dbType;
    const char* dbName;
  } cases[] = {
      {"postgres://h/shop", "postgres", "shop"},
      {"postgresql://h/shop", "postgresql", "shop"},
      {"mysql://h/shop", "mysql", "shop"},
      {"mariadb://h/shop", "mariadb", "shop"},
      {"sqlite3:data/app.db", "sqlite3", "data/app.db"},
      {"sqlite:///srv/app.db", "sqlite", "/srv/app.db"},
  };
  for (const Case& c : cases) {
    Result<Config> settings = urlSettingsOf(c.url);
    ASSERT_TRUE(settings.ok()) << c.url << ": " << settings.error().message;
    EXPECT_EQ(settings->DbType, c.dbType);
    EXPECT_EQ(settings->DbName, c.dbName);
  }
  Result<Config> unknown = urlSettingsOf("oracle://app:s3cret@h/shop");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().status, kExitUsage);
  EXPECT_EQ(unknown.error().message,
            "invalid database URL \"oracle://app:****@h/shop\": unknown scheme \"oracle\" (use "
            "one of mysql, mariadb, postgres, postgresql, sqlite3, sqlite)");
}

TEST(SettingSources, MergedValuesAreChecked) {
  struct Case {
    const char* dbType;
    const char* sslMode;
    const char* connectTimeout;
    const char* wait;
    const char* error;  // "" when the values pass
  } cases[] = {
      {"mysql", "", "", "", ""},
      {"mariadb", "require", "5", "60", ""},
      {"postgresql", "verify-full", "1", "0", ""},
      {"sqlite", "disable", "", "", ""},
      {"postgrs", "", "", "",
       "unknown database type \"postgrs\": use one of mysql, mariadb, "
       "postgres, postgresql, sqlite3, sqlite"},
      {"PostgreSQL", "", "", "", "unknown database type \"PostgreSQL\""},
      {"", "", "", "", "unknown database type \"\""},
      {"mysql", "required", "", "", "-sslMode \"required\" is not a mode"},
      {"mysql", "", "0", "", "-connectTimeout \"0\" is not a whole number of seconds from 1"},
      {"mysql", "", "", "-5", "-wait \"-5\" is not a whole number of seconds from 0"},
  };
  for (const Case& c : cases) {
    Config merged;
    merged.DbType = c.dbType;
    merged.SslMode = c.sslMode;
    merged.ConnectTimeout = c.connectTimeout;
    merged.Wait = c.wait;
    Result<RunSettings> checked = checkSettings(merged);
    if (*c.error == '\0') {
      EXPECT_TRUE(checked.ok()) << c.dbType << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.dbType;
    EXPECT_EQ(checked.error().status, kExitUsage);
    EXPECT_NE(checked.error().message.find(c.error), std::string::npos) << checked.error().message;
  }
}

}  // namespace
}  // namespace kelvoran
