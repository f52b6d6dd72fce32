// The driver modules as the binary finds and loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "support/expected_output.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

// A real shared object that is no driver module: the SQLite library the tests link.
std::string libraryWithoutFactory() {
  // dladdr maps the address of a function to the file it was loaded from, so the library is found
  // at run time wherever the platform keeps it.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) == 0 ||
      info.dli_fname == nullptr) {
    // An empty path makes the copy in the WithoutFactory case throw, so a failed lookup fails that
    // test instead of letting it go on without a module.
    return {};
  }
  return info.dli_fname;
}

struct BrokenDriver {
  // This name becomes part of the test's name through the generator at the end of the suite, so it
  // may hold only letters and digits.
  const char* name;
  // Puts what stands at the module's place into `dir`; nothing for a missing module.
  void (*prepare)(const TempDir& dir);
  const char* expected;  // the error line's cause
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const BrokenDriver& driver, std::ostream* out) { *out << driver.name; }

class BrokenDriverDirectory : public testing::TestWithParam<BrokenDriver> {};

TEST_P(BrokenDriverDirectory, ConnectingEndsTheRunNamingTheModule) {
  TempDir drivers, work;
  // The broken file must be in place before the program starts, because the child process looks
  // for its module during its own run.
  GetParam().prepare(drivers);
  const std::string module = drivers.str() + "/kelvoran-driver-sqlite3.so";

  RunResult run = runKelvoran({"-dbType=sqlite3", "-d=demo.db", "create"},
                              {.cwd = work.str(), .env = {{"KELVORAN_DRIVER_DIR", drivers.str()}}});

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.err, "\"" + module + "\"")) << run.err;
  EXPECT_TRUE(contains(run.err, GetParam().expected)) << run.err;
  EXPECT_FALSE(contains(run.out, "Completed")) << run.out;
  // The same command with a working module creates demo.db, as FoundNextToTheExecutableByDefault
  // shows. Its absence here means that the run ended before SQLite opened anything.
  EXPECT_FALSE(std::filesystem::exists(work.path() / "demo.db"));
}

// The two cases fail at different stages: a text file cannot be loaded as a shared object at all,
// while the SQLite library loads but lacks the symbol looked up afterwards. The lambdas capture
// nothing, which is what lets them convert to the plain function pointer in BrokenDriver.
INSTANTIATE_TEST_SUITE_P(Modules, BrokenDriverDirectory,
                         testing::Values(BrokenDriver{"NotALibrary",
                                                      [](const TempDir& dir) {
                                                        dir.write("kelvoran-driver-sqlite3.so",
                                                                  "not a shared object\n");
                                                      },
                                                      "unable to load the database driver"},
                                         BrokenDriver{"WithoutFactory",
                                                      [](const TempDir& dir) {
                                                        std::filesystem::copy_file(
                                                            libraryWithoutFactory(),
                                                            dir.path() /
                                                                "kelvoran-driver-sqlite3.so");
                                                      },
                                                      "has no kelvoranOpenConnection: "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriverModules, CommandsWithoutADatabaseLoadNone) {
  // The executable alone, with no module anywhere it looks.
  TempDir lonely, work;
  std::filesystem::copy_file(kelvoranBinary(), lonely.path() / "kelvoran");
  // A KELVORAN_DRIVER_DIR inherited from the environment of the test run could lead to real
  // modules and hide a needless load, so it is removed.
  const RunOptions options{.cwd = work.str(), .unsetEnv = {"KELVORAN_DRIVER_DIR"}};
  // The first element spells out its type because the element type of the list is deduced from it;
  // the bare inner braces after it give nothing to deduce from.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-version"},
        {"list", "dt"},
        {"create", "conf"},
        {"add", "create_table", "users", "name:varchar(255)"}}) {
    RunResult run = runProgram((lonely.path() / "kelvoran").string(), words, options);
    EXPECT_EQ(run.exitCode, 0) << words[0] << "\n" << run.err;
  }
}

// With the variable removed, the module can only come from the default places.
TEST(DriverModules, FoundNextToTheExecutableByDefault) {
  TempDir work;
  RunResult run = runKelvoran({"-dbType=sqlite3", "-d=demo.db", "create"},
                              {.cwd = work.str(), .unsetEnv = {"KELVORAN_DRIVER_DIR"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(work.path() / "demo.db"));
}

}  // namespace
}  // namespace kelvoran::test
