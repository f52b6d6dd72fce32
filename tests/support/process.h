// Runs the real kelvoran binary (or any program) and captures what it printed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvoran::test {

struct RunResult {
  int exitCode = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                                // empty: the current directory
  std::string input;                              // written to standard input, then closed
  std::map<std::string, std::string> env;         // set on top of the inherited environment
  std::vector<std::string> unsetEnv;              // removed from the inherited environment
  int timeoutSeconds = 120;                       // killed after this long
};

// Runs `program` with `args`, waits for it, returns status and both streams.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// The kelvoran binary under test (KELVORAN_BIN, set by CTest).
std::string kelvoranBinary();

// runProgram on the kelvoran binary. NO_COLOR is removed so output is byte-exact by default.
RunResult runKelvoran(const std::vector<std::string>& args, const RunOptions& options = {});

// Environment variable or empty.
std::string envOr(const char* name, const std::string& fallback = {});

}  // namespace kelvoran::test
