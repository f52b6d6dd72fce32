// The settings of a run as the user meets them, through the real binary.
#include <sys/stat.h>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "migration/sample_documents.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

const std::string kSuccess = "\x1b[97m[\x1b[32mSUCCESS\x1b[97m] Config file created / updated.\n";
const std::string kDone = "\x1b[97m[\x1b[32mDONE\x1b[97m] Completed.\x1b[0m\n";
const std::string kBanner = "\x1b[97m[\x1b[0;36mINFO\x1b[97m] kelvoran version 0.4\x1b[0m\n";
const std::string kPrompt = "Enter DB Password : ";

const std::string kDefaultJson = kDefaultConfigJson;

std::string usage() {
  return "Usage of " + kelvoranBinary() +
         ":\n"
         "  -allowEmptyDown=false: down, redo: also revert a migration whose down half is empty\n"
         "  -autoAddColumns=\"\": Add default columns when table is created\n"
         "  -color=\"\": colour escapes in status lines: always, never or auto (only on a "
         "terminal); default: always unless NO_COLOR or TERM=dumb\n"
         "  -confOutput=\"json\": config file format: json, xml\n"
         "  -d=\"\": database name\n"
         "  -dbType=\"mysql\": database type, default: mysql\n"
         "  -h=\"localhost\": database hostname, default: localhost\n"
         "  -indexPrefix=\"idx\": prefix for creating Indexes, default: idx\n"
         "  -indexSuffix=\"\": suffix for creating Indexes\n"
         "  -lockTimeout=\"\": seconds to wait for the migration lock held by another run, "
         "default: 60\n"
         "  -maxFileSize=\"\": largest migration file read, in bytes or with K, M, G, default: "
         "64M\n"
         "  -migDir=\"./\": migration file stored directory, default: ./ \n"
         "  -migFileExtn=\"klvrn\": migration file extension, default: klvrn\n"
         "  -migFilePrefix=\"\": prefix for migration file\n"
         "  -migOutput=\"json\": current supported format: json, xml & deafult: json\n"
         "  -migTableName=\"schema_migrations\": migration table name, default: schema_migrations\n"
         "  -p=false: database password\n"
         "  -port=\"3306\": database port, default: 3306\n"
         "  -singleTransaction=false: up: apply all pending migrations in one transaction "
         "(PostgreSQL, SQLite)\n"
         "  -storeDirectSQL=false: Store SQL in migration file instead of XML / JSON\n"
         "  -u=\"\": database username\n"
         "  -version=false: print Kelvoran version\n";
}

// `create conf` with the given options in `dir`; returns the file it wrote.
std::string createConf(const TempDir& dir, std::vector<std::string> options,
                       const std::string& input = {}) {
  options.insert(options.end(), {"create", "conf"});
  RunResult r = runKelvoran(options, {.cwd = dir.str(), .input = input});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, (input.empty() ? "" : kPrompt + "\n") + kSuccess + kDone);
  return dir.read("kelvoran.conf.json");
}

std::string jsonLine(const std::string& key, const std::string& value) {
  return "\"" + key + "\": \"" + value + "\"";
}

// The listing stays line for line what it was (scripts parse it); more follows a blank line.
TEST(Settings, HelpPrintsTheUsageTextOnStandardOutput) {
  TempDir dir;
  for (const char* word : {"-help", "--help"}) {
    RunResult r = runKelvoran({"-d", "x", word, "list"}, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 0) << word;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(usage() + "\nCommands")) << r.out;
  }
}

TEST(Settings, OptionErrorsPrintTheMessageAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-zzz", "list"}, "flag provided but not defined: -zzz"},
      {{"--confout=xml"}, "flag provided but not defined: -confout"},
      {{"-h"}, "flag needs an argument: -h"},
      {{"-p", "-migDir"}, "flag needs an argument: -migDir"},
      {{"---d", "list"}, "bad flag syntax: ---d"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-p=x", "list"}, "invalid boolean value \"x\" for -p: parse error"},
      {{"-version=", "list"}, "invalid boolean value \"\" for -version: parse error"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    RunResult r = runKelvoran(c.args, {.cwd = dir.str(), .input = "never read\n"});
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, c.message + "\n" + usage());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kelvoran.conf.json"));
}

TEST(Settings, VersionBanner) {
  TempDir dir;
  RunResult alone = runKelvoran({"-version"}, {.cwd = dir.str()});
  EXPECT_EQ(alone.exitCode, 0);
  EXPECT_EQ(alone.out, kBanner);
  EXPECT_EQ(alone.err, "");

  RunResult noPrompt = runKelvoran({"-p", "--version"}, {.cwd = dir.str(), .input = "pw\n"});
  EXPECT_EQ(noPrompt.exitCode, 0);
  EXPECT_EQ(noPrompt.out, kBanner);

  RunResult withCommand =
      runKelvoran({"-version", "-p", "create", "conf"}, {.cwd = dir.str(), .input = "pw\n"});
  EXPECT_EQ(withCommand.exitCode, 0);
  EXPECT_EQ(withCommand.out, kBanner + kPrompt + "\n" + kSuccess + kDone);

  RunResult off = runKelvoran({"-version=false", "list"}, {.cwd = dir.str()});
  EXPECT_EQ(off.exitCode, 0);
  EXPECT_EQ(off.out, "");
}

TEST(Settings, CreateConfWritesTheDefaults) {
  TempDir dir;
  EXPECT_EQ(createConf(dir, {}), kDefaultJson);
  // Run again, the file just written is read back and rewritten unchanged.
  EXPECT_EQ(createConf(dir, {}), kDefaultJson);
  // Options equal to their defaults change nothing either.
  EXPECT_EQ(createConf(dir, {"-h", "localhost", "--port=3306", "-migDir", "./", "-confOutput=xml"}),
            kDefaultJson);
}

TEST(Settings, EveryTextOptionReachesItsField) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "m");
  std::string written =
      createConf(dir, {"-autoAddColumns=id:int", "-confOutput=xml", "-h=db", "-d=shop",
                       "-port=5432", "-dbType=postgres", "-u=bob", "-indexPrefix=ix",
                       "-indexSuffix=sx", "-migDir=m", "-migFileExtn=mig", "-migFilePrefix=pre_",
                       "-migOutput=xml", "-migTableName=hist", "-storeDirectSQL"});
  EXPECT_EQ(written,
            "{\n"
            "   \"AutoAddColumns\": \"id:int\",\n"
            "   \"DbHostname\": \"db\",\n"
            "   \"DbName\": \"shop\",\n"
            "   \"DbPort\": \"5432\",\n"
            "   \"DbType\": \"postgres\",\n"
            "   \"DbUsername\": \"bob\",\n"
            "   \"IndexPrefix\": \"ix\",\n"
            "   \"IndexSuffix\": \"sx\",\n"
            "   \"MigrationDirectory\": \"m/\",\n"
            "   \"MigrationFileExtension\": \"mig\",\n"
            "   \"MigrationFilePrefix\": \"pre_\",\n"
            "   \"MigrationOutputFormat\": \"xml\",\n"
            "   \"MigrationTableName\": \"hist\",\n"
            "   \"StoreDirectSQL\": \"true\"\n"
            " }");
}

TEST(Settings, OptionOverridesTheFileOnlyWhenItDiffersFromItsDefault) {
  struct Case {
    std::string fileValue;
    std::vector<std::string> options;
    std::string written;
  } cases[] = {
      {"db1", {}, "db1"},         {"db1", {"-h=localhost"}, "db1"}, {"db1", {"-h="}, "db1"},
      {"db1", {"-h=db2"}, "db2"}, {"db1", {"-h", "db2"}, "db2"},    {"", {"-h="}, "localhost"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("kelvoran.conf.json", "{\"DbHostname\": \"" + c.fileValue + "\"}");
    std::string written = createConf(dir, c.options);
    EXPECT_NE(written.find(jsonLine("DbHostname", c.written)), std::string::npos)
        << testing::PrintToString(c.options) << "\n"
        << written;
  }
}

TEST(Settings, OptionValuesAreNormalisedFileValuesAreNot) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "mig");
  std::string absolute = dir.str() + "/mig";
  struct Case {
    std::vector<std::string> options;
    std::string line;
  } cases[] = {
      {{"-migDir=mig"}, jsonLine("MigrationDirectory", "mig/")},
      {{"-migDir", "mig///"}, jsonLine("MigrationDirectory", "mig/")},
      {{"-migDir=" + absolute}, jsonLine("MigrationDirectory", absolute + "/")},
      {{"-migDir=//" + absolute + "/"}, jsonLine("MigrationDirectory", absolute + "/")},
      {{"-migDir="}, jsonLine("MigrationDirectory", "./")},
      {{"-migOutput=XML"}, jsonLine("MigrationOutputFormat", "xml")},
      {{"-migTableName=Schema_History"}, jsonLine("MigrationTableName", "schema_history")},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir.path() / "kelvoran.conf.json");
    std::string written = createConf(dir, c.options);
    EXPECT_NE(written.find(c.line), std::string::npos) << c.line << "\n" << written;
  }

  TempDir fromFile;
  std::filesystem::create_directories(fromFile.path() / "mig");
  fromFile.write("kelvoran.conf.json",
                 "{\"MigrationDirectory\": \"mig\", \"MigrationOutputFormat\": \"XML\", "
                 "\"MigrationTableName\": \"Hist\"}");
  std::string written = createConf(fromFile, {});
  EXPECT_NE(written.find(jsonLine("MigrationDirectory", "mig")), std::string::npos) << written;
  EXPECT_NE(written.find(jsonLine("MigrationOutputFormat", "XML")), std::string::npos) << written;
  EXPECT_NE(written.find(jsonLine("MigrationTableName", "Hist")), std::string::npos) << written;
}

TEST(Settings, Sqlite3EmptiesTheServerFields) {
  TempDir dir;
  dir.write("kelvoran.conf.json",
            "{\"DbHostname\": \"db1\", \"DbUsername\": \"bob\", \"DbName\": \"shop.db\"}");
  std::string written = createConf(dir, {"-dbType=sqlite3", "-port=5432"});
  EXPECT_EQ(written,
            "{\n"
            "   \"DbName\": \"shop.db\",\n"
            "   \"DbType\": \"sqlite3\",\n"
            "   \"IndexPrefix\": \"idx\",\n"
            "   \"MigrationDirectory\": \"./\",\n"
            "   \"MigrationFileExtension\": \"klvrn\",\n"
            "   \"MigrationOutputFormat\": \"json\",\n"
            "   \"MigrationTableName\": \"schema_migrations\"\n"
            " }");
  // The file now says sqlite3; without the option the rule still holds.
  dir.write("kelvoran.conf.json", "{\"DbType\": \"sqlite3\", \"DbHostname\": \"db1\"}");
  EXPECT_EQ(createConf(dir, {}).find("DbHostname"), std::string::npos);
}

TEST(Settings, TypedPasswordIsNeverShownNorWritten) {
  TempDir dir;
  dir.write("kelvoran.conf.json", "{\"DbPassword\": \"from-the-file\", \"DbName\": \"shop\"}");
  RunResult r =
      runKelvoran({"-p", "create", "conf"}, {.cwd = dir.str(), .input = "typed-s3cret\r\n"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + "\n" + kSuccess + kDone);
  EXPECT_EQ(r.err, "");
  std::string written = dir.read("kelvoran.conf.json");
  EXPECT_EQ(written.find("s3cret"), std::string::npos);
  EXPECT_EQ(written.find("from-the-file"), std::string::npos);
  EXPECT_EQ(written.find("DbPassword"), std::string::npos);
  EXPECT_NE(written.find(jsonLine("DbName", "shop")), std::string::npos);
}

TEST(Settings, SwitchJoinedValueAndNextWord) {
  TempDir dir;
  // "false" after -p is the command word, not the switch's value; an unknown word stops the
  // run before the password is asked for.
  RunResult r = runKelvoran({"-p", "false", "up"}, {.cwd = dir.str(), .input = "pw\n"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("\x1b[97m[\x1b[31mERROR\x1b[97m] No or Wrong Actions provided.\x1b[0m\n"))
      << r.err;

  std::string written = createConf(dir, {"-storeDirectSQL=1", "-autoAddColumns", "id:int"});
  EXPECT_NE(written.find(jsonLine("StoreDirectSQL", "true")), std::string::npos) << written;
  EXPECT_NE(written.find(jsonLine("AutoAddColumns", "id:int")), std::string::npos) << written;
}

TEST(Settings, MissingMigrationDirectoryStopsEveryCommand) {
  TempDir dir;
  for (std::vector<std::string> command :
       {std::vector<std::string>{"list", "dt"}, {"create", "conf"}}) {
    command.insert(command.begin(), "-migDir=nope");
    RunResult r = runKelvoran(command, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 1) << command[1];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d nope/ doesn't exists\.\n)")))
        << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kelvoran.conf.json"));
}

TEST(Settings, UnwritableLocationIsAnError) {
  // Nobody, root included, may create files at the top of /proc.
  struct stat info {};
  if (::stat("/proc/self", &info) != 0) GTEST_SKIP() << "no /proc";
  RunResult r = runKelvoran({"create", "conf"}, {.cwd = "/proc"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind("\x1b[97m[\x1b[31mERROR\x1b[97m] ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("kelvoran.conf.json"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SUCCESS"), std::string::npos);
  EXPECT_EQ(r.out.find("Completed."), std::string::npos);
}

}  // namespace
}  // namespace kelvoran::test
