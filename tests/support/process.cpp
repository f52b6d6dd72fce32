/*
 * Forks and executes programs with pipes on their standard streams, and gathers their output and
 * exit status. One loop, pump(), does all reading and writing: waitForOutput() runs it until a
 * text shows up, wait() until both output streams end, after which the child is reaped and the
 * result kept. Output therefore advances only while one of these two calls is running. The helpers
 * for the kelvoran binary add its path and a cleaned environment on top, while the terminal
 * variant has a fork and read loop of its own.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace kelvoran::test {
namespace {

// Removal comes before setting, so a name in both unsetEnv and env ends up set: runKelvoran
// removes TERM, yet a test that passes TERM=xterm in env gets it.
std::vector<std::string> buildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnv) merged.erase(name);
  for (const auto& [name, value] : options.env) merged[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : fallback;
}

std::string kelvoranBinary() {
  std::string bin = envOr("KELVORAN_BIN");
  if (bin.empty())
    throw std::runtime_error("KELVORAN_BIN is not set (run the tests through ctest)");
  return bin;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options)
    : input_(options.input),
      killAt_(std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds)) {
  int inPipe[2], outPipe[2], errPipe[2];
  // The close-on-exec flag keeps these ends out of the executed program, and dup2 clears it on the
  // copies at 0, 1 and 2. An inherited write end of the input pipe would keep the child from ever
  // seeing the end of its input.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // All strings and pointer arrays are built before the fork, so the child only makes system
  // calls; allocating there could hang on a lock another thread held. The vectors of strings must
  // outlive the pointers into them.
  std::vector<std::string> envStrings = buildEnvironment(options);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // 126 stands for a cwd that cannot be entered, 127 for a program that cannot be executed.
    // _exit leaves the exit handlers and stdio buffers copied from the parent alone.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  inFd_ = inPipe[1];
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  // With no input the child meets end of file at once. Otherwise the pipe must not block: a large
  // write could wait for a child that is itself waiting for its output to be read.
  if (input_.empty()) {
    ::close(inFd_);
    inFd_ = -1;
  } else {
    ::fcntl(inFd_, F_SETFL, O_NONBLOCK);
  }
  // Holds for the whole test process: writing to a child that closed its input then fails with
  // EPIPE, which pump() handles, instead of ending the tests.
  std::signal(SIGPIPE, SIG_IGN);
}

RunningProgram::~RunningProgram() {
  if (!reaped_) {
    kill(SIGKILL);
    wait();
  }
}

template <class Done>
void RunningProgram::pump(Done done, std::chrono::steady_clock::time_point deadline) {
  while ((outFd_ >= 0 || errFd_ >= 0) && !done()) {
    const auto now = std::chrono::steady_clock::now();
    // Does not leave the loop: what the program printed before it was killed is still read until
    // the pipes close.
    if (now > killAt_) kill(SIGKILL);
    if (now > deadline) return;
    pollfd fds[3];
    int count = 0;
    if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    if (inFd_ >= 0) fds[count++] = {inFd_, POLLOUT, 0};
    // The 50 ms limit brings the loop back to check `done` and both time limits even when the
    // program is silent.
    if (::poll(fds, count, 50) <= 0) continue;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd_) {
        ssize_t n = ::write(inFd_, input_.data() + written_, input_.size() - written_);
        if (n > 0) written_ += static_cast<std::size_t>(n);
        // An error such as EPIPE counts the rest of the input as written, so the pipe is closed
        // just below.
        if (n < 0 && errno != EAGAIN) written_ = input_.size();
        if (written_ >= input_.size()) {
          ::close(inFd_);
          inFd_ = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      const bool isOut = fds[i].fd == outFd_;
      if (n > 0) {
        (isOut ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (isOut ? outFd_ : errFd_) = -1;
      }
    }
  }
}

bool RunningProgram::waitForOutput(const std::string& text, int seconds) {
  // Searches everything printed since the start, so a text that has already appeared is found at
  // once.
  auto found = [&] { return result_.out.find(text) != std::string::npos; };
  pump(found, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
  return found();
}

void RunningProgram::kill(int signal) {
  // After reaping, the kernel may give the same pid to another process.
  if (!reaped_) ::kill(pid_, signal);
}

RunResult RunningProgram::wait() {
  if (reaped_) return result_;
  // No deadline of its own; killAt_ still bounds a program that keeps its streams open.
  pump([] { return false; }, std::chrono::steady_clock::time_point::max());
  // The child may have closed its outputs with input left unwritten; it must see the end of that
  // input before waitpid blocks on it.
  if (inFd_ >= 0) ::close(inFd_);
  inFd_ = -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  // A program ended by SIGKILL (9) gives 128 + 9 = 137, as in a shell.
  if (WIFEXITED(status))
    result_.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result_.exitCode = 128 + WTERMSIG(status);
  return result_;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  return RunningProgram(program, args, options).wait();
}

namespace {

RunOptions withoutNoColor(const RunOptions& options) {
  RunOptions adjusted = options;
  adjusted.unsetEnv.push_back("NO_COLOR");
  adjusted.unsetEnv.push_back("TERM");  // TERM=dumb turns the colour off as well
  return adjusted;
}

}  // namespace

RunResult runKelvoran(const std::vector<std::string>& args, const RunOptions& options) {
  return runProgram(kelvoranBinary(), args, withoutNoColor(options));
}

std::unique_ptr<RunningProgram> startKelvoran(const std::vector<std::string>& args,
                                              const RunOptions& options) {
  return std::make_unique<RunningProgram>(kelvoranBinary(), args, withoutNoColor(options));
}

std::string runKelvoranOnTerminal(const std::vector<std::string>& args, const std::string& cwd) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pty";
  // Copied at once, because ptsname returns a buffer that its next call overwrites.
  const std::string slaveName = ::ptsname(master);
  const std::string program = kelvoranBinary();
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    // After setsid the child has no controlling terminal, and on Linux the first one opened
    // without O_NOCTTY becomes it.
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (slave < 0 || nothing < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(nothing, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::unsetenv("NO_COLOR");
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  return out;
}

}  // namespace kelvoran::test
