// Reading the configuration file of the working directory, observed through `create conf`.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

const std::string kSuccess = "\x1b[97m[\x1b[32mSUCCESS\x1b[97m] Config file created / updated.\n";
const std::string kDone = "\x1b[97m[\x1b[32mDONE\x1b[97m] Completed.\x1b[0m\n";
const std::string kErrorStart = "\x1b[97m[\x1b[31mERROR\x1b[97m] ";

RunResult createConf(const TempDir& dir) {
  return runKelvoran({"create", "conf"}, {.cwd = dir.str()});
}

// Migration variables are no settings field: a rewrite would drop them, so there is none.
TEST(ConfigFile, AFileWithVarsIsNeverRewritten) {
  TempDir dir;
  const std::string text = R"({"DbName": "shop", "Vars": {"schema": "app"}})";
  dir.write("kelvoran.conf.json", text);
  RunResult r = createConf(dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kErrorStart +
                       "kelvoran.conf.json holds \"Vars\", which create conf does not write: "
                       "nothing was written. Edit the file by hand, or move the variables to "
                       "-var or KELVORAN_VAR_<name>.\x1b[0m\n");
  EXPECT_EQ(r.err, "");  // "Vars" is no unknown key
  EXPECT_EQ(dir.read("kelvoran.conf.json"), text);
}

TEST(ConfigFile, OnlyXmlIsReadAndRewrittenAsXml) {
  TempDir dir;
  // Any root name; attributes are ignored, names match in any letter case, unknown elements
  // are named and ignored.
  dir.write("kelvoran.conf.xml",
            "<Settings "
            "kind=\"x\"><DbName>shop</DbName><DbNmae>1</DbNmae><dbport>5432</dbport></Settings>");
  RunResult r = createConf(dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "\x1b[97m[\x1b[0;36mINFO\x1b[97m] kelvoran.conf.xml: the key \"DbNmae\" is none of the "
            "fields and is ignored; did you mean \"DbName\"?\x1b[0m\n" +
                kSuccess +
                "\x1b[97m[\x1b[0;36mINFO\x1b[97m] kelvoran.conf.xml was rewritten with the "
                "settings of this run.\x1b[0m\n" +
                kDone);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kelvoran.conf.json"));
  EXPECT_EQ(dir.read("kelvoran.conf.xml"),
            " <Config>\n"
            "   <DbHostname>localhost</DbHostname>\n"
            "   <DbName>shop</DbName>\n"
            "   <DbPort>5432</DbPort>\n"
            "   <DbType>mysql</DbType>\n"
            "   <IndexPrefix>idx</IndexPrefix>\n"
            "   <MigrationDirectory>./</MigrationDirectory>\n"
            "   <MigrationFileExtension>klvrn</MigrationFileExtension>\n"
            "   <MigrationOutputFormat>json</MigrationOutputFormat>\n"
            "   <MigrationTableName>schema_migrations</MigrationTableName>\n"
            " </Config>");
}

TEST(ConfigFile, JsonWinsOverXml) {
  TempDir dir;
  const std::string xml = "<Config><DbName>from-xml</DbName></Config>";
  dir.write("kelvoran.conf.json", "{\"dbname\": \"from-json\", \"Unknown\": \"x\"}");
  dir.write("kelvoran.conf.xml", xml);
  RunResult r = createConf(dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(dir.read("kelvoran.conf.json").find("\"DbName\": \"from-json\""), std::string::npos)
      << "keys match in any letter case";
  EXPECT_EQ(dir.read("kelvoran.conf.xml"), xml);
}

TEST(ConfigFile, UnusableFileStopsTheRunNamingIt) {
  struct Case {
    const char* name;
    const char* content;
  } cases[] = {
      {"kelvoran.conf.json", "{\"DbHostname\": \"db1\", \"DbName\": "},  // cut off
      {"kelvoran.conf.json", "{\"DbPort\": 5432}"},                      // not a text
      {"kelvoran.conf.json", "[\"DbName\"]"},
      {"kelvoran.conf.xml", "<Config><DbName>shop</DbName>"},
      // One key, one meaning: the later one would silently win.
      {"kelvoran.conf.json", "{\"DbName\": \"shop\", \"dbname\": \"other\"}"},
      {"kelvoran.conf.xml", "<Config><DbName>shop</DbName><DbName>other</DbName></Config>"},
      {"kelvoran.conf.xml", "<Config><DbName>shop</DbName><dbname>other</dbname></Config>"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write(c.name, c.content);
    for (std::vector<std::string> args : {std::vector<std::string>{"create", "conf"}, {"-help"}}) {
      RunResult r = runKelvoran(args, {.cwd = dir.str()});
      EXPECT_EQ(r.exitCode, 2) << c.content;
      EXPECT_EQ(r.out, "") << c.content;
      EXPECT_EQ(r.err.rfind(kErrorStart, 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Usage of"), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.read(c.name), c.content) << "the file was rewritten";
  }
}

TEST(ConfigFile, UnreadableFileStopsTheRunNamingIt) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "kelvoran.conf.json");
  RunResult r = createConf(dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      kErrorStart + "cannot read configuration file kelvoran.conf.json: Is a directory\x1b[0m\n");
}

}  // namespace
}  // namespace kelvoran::test
