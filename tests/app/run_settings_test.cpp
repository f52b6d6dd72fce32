// The one place a setting's text is parsed: its typed values, and every bad value refused the
// same way whatever the command and wherever the value came from.
#include "app/run_settings.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

TEST(MaxFileSize, ParsesBytesAndBinaryUnits) {
  EXPECT_EQ(parseMaxFileSize(""), 64u << 20);
  EXPECT_EQ(parseMaxFileSize("100"), 100u);
  EXPECT_EQ(parseMaxFileSize("2K"), 2048u);
  EXPECT_EQ(parseMaxFileSize("3m"), 3u << 20);
  EXPECT_EQ(parseMaxFileSize("1G"), 1u << 30);
  for (const char* bad : {"0", "K", "-1", "1.5M", "1T", "1 M", "99999999999999999999"}) {
    EXPECT_EQ(parseMaxFileSize(bad), std::nullopt) << bad;
  }
}

TEST(CheckSettings, GivesEachFloorItsTypedValues) {
  Config merged = builtInDefaults();
  merged.DbType = "postgres";
  merged.MaxFileSize = "2K";
  merged.MigrationOutputFormat = "XML";
  merged.StatementTimeout = "5";
  merged.SingleTransaction = "1";
  merged.AllowEmptyDown = "false";
  merged.StoreDirectSQL = "true";
  merged.IndexSuffix = "x";
  merged.Color = "never";
  merged.OutOfOrder = "verify";
  Result<RunSettings> checked = checkSettings(merged);
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  EXPECT_EQ(checked->files.maxFileSize, 2048u);
  EXPECT_EQ(checked->files.format, DocumentFormat::Xml);
  EXPECT_EQ(checked->files.suffix(), ".xml.klvrn");
  EXPECT_EQ(checked->database.row().name, postgresDialect().name);
  EXPECT_EQ(checked->database.connection.port, "5432");  // the default 3306 stands for 5432
  EXPECT_EQ(checked->database.connection.statementTimeout, 5);
  EXPECT_EQ(checked->database.connection.connectTimeoutSeconds, 10);
  EXPECT_EQ(checked->database.limits.lockTimeout, 60);
  EXPECT_EQ(checked->database.history.checksumTable(), "schema_migrations_checksums");
  EXPECT_TRUE(checked->run.singleTransaction);
  EXPECT_FALSE(checked->run.allowEmptyDown);
  EXPECT_TRUE(checked->authoring.storeDirectSql);
  EXPECT_EQ(checked->authoring.indexAffixes.prefix, "idx");
  EXPECT_EQ(checked->database.indexAffixes.suffix, "x");
  EXPECT_EQ(checked->color, ColorChoice::Never);
  EXPECT_EQ(checked->run.outOfOrder, OutOfOrderPolicy::Verify);
}

// Each bad value ends the run with exit status 2 before a file is read or anything is sent,
// for every command that takes settings: the SQLite file is never created, the migration file
// never read (it is not even valid JSON).
TEST(CheckSettings, ABadValueIsAUsageErrorForEveryCommand) {
  const std::vector<std::vector<std::string>> commands = {
      {"up"},
      {"down"},
      {"redo"},
      {"status", "-exitCode"},
      {"plan", "-offline", "up"},
      {"check"},
      {"create"},
      {"mark", "applied", "1"},
      {"verify"},
      {"drift"},
      {"add", "create_table", "t", "a:int"},
  };
  const std::vector<std::string> badValues = {
      "-lockTimeout=1m",   "-statementTimeout=1m", "-tableLockTimeout=-1", "-connectTimeout=0",
      "-wait=soon",        "-maxFileSize=1T",      "-migOutput=jsno",      "-migTableName=a;b",
      "-sslMode=on",       "-color=sometimes",     "-indexPrefix=a b",     "-dbType=oracle",
      "-outOfOrder=force", "-lockMode=table",
  };
  for (const std::string& bad : badValues) {
    for (const std::vector<std::string>& command : commands) {
      TempDir dir;
      dir.write("1.json.klvrn", "{ not json");
      std::vector<std::string> args = {"-dbType=sqlite3", "-d=app.db", bad};
      args.insert(args.end(), command.begin(), command.end());
      RunResult r = runKelvoran(args, {.cwd = dir.str()});
      const std::string label = bad + " " + command[0];
      EXPECT_EQ(r.exitCode, 2) << label << "\n" << r.out << r.err;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_NE(r.err, "") << label;
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "app.db")) << label;
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << label;
    }
  }
}

// The message names what the user wrote: the option, the variable or the file's field.
TEST(CheckSettings, AnErrorNamesWhereTheValueCameFrom) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string file;
    std::string named;
  } cases[] = {
      {{"-connectTimeout=0"}, {}, "", "-connectTimeout \"0\""},
      {{}, {{"KELVORAN_CONNECTTIMEOUT", "0"}}, "", "KELVORAN_CONNECTTIMEOUT \"0\""},
      {{}, {}, R"({"ConnectTimeout": "0"})", "ConnectTimeout (kelvoran.conf.json) \"0\""},
      {{}, {{"KELVORAN_MAXFILESIZE", "big"}}, "", "KELVORAN_MAXFILESIZE \"big\" is not a size"},
      {{},
       {},
       R"({"SingleTransaction": "yes"})",
       "SingleTransaction (kelvoran.conf.json) \"yes\" is not a switch value"},
      // The option wins over the variable, and is the one named.
      {{"-lockTimeout=x"}, {{"KELVORAN_LOCKTIMEOUT", "5"}}, "", "-lockTimeout \"x\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.file.empty()) dir.write("kelvoran.conf.json", c.file);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-dbType=sqlite3", "-d=app.db", "up"});
    RunResult r = runKelvoran(args, {.cwd = dir.str(), .env = c.env});
    EXPECT_EQ(r.exitCode, 2) << c.named;
    EXPECT_NE(r.err.find("ERROR\x1b[97m] " + c.named), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kelvoran::test
