// When status lines carry colour escapes: NO_COLOR, TERM=dumb, -color and the config field.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

const std::string kColoured = "\x1b[97m[\x1b[0;36mINFO\x1b[97m] kelvoran version 0.4\x1b[0m\n";
const std::string kPlain = "[INFO] kelvoran version 0.4\n";

TEST(Color, EnvironmentOptionAndConfigField) {
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    std::string config;  // kelvoran.conf.json, when not empty
    std::string expected;
  } cases[] = {
      {{}, {}, "", kColoured},
      {{}, {{"TERM", "xterm"}}, "", kColoured},
      {{}, {{"NO_COLOR", "1"}}, "", kPlain},
      {{}, {{"NO_COLOR", ""}}, "", kColoured},
      {{}, {{"TERM", "dumb"}}, "", kPlain},
      {{"-color=never"}, {}, "", kPlain},
      {{"-color=NEVER"}, {}, "", kPlain},
      {{"-color", "always"}, {{"NO_COLOR", "1"}, {"TERM", "dumb"}}, "", kColoured},
      {{"-color=auto"}, {}, "", kPlain},  // standard output is a pipe here
      {{}, {}, R"({"Color": "never"})", kPlain},
      {{"-color=always"}, {{"TERM", "dumb"}}, R"({"Color": "never"})", kColoured},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.config.empty()) dir.write("kelvoran.conf.json", c.config);
    std::vector<std::string> args = c.options;
    args.push_back("version");
    RunResult r = runKelvoran(args, {.cwd = dir.str(), .env = c.env});
    EXPECT_EQ(r.exitCode, 0) << testing::PrintToString(args) << r.err;
    EXPECT_EQ(r.out, c.expected) << testing::PrintToString(args) << c.config;
  }
}

TEST(Color, AnUnknownWordIsAUsageError) {
  TempDir dir;
  RunResult r = runKelvoran({"-color=sometimes", "version"}, {.cwd = dir.str()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "invalid -color value \"sometimes\": use always, never or auto\n");
}

}  // namespace
}  // namespace kelvoran::test
