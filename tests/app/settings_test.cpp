// The settings of a run as the user meets them, through the real binary.
#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "migration/sample_documents.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

const std::string kSuccess = "\x1b[97m[\x1b[32mSUCCESS\x1b[97m] Config file created / updated.\n";
const std::string kDone = "\x1b[97m[\x1b[32mDONE\x1b[97m] Completed.\x1b[0m\n";
// create conf over an existing file says so.
const std::string kRewritten =
    "\x1b[97m[\x1b[0;36mINFO\x1b[97m] kelvoran.conf.json was rewritten with the settings of this "
    "run.\x1b[0m\n";
const std::string kBanner = "\x1b[97m[\x1b[0;36mINFO\x1b[97m] kelvoran version 0.4\x1b[0m\n";
const std::string kPrompt = "Enter DB Password : ";

const std::string kDefaultJson = kDefaultConfigJson;

std::string usage() {
  return "Usage of " + kelvoranBinary() +
         ":\n"
         "  -all=false: verify: every migration file, not only the pending ones\n"
         "  -allowEmptyDown=false: down, redo: also revert a migration whose down half is empty\n"
         "  -autoAddColumns=\"\": Add default columns when table is created\n"
         "  -color=\"\": colour escapes in status lines: always, never or auto (only on a "
         "terminal); default: always unless NO_COLOR or TERM=dumb\n"
         "  -confOutput=\"json\": config file format: json, xml\n"
         "  -config=\"\": configuration file to read (JSON or XML), default: kelvoran.conf.json or "
         "kelvoran.conf.xml in the working directory\n"
         "  -connectTimeout=\"\": seconds to wait for the database server when connecting, "
         "default: 10\n"
         "  -d=\"\": database name\n"
         "  -dbType=\"mysql\": database type, default: mysql\n"
         "  -format=\"\": output: text, or json for the run's events as JSON Lines on standard "
         "output, default: text\n"
         "  -h=\"localhost\": database hostname, default: localhost\n"
         "  -ignore=\"\": drift: leave out objects whose name matches this glob (repeatable)\n"
         "  -ignoreColumnOrder=false: verify, drift: column positions do not count\n"
         "  -indexPrefix=\"idx\": prefix for creating Indexes, default: idx\n"
         "  -indexSuffix=\"\": suffix for creating Indexes\n"
         "  -lockMode=\"\": the run lock: advisory (a session lock), lease (a row in a lock "
         "table, renewed by a heartbeat) or auto (the lease on Galera and behind a connection "
         "pooler), default: auto\n"
         "  -lockTimeout=\"\": seconds to wait for the migration lock held by another run, "
         "default: 60\n"
         "  -maxFileSize=\"\": largest migration file read, in bytes or with K, M, G, default: "
         "64M\n"
         "  -migDir=\"./\": migration file stored directory, default: ./ \n"
         "  -migFileExtn=\"klvrn\": migration file extension, default: klvrn\n"
         "  -migFilePrefix=\"\": prefix for migration file\n"
         "  -migOutput=\"json\": current supported format: json, xml & deafult: json\n"
         "  -migTableName=\"schema_migrations\": migration table name, default: schema_migrations\n"
         "  -outOfOrder=\"\": up: a never-applied file older than the newest applied version is "
         "skipped (warned), refused, applied, or applied after verify proves the order does not "
         "matter; default: skip\n"
         "  -p=false: database password\n"
         "  -port=\"3306\": database port, default: 3306\n"
         "  -schemaFile=\"\": up, down, redo, mark: write the schema and its history as SQL to "
         "this "
         "file when they change it\n"
         "  -scratchDb=\"\": verify, drift: an empty database to work in, default: one created "
         "for the run\n"
         "  -singleTransaction=false: up: apply all pending migrations in one transaction "
         "(PostgreSQL, SQLite)\n"
         "  -sslMode=\"\": TLS to the database server: disable, allow, prefer, require, verify-ca, "
         "verify-full, default: prefer\n"
         "  -sslRootCert=\"\": CA certificates file that verifies the database server (verify-ca, "
         "verify-full)\n"
         "  -statementTimeout=\"\": seconds a statement may run before the database ends it, "
         "default: no limit\n"
         "  -storeDirectSQL=false: Store SQL in migration file instead of XML / JSON\n"
         "  -tableLockTimeout=\"\": seconds a statement may wait for a table lock, default: no "
         "limit\n"
         "  -u=\"\": database username\n"
         "  -url=\"\": database as one URL: "
         "postgres://user:password@host:port/database?sslmode=require, mysql://..., "
         "sqlite3:path/to/file.db\n"
         "  -var=\"\": NAME=VALUE: the value of ${NAME} in the SQL of a migration with \"vars\": "
         "\"true\" (repeatable)\n"
         "  -verbose=false: with -format=json: the human lines on standard error\n"
         "  -version=false: print Kelvoran version\n"
         "  -wait=\"\": seconds to keep trying until the database server accepts connections, "
         "default: 0\n"
         "  -yes=false: drop database: go ahead without asking (needed when standard input is "
         "not a terminal)\n";
}

// `create conf` with the given options in `dir`; returns the file it wrote.
std::string createConf(const TempDir& dir, std::vector<std::string> options,
                       const std::string& input = {}) {
  options.insert(options.end(), {"create", "conf"});
  const bool existed = std::filesystem::exists(dir.path() / "kelvoran.conf.json");
  RunResult r = runKelvoran(options, {.cwd = dir.str(), .input = input});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            (input.empty() ? "" : kPrompt + "\n") + kSuccess + (existed ? kRewritten : "") + kDone);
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
    // Where settings come from, highest first.
    for (const char* part :
         {"Settings, highest first:\n  1. options on the command line",
          "2. the environment: KELVORAN_<FIELD>", "KELVORAN_URL",
          "3. the configuration file: -config=FILE", "4. the built-in defaults"}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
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
      // A password typed in another client's style is never shown.
      {{"-p=Hunter2Secret", "list"}, "invalid boolean value \"***\" for -p: parse error"},
      {{"-pHunter2Secret", "list"}, "flag provided but not defined: -p***"},
      {{"--pHunter2=x", "list"}, "flag provided but not defined: -p***"},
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

  RunResult off = runKelvoran({"-version=false", "list", "dt", "sqlite3"}, {.cwd = dir.str()});
  EXPECT_EQ(off.exitCode, 0);
  EXPECT_FALSE(off.out.starts_with(kBanner)) << off.out;
  EXPECT_NE(off.out.find("INTEGER"), std::string::npos) << off.out;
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

// Highest first: option, environment, file, default; an option equal to the default still wins,
// an empty one counts as not given. `create conf` writes the merged result.
TEST(Settings, OptionThenEnvironmentThenFileThenDefault) {
  struct Case {
    std::string file;
    std::string environment;  // KELVORAN_DBHOSTNAME; empty: not set
    std::vector<std::string> options;
    std::string written;
  } cases[] = {
      {"db1", "", {}, "db1"},
      {"db1", "", {"-h=localhost"}, "localhost"},
      {"db1", "", {"-h="}, "db1"},
      {"db1", "", {"-h=db2"}, "db2"},
      {"db1", "", {"-h", "db2"}, "db2"},
      {"", "", {"-h="}, "localhost"},
      {"db1", "db3", {}, "db3"},
      {"db1", "db3", {"-h=db2"}, "db2"},
      {"db1", "db3", {"-h=localhost"}, "localhost"},
      {"db1", "db3", {"-h="}, "db3"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("kelvoran.conf.json", "{\"DbHostname\": \"" + c.file + "\"}");
    std::map<std::string, std::string> env;
    if (!c.environment.empty()) env["KELVORAN_DBHOSTNAME"] = c.environment;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"create", "conf"});
    RunResult r = runKelvoran(args, {.cwd = dir.str(), .env = env});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string written = dir.read("kelvoran.conf.json");
    EXPECT_NE(written.find(jsonLine("DbHostname", c.written)), std::string::npos)
        << c.environment << " " << testing::PrintToString(c.options) << "\n"
        << written;
  }
}

// The file says postgres and a single transaction: options equal to the defaults undo both.
TEST(Settings, OptionsEqualToTheDefaultsStillOverrideTheFile) {
  TempDir dir;
  dir.write("kelvoran.conf.json",
            "{\"DbType\": \"postgres\", \"SingleTransaction\": \"true\", "
            "\"StoreDirectSQL\": \"true\", \"MigrationTableName\": \"history\"}");
  std::string written =
      createConf(dir, {"-dbType=mysql", "-singleTransaction=false", "-storeDirectSQL=false",
                       "-migTableName=SCHEMA_MIGRATIONS"});
  EXPECT_NE(written.find(jsonLine("DbType", "mysql")), std::string::npos) << written;
  EXPECT_NE(written.find(jsonLine("MigrationTableName", "schema_migrations")), std::string::npos)
      << written;
  EXPECT_EQ(written.find("SingleTransaction"), std::string::npos) << written;
  EXPECT_EQ(written.find("StoreDirectSQL"), std::string::npos) << written;

  // From the environment too, in any of the switch's spellings.
  std::filesystem::remove(dir.path() / "kelvoran.conf.json");
  RunResult r =
      runKelvoran({"create", "conf"},
                  {.cwd = dir.str(),
                   .env = {{"KELVORAN_SINGLETRANSACTION", "1"}, {"KELVORAN_DBTYPE", "sqlite"}}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  written = dir.read("kelvoran.conf.json");
  EXPECT_NE(written.find(jsonLine("SingleTransaction", "true")), std::string::npos) << written;
  EXPECT_NE(written.find(jsonLine("DbType", "sqlite")), std::string::npos) << written;
}

TEST(Settings, OptionValuesAndTheFilesDirectoryAreNormalised) {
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
  // The file's directory takes the option's form: without it files were written beside "mig".
  EXPECT_NE(written.find(jsonLine("MigrationDirectory", "mig/")), std::string::npos) << written;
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

TEST(Settings, TypedPasswordIsNeverWrittenAndTheFilesOwnIsKept) {
  TempDir dir;
  dir.write("kelvoran.conf.json", "{\"DbPassword\": \"from-the-file\", \"DbName\": \"shop\"}");
  RunResult r =
      runKelvoran({"-p", "create", "conf"}, {.cwd = dir.str(), .input = "typed-s3cret\r\n"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + "\n" + kSuccess +
                       "\x1b[97m[\x1b[0;36mINFO\x1b[97m] kelvoran.conf.json was rewritten with the "
                       "settings of this run; its DbPassword is kept as it was.\x1b[0m\n" +
                       kDone);
  EXPECT_EQ(r.err, "");
  std::string written = dir.read("kelvoran.conf.json");
  EXPECT_EQ(written.find("s3cret"), std::string::npos);
  EXPECT_NE(written.find(jsonLine("DbPassword", "from-the-file")), std::string::npos) << written;
  EXPECT_NE(written.find(jsonLine("DbName", "shop")), std::string::npos);

  // Without a password in the file, none from the prompt or the sqlite3 rule is written.
  TempDir fresh;
  fresh.write("kelvoran.conf.json", "{\"DbName\": \"shop\"}");
  r = runKelvoran({"-p", "create", "conf"}, {.cwd = fresh.str(), .input = "typed-s3cret\n"});
  EXPECT_EQ(r.out, kPrompt + "\n" + kSuccess + kRewritten + kDone);
  EXPECT_EQ(fresh.read("kelvoran.conf.json").find("DbPassword"), std::string::npos);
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

// Index prefixes and suffixes become part of statements: names only, never SQL.
TEST(Settings, IndexPrefixAndSuffixAreNames) {
  struct Case {
    std::vector<std::string> options;
    std::string config;   // kelvoran.conf.json, "" for none
    std::string refused;  // the option named, "" when accepted
  } cases[] = {
      {{"-indexPrefix=idx", "-indexSuffix="}, "", ""},
      {{"-indexPrefix=IX_$1", "-indexSuffix=key_2"}, "", ""},
      {{}, R"({"IndexPrefix": "ix", "IndexSuffix": "k$"})", ""},
      {{"-indexSuffix=x/**/ON/**/users(email);DROP/**/TABLE/**/victim;--"},
       "",
       "-indexSuffix (IndexSuffix)"},
      {{"-indexPrefix=a b"}, "", "-indexPrefix (IndexPrefix)"},
      {{"-indexPrefix=idx-1"}, "", "-indexPrefix (IndexPrefix)"},
      {{"-indexSuffix=\xC3\xA9"}, "", "-indexSuffix (IndexSuffix)"},
      // A value from the file is named as the file's field.
      {{}, R"({"IndexSuffix": "x;DROP TABLE victim"})", "IndexSuffix (kelvoran.conf.json)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.config.empty()) dir.write("kelvoran.conf.json", c.config);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-dbType=sqlite3", "-d=app.db", "create"});
    RunResult r = runKelvoran(args, {.cwd = dir.str()});
    const std::string label = c.options.empty() ? c.config : c.options.back();
    if (c.refused.empty()) {
      EXPECT_EQ(r.exitCode, 0) << label << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_NE(r.err.find("invalid " + c.refused + " "), std::string::npos) << label << r.err;
    EXPECT_NE(r.err.find("an index name takes only letters, digits, \"_\" and \"$\""),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "app.db")) << label;
  }
}

const std::string kErrorLine = "\x1b[97m[\x1b[31mERROR\x1b[97m] ";

// A mistyped type stops the run (exit 2) before it reaches any server, naming the words.
TEST(Settings, UnknownDatabaseTypesAreUsageErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string type;
  } cases[] = {
      {{"-dbType=postgrs", "up"}, {}, "postgrs"},
      {{"-dbType=PostgreSQL", "create"}, {}, "PostgreSQL"},
      {{"create", "conf"}, {{"KELVORAN_DBTYPE", "oracle"}}, "oracle"},
  };
  for (const Case& c : cases) {
    RunResult r = runKelvoran(c.args, {.cwd = dir.str(), .env = c.env});
    EXPECT_EQ(r.exitCode, 2) << c.type;
    EXPECT_EQ(r.out, "") << c.type;
    EXPECT_EQ(r.err, kErrorLine + "unknown database type \"" + c.type +
                         "\": use one of mysql, mariadb, postgres, postgresql, sqlite3, "
                         "sqlite\x1b[0m\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kelvoran.conf.json"));

  dir.write("kelvoran.conf.json", "{\"DbType\": \"sqlite4\"}");
  RunResult fromFile = runKelvoran({"-d=app.db", "create"}, {.cwd = dir.str()});
  EXPECT_EQ(fromFile.exitCode, 2);
  EXPECT_NE(fromFile.err.find("unknown database type \"sqlite4\""), std::string::npos);
}

TEST(Settings, BadConnectionValuesAreUsageErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {{"-sslMode=required", "up"}, {}, "-sslMode \"required\" is not a mode: use one of "},
      // A value from the environment is named as its variable.
      {{"up"}, {{"KELVORAN_SSLMODE", "on"}}, "KELVORAN_SSLMODE \"on\" is not a mode"},
      {{"-connectTimeout=0", "up"}, {}, "-connectTimeout \"0\" is not a whole number of seconds"},
      {{"-wait=soon", "up"}, {}, "-wait \"soon\" is not a whole number of seconds"},
      {{"up"}, {{"KELVORAN_STOREDIRECTSQL", "yes"}}, "KELVORAN_STOREDIRECTSQL \"yes\" is not a"},
      {{"-url=oracle://db1/shop", "up"}, {}, "invalid database URL \"oracle://db1/shop\": unknown"},
  };
  for (const Case& c : cases) {
    RunResult r = runKelvoran(c.args, {.cwd = dir.str(), .env = c.env});
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(kErrorLine + c.message, 0), 0u) << r.err;
  }
}

// The URL sets every part; the single options beside it win, the environment's URL ranks below
// the environment's single variables, and create conf writes the parts without the password.
TEST(Settings, UrlPartsAndTheOptionsBesideThem) {
  TempDir dir;
  const std::string url = "postgres://app:s%40cret@db1:5433/shop?sslmode=require";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-url=" + url},
       {},
       {jsonLine("DbType", "postgres"), jsonLine("DbHostname", "db1"), jsonLine("DbPort", "5433"),
        jsonLine("DbUsername", "app"), jsonLine("DbName", "shop"), jsonLine("SslMode", "require")}},
      {{"-url=" + url, "-d=other", "-port=5432", "-sslMode=verify-full"},
       {},
       {jsonLine("DbName", "other"), jsonLine("DbPort", "5432"), jsonLine("SslMode", "verify-full"),
        jsonLine("DbHostname", "db1")}},
      {{},
       {{"KELVORAN_URL", url}, {"KELVORAN_DBNAME", "fromenv"}},
       {jsonLine("DbName", "fromenv"), jsonLine("DbHostname", "db1")}},
      // An option's URL outranks the environment's single variables.
      {{"-url=" + url}, {{"KELVORAN_DBHOSTNAME", "db9"}}, {jsonLine("DbHostname", "db1")}},
      {{"-url=sqlite3:data/app.db"},
       {},
       {jsonLine("DbType", "sqlite3"), jsonLine("DbName", "data/app.db")}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir.path() / "kelvoran.conf.json");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"create", "conf"});
    RunResult r = runKelvoran(args, {.cwd = dir.str(), .env = c.env});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string written = dir.read("kelvoran.conf.json");
    for (const std::string& line : c.lines) {
      EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    }
    EXPECT_EQ(written.find("DbPassword"), std::string::npos) << written;
    EXPECT_EQ(written.find("cret"), std::string::npos) << written;
  }
}

// A real server with the test password (it holds "@", ":" and "/"), percent-encoded in the URL.
TEST(Settings, UrlWithAnEncodedPasswordConnects) {
  for (DbKind kind : serverDatabases()) {
    TempDir dir;
    KELVORAN_DATABASE_OR_SKIP(db, kind, dir.str());
    const DatabaseAddress a = db->address();
    std::string encoded;
    for (char c : a.password) {
      static const std::string reserved = "@:/?#[]%!$&'()*+,;= ";
      if (reserved.find(c) == std::string::npos) {
        encoded += c;
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        encoded += hex;
      }
    }
    const std::string scheme = kind == DbKind::Postgres ? "postgresql" : "mariadb";
    RunResult r = runKelvoran({"-url=" + scheme + "://" + a.user + ":" + encoded + "@" + a.host +
                                   ":" + a.port + "/" + a.name,
                               "create"},
                              {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 0) << dbKindName(kind) << "\n" << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_NO_THROW(db->query("SELECT version FROM schema_migrations"));
  }
}

TEST(Settings, ConfigOptionNamesTheFileToRead) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "deploy" / "sub");
  dir.write("deploy/prod.json", "{\"DbName\": \"prod\", \"DbType\": \"postgres\"}");
  dir.write("deploy/prod.settings", "\n  <Config><DbName>fromxml</DbName></Config>");
  dir.write("kelvoran.conf.json", "{\"DbName\": \"local\"}");
  const std::string sub = (dir.path() / "deploy" / "sub").string();

  // From a subdirectory, by a relative path; create conf rewrites the file named.
  RunResult r = runKelvoran({"-config=../prod.json", "-h=db7", "create", "conf"}, {.cwd = sub});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string written = dir.read("deploy/prod.json");
  EXPECT_NE(written.find(jsonLine("DbName", "prod")), std::string::npos) << written;
  EXPECT_NE(written.find(jsonLine("DbHostname", "db7")), std::string::npos) << written;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "deploy" / "sub" / "kelvoran.conf.json"));
  EXPECT_EQ(dir.read("kelvoran.conf.json"), "{\"DbName\": \"local\"}");

  // No known extension: XML by its first character, and rewritten as XML.
  r = runKelvoran({"-config=deploy/prod.settings", "create", "conf"}, {.cwd = dir.str()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(dir.read("deploy/prod.settings").find("<DbName>fromxml</DbName>"), std::string::npos);

  r = runKelvoran({"-config=deploy/missing.json", "create", "conf"}, {.cwd = dir.str()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kErrorLine +
                       "configuration file \"deploy/missing.json\" (-config) does not exist"
                       "\x1b[0m\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "deploy" / "missing.json"));
}

}  // namespace
}  // namespace kelvoran::test
