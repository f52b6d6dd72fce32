// Where the driver modules are found: the search order, and the install tree that
// `cmake --install` makes, run from beside, below and through a symlink.
#include "dialects/driver_search.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/expected_output.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

namespace fs = std::filesystem;

// The function works on path strings alone, so none of these directories has to exist. The parent
// of the executable's directory gets lib/kelvoran/ appended: /usr/bin/kelvoran gives /usr/bin/ and
// then /usr/lib/kelvoran/. Each result ends in exactly one slash, even for "/srv/drivers//", and
// an executable in the root gives "/" and "/lib/kelvoran/". An empty path adds no directory.
TEST(DriverSearch, VariableThenLibraryThenBesideThenLibBelow) {
  struct Case {
    std::string configured, executable;
    std::vector<std::string> expected;
    // Last in the struct so that the cases without a shared library can leave it out; it is then
    // empty.
    std::string library;
  } cases[] = {
      {"", "/opt/k/bin/kelvoran", {"/opt/k/bin/", "/opt/k/lib/kelvoran/"}},
      {"/srv/drivers", "/usr/bin/kelvoran", {"/srv/drivers/", "/usr/bin/", "/usr/lib/kelvoran/"}},
      {"/srv/drivers//", "/kelvoran", {"/srv/drivers/", "/", "/lib/kelvoran/"}},
      {"/srv/drivers", "", {"/srv/drivers/"}},
      // A program using the shared library: its modules are beside the library first.
      {"",
       "/home/me/app",
       {"/opt/k/lib/", "/opt/k/lib/kelvoran/", "/home/me/", "/home/lib/kelvoran/"},
       "/opt/k/lib/libkelvoran.so.0.4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driverDirectories(c.configured, c.executable, c.library), c.expected) << c.executable;
  }
}

// The name x exists in both directories but only the second holds it as a file, so the search has
// to go past the first match by name. The name y is in the first directory and is found there.
TEST(DriverSearch, TheFirstDirectoryHoldingTheFileWins) {
  TempDir first, second;
  second.write("kelvoran-driver-x.so", "");
  first.write("kelvoran-driver-y.so", "");
  fs::create_directory(first.path() / "kelvoran-driver-x.so");  // a directory is no module
  // The entries carry a trailing slash, the form driverDirectories returns.
  std::vector<std::string> directories{first.str() + "/", second.str() + "/"};
  // The last argument says that the first directory came from KELVORAN_DRIVER_DIR. It shows in the
  // failure message below, where that directory alone is labelled with the variable.
  Result<std::string> found = findDriverFile("kelvoran-driver-x.so", directories, true);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, second.str() + "/kelvoran-driver-x.so");
  EXPECT_EQ(*findDriverFile("kelvoran-driver-y.so", directories, true),
            first.str() + "/kelvoran-driver-y.so");

  Result<std::string> missing = findDriverFile("kelvoran-driver-z.so", directories, true);
  // Stops here if a file was found, since there would be no error to read in the next check.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "unable to find the database driver \"kelvoran-driver-z.so\"; looked in " +
                first.str() + "/ (KELVORAN_DRIVER_DIR) and " + second.str() +
                "/; set KELVORAN_DRIVER_DIR to the directory that holds it");
}

// One `cmake --install` of this build into a temporary prefix, shared by the tests below.
class InstallTree : public testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so the install runs a single
  // time. The tests share the tree and must not change it; those that need another layout copy
  // files out of it.
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    // Going through env has cmake looked up on PATH, so its location need not be known here.
    RunResult install = runProgram(
        "/usr/bin/env", {"cmake", "--install", KELVORAN_BUILD_DIR, "--prefix", prefix_->str()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  }
  // Runs after the last test of the suite; the tree is held by a raw pointer and has to be
  // released by hand.
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  // Valid only between the set-up and the tear-down of the suite, since it dereferences the shared
  // pointer.
  static fs::path prefix() { return prefix_->path(); }

  // `create` on a new SQLite file through `program`, with no KELVORAN_DRIVER_DIR.
  static RunResult createWith(const fs::path& program, const TempDir& work) {
    // The database path is relative and lands in the working directory, so each caller passes a
    // fresh one to start without a demo.db. A KELVORAN_DRIVER_DIR from outside would be searched
    // first and mask the default places.
    return runProgram(program.string(), {"-dbType=sqlite3", "-d=demo.db", "create"},
                      {.cwd = work.str(), .unsetEnv = {"KELVORAN_DRIVER_DIR", "NO_COLOR"}});
  }

 private:
  static TempDir* prefix_;
};

TempDir* InstallTree::prefix_ = nullptr;

TEST_F(InstallTree, PutsEveryPartInItsPlace) {
  for (const char* part :
       {"bin/kelvoran", "lib/kelvoran/kelvoran-driver-postgres.so",
        "lib/kelvoran/kelvoran-driver-mysql.so", "lib/kelvoran/kelvoran-driver-sqlite3.so",
        "share/man/man1/kelvoran.1", "share/bash-completion/completions/kelvoran",
        "share/doc/kelvoran/README.md", "share/doc/kelvoran/LICENSE"}) {
    // False for a directory as well as for a missing path, so a part installed as a directory by
    // mistake fails too.
    EXPECT_TRUE(fs::is_regular_file(prefix() / part)) << part;
  }
  // A module beside the installed executable would be found first, and the next test would then
  // pass without lib/kelvoran ever being searched.
  EXPECT_FALSE(fs::exists(prefix() / "bin/kelvoran-driver-sqlite3.so"));
}

TEST_F(InstallTree, DriversFoundBelowTheExecutableAndThroughASymlink) {
  TempDir work, links;
  RunResult direct = createWith(prefix() / "bin/kelvoran", work);
  EXPECT_EQ(direct.exitCode, 0) << direct.err;
  EXPECT_TRUE(fs::exists(work.path() / "demo.db"));

  // A symlink elsewhere (as in /usr/local/bin) still finds ../lib/kelvoran of the real file.
  fs::create_symlink(prefix() / "bin/kelvoran", links.path() / "kelvoran");
  // A second working directory, because the demo.db left by the direct run would satisfy the check
  // on the linked one.
  TempDir other;
  // The directory of the link holds no module, so this succeeds only if the link is resolved to
  // the real executable before the search directories are worked out.
  RunResult linked = createWith(links.path() / "kelvoran", other);
  EXPECT_EQ(linked.exitCode, 0) << linked.err;
  EXPECT_TRUE(fs::exists(other.path() / "demo.db"));
}

TEST_F(InstallTree, DriversFoundBesideTheExecutable) {
  TempDir flat, work;
  // A copy rather than a symlink: a link would lead back to the installed tree, and its
  // lib/kelvoran could supply the module.
  fs::copy_file(prefix() / "bin/kelvoran", flat.path() / "kelvoran");
  fs::copy_file(prefix() / "lib/kelvoran/kelvoran-driver-sqlite3.so",
                flat.path() / "kelvoran-driver-sqlite3.so");
  RunResult run = createWith(flat.path() / "kelvoran", work);
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(InstallTree, AMissingDriverNamesEveryPlaceAndTheVariable) {
  TempDir lonely, work;
  // The extra bin level keeps ../lib/kelvoran inside the temporary directory, so the second place
  // searched is known to be empty and its path can be written out in the expected message.
  fs::create_directory(lonely.path() / "bin");
  fs::copy_file(prefix() / "bin/kelvoran", lonely.path() / "bin/kelvoran");
  RunResult run = createWith(lonely.path() / "bin/kelvoran", work);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.err,
                       "unable to find the database driver "
                       "\"kelvoran-driver-sqlite3.so\"; looked in " +
                           lonely.str() + "/bin/ and " + lonely.str() +
                           "/lib/kelvoran/; KELVORAN_DRIVER_DIR is not set"))
      << run.err;
  // The search fails before the database is opened, so no empty file is left behind.
  EXPECT_FALSE(fs::exists(work.path() / "demo.db"));

  // The variable is searched first and named in the message.
  TempDir drivers;
  // The directory is still empty, so the run fails again, now with three places to list.
  RunResult configured = runProgram(
      (lonely.path() / "bin/kelvoran").string(), {"-dbType=sqlite3", "-d=x.db", "create"},
      {.cwd = work.str(), .env = {{"KELVORAN_DRIVER_DIR", drivers.str()}}});
  EXPECT_EQ(configured.exitCode, 1);
  // The comma after the label shows that further places follow: the configured directory comes
  // first, then the executable's bin/ and lib/kelvoran/.
  EXPECT_TRUE(contains(configured.err, drivers.str() + "/ (KELVORAN_DRIVER_DIR), "))
      << configured.err;

  // Only the module is added and the command stays the same, so the success below can come only
  // from the configured directory.
  fs::copy_file(prefix() / "lib/kelvoran/kelvoran-driver-sqlite3.so",
                drivers.path() / "kelvoran-driver-sqlite3.so");
  configured = runProgram((lonely.path() / "bin/kelvoran").string(),
                          {"-dbType=sqlite3", "-d=x.db", "create"},
                          {.cwd = work.str(), .env = {{"KELVORAN_DRIVER_DIR", drivers.str()}}});
  EXPECT_EQ(configured.exitCode, 0) << configured.err;
}

}  // namespace
}  // namespace kelvoran::test
