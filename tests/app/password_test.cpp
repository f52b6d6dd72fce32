#include "app/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

// A pseudo terminal whose far end the test types into.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    controller_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) return;
    terminal_ = ::open(::ptsname(controller_), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (controller_ >= 0) ::close(controller_);
  }
  bool ok() const { return terminal_ >= 0; }
  int terminal() const { return terminal_; }
  void type(const std::string& keys) const {
    ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the terminal showed back (echo), without waiting.
  std::string shown() const {
    std::string text;
    int flags = ::fcntl(controller_, F_GETFL);
    ::fcntl(controller_, F_SETFL, flags | O_NONBLOCK);
    char buffer[256];
    ssize_t n;
    while ((n = ::read(controller_, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    ::fcntl(controller_, F_SETFL, flags);
    return text;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

TEST(Password, TerminalInputIsEditedAndNotEchoed) {
  struct Case {
    std::string keys;
    std::string password;
  } cases[] = {
      {"secret\r", "secret"},
      {"secret\n", "secret"},
      {"\r", ""},
      {"sex\x7f"
       "cret\r",
       "secret"},
      {"sx\b"
       "ecret\r",
       "secret"},
      {"\x7f\x7fok\r", "ok"},
      {"caf\xc3\xa9\x7f"
       "e\r",
       "cafe"},  // one Delete removes a whole character
      {"a b\tc\r", "a b\tc"},
  };
  for (const Case& c : cases) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.terminal(), &before), 0);
    // Keys typed while echo is still on would be echoed at once, so type once it is off.
    std::future<std::string> password =
        std::async(std::launch::async, [&] { return readPassword(pty.terminal()); });
    termios during{};
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(::tcgetattr(pty.terminal(), &during), 0);
    } while ((during.c_lflag & ECHO) != 0);
    pty.type(c.keys + "next");

    EXPECT_EQ(password.get(), c.password);
    EXPECT_EQ(pty.shown(), "") << "the password was echoed";

    termios after{};
    ASSERT_EQ(::tcgetattr(pty.terminal(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "terminal mode not restored";
  }
}

TEST(Password, OtherInputGivesOneLine) {
  struct Case {
    std::string input;
    std::string password;
    std::string left;
  } cases[] = {
      {"secret\nup\n", "secret", "up\n"},
      {"secret\r\nrest", "secret", "rest"},
      {"se\x7f"
       "cret\n",
       "se\x7f"
       "cret",
       ""},
      {"\n", "", ""},
      {"", "", ""},
      {"no line end", "no line end", ""},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    ::close(fds[1]);
    EXPECT_EQ(readPassword(fds[0]), c.password);
    // Nothing past the line is taken: later readers of standard input still get it.
    std::string left;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
      left.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(left, c.left);
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace kelvoran
