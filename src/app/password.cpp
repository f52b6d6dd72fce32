#include "app/password.h"

#include <termios.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>

#include "base/text.h"

namespace kelvoran {
namespace {

// An interrupt while echo is off must not leave the user's terminal silent.
constexpr std::array kInterrupts{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t gTerminalFd = -1;
termios gSavedMode{};

extern "C" void restoreTerminalAndRaise(int signal) {
  if (gTerminalFd >= 0) ::tcsetattr(gTerminalFd, TCSANOW, &gSavedMode);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// One byte, or false at end of input or on a read error.
bool readByte(int fd, char& c) {
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

void eraseLastCharacter(std::string& text) {
  while (!text.empty() && isUtf8Continuation(text.back())) text.pop_back();
  if (!text.empty()) text.pop_back();
}

std::string readFromTerminal(int fd) {
  std::string password;
  char c = 0;
  while (readByte(fd, c) && c != '\r' && c != '\n') {
    if (c == '\b' || c == 0x7F) {
      eraseLastCharacter(password);
    } else {
      password.push_back(c);
    }
  }
  return password;
}

std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (readByte(fd, c) && c != '\n') line.push_back(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string readPassword(int fd) {
  termios mode{};
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &mode) != 0) return readLine(fd);

  gSavedMode = mode;
  gTerminalFd = fd;
  std::array<struct sigaction, kInterrupts.size()> previous{};
  struct sigaction restore {};
  restore.sa_handler = restoreTerminalAndRaise;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < kInterrupts.size(); ++i)
    ::sigaction(kInterrupts[i], &restore, &previous[i]);

  termios silent = mode;
  silent.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  silent.c_cc[VMIN] = 1;
  silent.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &silent);
  std::string password = readFromTerminal(fd);
  ::tcsetattr(fd, TCSANOW, &mode);

  for (std::size_t i = 0; i < kInterrupts.size(); ++i)
    ::sigaction(kInterrupts[i], &previous[i], nullptr);
  gTerminalFd = -1;
  return password;
}

}  // namespace kelvoran
