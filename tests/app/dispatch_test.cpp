#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

TEST(Dispatch, UnrecognisedCommandWordsAreUsageErrors) {
  TempDir dir;
  for (const char* word : {"UP", "Add", "lists", ""}) {
    RunResult r = runKelvoran({word}, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 2) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "\x1b[97m[\x1b[31mERROR\x1b[97m] No or Wrong Actions provided.\x1b[0m\n")
        << word;
  }
}

TEST(Dispatch, NoWordsIsWrongUsage) {
  TempDir dir;
  RunResult r = runKelvoran({}, {.cwd = dir.str()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out,
            "\x1b[97m[\x1b[31mERROR\x1b[97m] wrong usage, or no arguments specified.\x1b[0m\n");
}

TEST(Dispatch, NoColorDropsEscapes) {
  TempDir dir;
  RunResult r = runKelvoran({}, {.cwd = dir.str(), .env = {{"NO_COLOR", "1"}}});
  EXPECT_EQ(r.out, "[ERROR] wrong usage, or no arguments specified.\n");
}

}  // namespace
}  // namespace kelvoran::test
