// The hooks of .pre-commit-hooks.yaml, run by the real pre-commit (Debian's package) from this
// source tree on a project's repository, with the kelvoran under test on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran {
namespace {

using test::RunResult;
using test::TempDir;

class PreCommitHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(KELVORAN_SOURCE_DIR "/.git")) {
      GTEST_SKIP() << "pre-commit takes hooks from a git checkout; this source tree is none";
    }
    const std::string bin = std::filesystem::path(test::kelvoranBinary()).parent_path().string();
    options_.cwd = project_.str();
    options_.env = {{"PATH", bin + ":" + test::envOr("PATH", "/usr/bin:/bin")},
                    {"PRE_COMMIT_HOME", cache_.str()},
                    {"HOME", cache_.str()},
                    {"GIT_AUTHOR_NAME", "test"},
                    {"GIT_AUTHOR_EMAIL", "test@localhost"},
                    {"GIT_COMMITTER_NAME", "test"},
                    {"GIT_COMMITTER_EMAIL", "test@localhost"}};
    ASSERT_EQ(git({"init", "-q"}).exitCode, 0);
    project_.write("kelvoran.conf.json", R"({"DbType": "sqlite3"})");
  }

  RunResult git(const std::vector<std::string>& args) {
    return test::runProgram("/usr/bin/git", args, options_);
  }

  // The hook run as a project's CI or commit would: the staged files of the repository.
  RunResult runHook(const std::string& id) {
    EXPECT_EQ(git({"add", "-A"}).exitCode, 0);
    return test::runProgram("/usr/bin/pre-commit", {"try-repo", KELVORAN_SOURCE_DIR, id}, options_);
  }

  TempDir project_, cache_;
  test::RunOptions options_;
};

TEST_F(PreCommitHooks, CheckPassesGoodFilesAndFailsOnAFinding) {
  project_.write("20240101000000.json.klvrn",
                 R"~({"id": "20240101000000", "up": {"sql": "CREATE TABLE a (x int)"},
                     "down": {"sql": "DROP TABLE a"}})~");
  RunResult run = runHook("kelvoran-check");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("kelvoran check...."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Passed"), std::string::npos) << run.out;

  project_.write("20240101000001.json.klvrn",
                 R"~({"id": "20240101000001", "up": {"sqll": "DROP TABLE a"}})~");
  run = runHook("kelvoran-check");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("[unknown-key] the key \"up.sqll\""), std::string::npos) << run.out;
}

TEST_F(PreCommitHooks, StrictFailsOnWarnings) {
  // An irreversible migration: a warning, which only the strict hook fails on.
  project_.write("20240101000000.json.klvrn",
                 R"~({"id": "20240101000000", "up": {"sql": "CREATE TABLE a (x int)"}})~");
  EXPECT_EQ(runHook("kelvoran-check").exitCode, 0);
  const RunResult strict = runHook("kelvoran-check-strict");
  EXPECT_EQ(strict.exitCode, 1) << strict.out << strict.err;
  EXPECT_NE(strict.out.find("[irreversible]"), std::string::npos) << strict.out;
}

TEST_F(PreCommitHooks, RunOnlyWhenMigrationFilesChange) {
  project_.write("README", "no migrations here\n");
  project_.write("20240101000001.json.klvrn.orig", "{");
  const RunResult run = runHook("kelvoran-check");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("(no files to check)Skipped"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace kelvoran
