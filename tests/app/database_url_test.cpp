#include "app/database_url.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

UrlSettings settingsOf(std::string_view text, bool hasServer) {
  Result<DatabaseUrl> url = parseDatabaseUrl(text);
  EXPECT_TRUE(url.ok()) << text << ": " << url.error().message;
  if (!url) return {};
  Result<UrlSettings> settings = urlSettings(*url, hasServer);
  EXPECT_TRUE(settings.ok()) << text << ": " << settings.error().message;
  return settings ? *settings : UrlSettings{};
}

TEST(DatabaseUrl, EachSchemeSetsItsParts) {
  struct Case {
    const char* url;
    bool hasServer;
    UrlSettings expected;
  } cases[] = {
      {"postgres://app:secret@db1:5433/shop?sslmode=require&sslrootcert=/etc/ca.pem"
       "&connect_timeout=5",
       true,
       {"postgres", "db1", "5433", "app", "secret", "shop", "require", "/etc/ca.pem", "5"}},
      {"mysql://app:secret@db2:3307/shop", true, {"mysql", "db2", "3307", "app", "secret", "shop"}},
      {"PostgreSQL://app@db1/shop", true, {"postgresql", "db1", "", "app", "", "shop"}},
      {"postgres://[::1]:5432/shop", true, {"postgres", "::1", "5432", "", "", "shop"}},
      {"postgres:///shop", true, {"postgres", "", "", "", "", "shop"}},
      {"postgres://db1", true, {"postgres", "db1"}},
      // libpq's host lists, as -h and -port take them.
      {"postgres://u@h1:5432,h2:5433/db", true, {"postgres", "h1,h2", "5432,5433", "u", "", "db"}},
      {"postgres://u:p%40w@h1,h2/db?target_session_attrs=read-write",
       true,
       {"postgres", "h1,h2", "", "u", "p@w", "db"}},
      {"postgres://[::1]:5432,db2:5433/db",
       true,
       {"postgres", "::1,db2", "5432,5433", "", "", "db"}},
      {"postgres://h1:5432,h2/db", true, {"postgres", "h1,h2", "5432,", "", "", "db"}},
      {"postgres://db1/", true, {"postgres", "db1"}},
      {"postgres://%2Fvar%2Frun%2Fpostgresql/shop",
       true,
       {"postgres", "/var/run/postgresql", "", "", "", "shop"}},
      {"sqlite3:path/to/file.db", false, {"sqlite3", "", "", "", "", "path/to/file.db"}},
      {"sqlite3:./file.db", false, {"sqlite3", "", "", "", "", "./file.db"}},
      {"sqlite3:///abs/path/file.db", false, {"sqlite3", "", "", "", "", "/abs/path/file.db"}},
      {"sqlite3:/abs.db", false, {"sqlite3", "", "", "", "", "/abs.db"}},
      {"sqlite3:my%20file.db", false, {"sqlite3", "", "", "", "", "my file.db"}},
  };
  for (const Case& c : cases) {
    UrlSettings got = settingsOf(c.url, c.hasServer);
    const UrlSettings& want = c.expected;
    EXPECT_EQ(got.dbType, want.dbType) << c.url;
    EXPECT_EQ(got.host, want.host) << c.url;
    EXPECT_EQ(got.port, want.port) << c.url;
    EXPECT_EQ(got.user, want.user) << c.url;
    EXPECT_EQ(got.password, want.password) << c.url;
    EXPECT_EQ(got.database, want.database) << c.url;
    EXPECT_EQ(got.sslMode, want.sslMode) << c.url;
    EXPECT_EQ(got.sslRootCert, want.sslRootCert) << c.url;
    EXPECT_EQ(got.connectTimeout, want.connectTimeout) << c.url;
  }
}

TEST(DatabaseUrl, UserAndPasswordArePercentDecoded) {
  struct Case {
    const char* url;
    const char* user;
    const char* password;
  } cases[] = {
      {"postgres://app:p%40ss%3Aw%2Ford@db1/shop", "app", "p@ss:w/ord"},
      {"mysql://us%40er:a%23b%3Fc%25d@db1/shop", "us@er", "a#b?c%d"},
      {"postgres://app:plus+stays@db1/shop", "app", "plus+stays"},
      {"postgres://app:colons:after:the:first@db1/shop", "app", "colons:after:the:first"},
      {"postgres://app:@db1/shop", "app", ""},
      {"postgres://%C3%A9l%C3%A8ve:%E2%82%AC@db1/shop", "\xC3\xA9l\xC3\xA8ve", "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    UrlSettings got = settingsOf(c.url, true);
    EXPECT_EQ(got.user, c.user) << c.url;
    EXPECT_EQ(got.password, c.password) << c.url;
    EXPECT_EQ(got.host, "db1") << c.url;
  }
}

// Every malformed URL is refused with exit status 2 and a message that never shows the password.
TEST(DatabaseUrl, MalformedUrlsAreRefusedWithThePasswordMasked) {
  struct Case {
    const char* url;
    bool hasServer;
    const char* shown;   // the URL as the message quotes it
    const char* reason;  // part of the message
  } cases[] = {
      {"postgres://app:s3cr@t@db1/shop", true, "postgres://app:****@db1/shop", "percent-encode"},
      {"postgres://app:s3cr/t@db1/shop", true, "postgres://app:****@db1/shop", "percent-encode"},
      {"postgres://app:12#s3crt@db1/shop", true, "postgres://app:****@db1/shop", "%23"},
      {"postgres://app:s3crt@db1:99999/shop", true, "postgres://app:****@db1:99999/shop", "port"},
      {"postgres://app:s3crt@db1/shop?sslmod=require", true,
       "postgres://app:****@db1/shop?sslmod=require", "unknown parameter \"sslmod\""},
      {"postgres://app:s3crt@db1:5432,db2:0/shop", true, "postgres://app:****@db1:5432,db2:0/shop",
       "port"},
      {"postgres://app:s3crt@db1,,db2/shop", true, "postgres://app:****@db1,,db2/shop",
       "empty entry"},
      {"postgres://app:s3crt@db1,db2/shop?target_session_attrs=standby", true,
       "postgres://app:****@db1,db2/shop?target_session_attrs=standby", "read-write"},
      {"postgres://app:s3crt@db1/a/b", true, "postgres://app:****@db1/a/b", "more than one"},
      {"postgres://app:s3crt@db1/shop%00", true, "postgres://app:****@db1/shop%00", "%00"},
      {"postgres:shop", true, "postgres:shop", "postgres://user:password@host:port/database"},
      {"postgres://app:s3crt", true, "postgres://app:****", "well-formed"},
      {"sqlite3://app:s3crt@host/file.db", false, "sqlite3://app:****@host/file.db", "no host"},
      {"sqlite3:", false, "sqlite3:", "no database file"},
      {"sqlite3:///", false, "sqlite3:///", "no database file"},
      {"db1:5432/shop with space", true, "db1:5432/shop with space", "well-formed"},
      {"//app:s3crt@db1/shop", true, "//app:****@db1/shop", "no scheme"},
      {"", true, "", "no scheme"},
  };
  for (const Case& c : cases) {
    Result<DatabaseUrl> url = parseDatabaseUrl(c.url);
    Error error = url ? urlSettings(*url, c.hasServer).error() : url.error();
    EXPECT_EQ(error.status, kExitUsage) << c.url;
    EXPECT_NE(error.message.find("\"" + std::string(c.shown) + "\""), std::string::npos)
        << c.url << " -> " << error.message;
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << c.url << " -> " << error.message;
    EXPECT_EQ(error.message.find("s3cr"), std::string::npos) << c.url << " -> " << error.message;
  }
}

TEST(DatabaseUrl, MaskingHidesOnlyWhatMayBeAPassword) {
  struct Case {
    const char* url;
    const char* masked;
  } cases[] = {
      {"postgres://app:secret@db1/shop", "postgres://app:****@db1/shop"},
      {"postgres://app@db1:5432/shop", "postgres://app@db1:5432/shop"},
      {"postgres://db1:5432/shop", "postgres://db1:5432/shop"},
      {"postgres://app:secret/shop", "postgres://app:****/shop"},
      {"postgres://app:@db1/shop", "postgres://app:@db1/shop"},
      {"app:secret@db1/shop", "app:****@db1/shop"},
      {"mysql://app:se@cr@et@db1/shop", "mysql://app:****@db1/shop"},
      {"sqlite3:file.db", "sqlite3:file.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskedUrl(c.url), c.masked) << c.url;
}

}  // namespace
}  // namespace kelvoran
