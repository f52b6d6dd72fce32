#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

const std::string kWrongActions =
    "\x1b[97m[\x1b[31mERROR\x1b[97m] No or Wrong Actions provided.\x1b[0m\n";

// Standard error with the logger's "YYYY/MM/DD HH:MM:SS " stamps taken out.
std::string unstamped(const std::string& err) {
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )", std::regex::multiline);
  return std::regex_replace(err, stamp, "");
}

TEST(Dispatch, UnrecognisedCommandWordsAreUsageErrorsNamingTheWord) {
  struct Case {
    std::string word, hint;
  } cases[] = {
      {"stauts", "unknown command \"stauts\"; did you mean \"status\"?"},
      {"UP", "unknown command \"UP\"; did you mean \"up\"?"},
      {"Add", "unknown command \"Add\"; did you mean \"add\"?"},
      {"lists", "unknown command \"lists\"; did you mean \"list\"?"},
      {"craete", "unknown command \"craete\"; did you mean \"create\"?"},
      {"verison", "unknown command \"verison\"; did you mean \"version\"?"},
      {"migrate", "unknown command \"migrate\"; \"kelvoran help\" lists the commands"},
      {"", "unknown command \"\"; \"kelvoran help\" lists the commands"},
      {"x\x1b[2J", "unknown command \"x\\x1b[2J\"; \"kelvoran help\" lists the commands"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // -p never asks for a password for a word that cannot run.
    RunResult r = runKelvoran({"-p", c.word}, {.cwd = dir.str(), .input = "secret\n"});
    EXPECT_EQ(r.exitCode, 2) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
    EXPECT_EQ(unstamped(r.err), kWrongActions + c.hint + "\n") << c.word;
  }
  // Checked before the migration directory: a typo is named even where -migDir is missing.
  RunResult r = runKelvoran({"-migDir=absent", "stauts"}, {.cwd = dir.str()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.err.starts_with(kWrongActions)) << r.err;
}

TEST(Dispatch, NoWordsIsWrongUsageWithAShortUsage) {
  TempDir dir;
  RunResult r = runKelvoran({}, {.cwd = dir.str()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out,
            "\x1b[97m[\x1b[31mERROR\x1b[97m] wrong usage, or no arguments specified.\x1b[0m\n");
  const std::string program = kelvoranBinary();
  EXPECT_EQ(r.err,
            "Usage: " + program +
                " [OPTIONS] COMMAND [WORDS...]\n"
                "Commands: add create drop up down redo status plan check mark verify drift dump "
                "baseline squash import list "
                "schema help version\n"
                "Run \"" +
                program + " help\" for the options and examples.\n");
}

TEST(Dispatch, HelpAndVersionWords) {
  TempDir dir;
  RunResult help = runKelvoran({"help"}, {.cwd = dir.str()});
  RunResult dashHelp = runKelvoran({"-help"}, {.cwd = dir.str()});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out, dashHelp.out);

  // Neither needs the migration directory nor asks for a password.
  RunResult version =
      runKelvoran({"-p", "-migDir=absent", "version"}, {.cwd = dir.str(), .input = "secret\n"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "\x1b[97m[\x1b[0;36mINFO\x1b[97m] kelvoran version 0.4\x1b[0m\n");
  EXPECT_EQ(version.err, "");
}

// A command that connects nowhere never asks for a password, so standard input stays its own:
// add sql keeps every line typed, the first one included.
TEST(Dispatch, CommandsThatConnectNowhereAskForNoPassword) {
  TempDir dir;
  RunResult add =
      runKelvoran({"-p", "add", "sql"}, {.cwd = dir.str(), .input = "pw\nCREATE TABLE x(a int)\n"});
  EXPECT_EQ(add.exitCode, 0) << add.err;
  EXPECT_EQ(add.out.find("Enter DB Password"), std::string::npos) << add.out;
  const std::size_t end = add.out.find(".klvrn\n");
  ASSERT_NE(end, std::string::npos) << add.out;
  const std::size_t start = add.out.rfind('\n', end) + 1;
  const std::string file = add.out.substr(start, end + 6 - start);
  EXPECT_NE(readFile(dir.path() / file).find("pw\\nCREATE TABLE x(a int)"), std::string::npos)
      << readFile(dir.path() / file);

  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"list", "dt", "sqlite3"}, {"plan", "-offline", "up"}, {"check"}, {"help"}}) {
    std::vector<std::string> args = {"-p", "-dbType=sqlite3"};
    args.insert(args.end(), words.begin(), words.end());
    RunResult r = runKelvoran(args, {.cwd = dir.str(), .input = "secret\n"});
    EXPECT_EQ(r.out.find("Enter DB Password"), std::string::npos) << words[0] << r.out;
  }
  // A command that connects does ask.
  RunResult up = runKelvoran({"-p", "-dbType=sqlite3", "-d=app.db", "up"},
                             {.cwd = dir.str(), .input = "secret\n"});
  EXPECT_TRUE(up.out.starts_with("Enter DB Password : ")) << up.out;
}

// An option after the command word is a usage error, as everywhere, before anything is read.
TEST(Dispatch, AnOptionAfterVerifyIsAUsageError) {
  TempDir dir;
  RunResult r = runKelvoran({"-dbType=sqlite3", "-d=app.db", "verify", "-all"}, {.cwd = dir.str()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("options go before the command word: kelvoran -all verify"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "app.db"));
}

}  // namespace
}  // namespace kelvoran::test
