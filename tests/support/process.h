// Runs the real kelvoran binary (or any program) and captures what it printed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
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
  std::string cwd;                         // empty: the current directory
  std::string input;                       // written to standard input, then closed
  std::map<std::string, std::string> env;  // set on top of the inherited environment
  std::vector<std::string> unsetEnv;       // removed from the inherited environment
  int timeoutSeconds = 120;                // killed after this long
};

// Runs `program` with `args`, waits for it, returns status and both streams.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// A program running in the background, for tests that act while it runs (kill it, stop a
// server under it, start a rival). Its output is read as it comes.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options);
  ~RunningProgram();  // kills it if it still runs, and reaps it
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  // Reads until standard output holds `text`; false when the program ended or `seconds`
  // passed first.
  bool waitForOutput(const std::string& text, int seconds);
  void kill(int signal);
  // Reads both streams to their end (killing the program at the timeout of its options) and
  // reaps it.
  RunResult wait();
  const std::string& out() const { return result_.out; }

 private:
  // Reads, and writes the input, until `done` or the deadline or the end of both streams.
  template <class Done>
  void pump(Done done, std::chrono::steady_clock::time_point deadline);

  int pid_ = -1;
  int inFd_ = -1, outFd_ = -1, errFd_ = -1;
  std::string input_;
  std::size_t written_ = 0;
  std::chrono::steady_clock::time_point killAt_;
  bool reaped_ = false;
  RunResult result_;
};

std::unique_ptr<RunningProgram> startKelvoran(const std::vector<std::string>& args,
                                              const RunOptions& options = {});

// The kelvoran binary under test (KELVORAN_BIN, set by CTest).
std::string kelvoranBinary();

// runProgram on the kelvoran binary. NO_COLOR and TERM are removed (unless `env` sets them) so
// output is byte-exact by default.
RunResult runKelvoran(const std::vector<std::string>& args, const RunOptions& options = {});

// Both streams of kelvoran (in `cwd`) on a pseudo-terminal, as a user at a terminal sees them;
// standard input is empty.
std::string runKelvoranOnTerminal(const std::vector<std::string>& args, const std::string& cwd);

// Environment variable or empty.
std::string envOr(const char* name, const std::string& fallback = {});

}  // namespace kelvoran::test
