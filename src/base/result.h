// The one way a failure travels up: a value or the error that stops the command, with the exit
// status it calls for. Nothing below the entry point ends the process; it returns an Error and
// the entry point prints it (in the form it names) and exits with its status.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

#include "base/console.h"

namespace kelvoran {

// How the entry point shows an error's message; each form is one of the console's.
enum class ErrorForm {
  Logged,        // a time-stamped logger line on standard error
  Status,        // an ERROR status line on standard output
  LoggedStatus,  // an ERROR status line as a logger line on standard error
  Plain,         // a plain line on standard error (option errors, usage)
  Reported,      // already shown where it happened (or nothing to show): only the exit status
};

struct Error {
  std::string message;
  int status = kExitFailure;
  ErrorForm form = ErrorForm::Logged;
  // A line printed as it is on standard output before the message, for a failure whose fixed
  // line stands there ("UnSupported DataType") and whose details follow in the message.
  std::string outputLine;

  static Error logged(std::string message, int status = kExitFailure) {
    return {std::move(message), status, ErrorForm::Logged, {}};
  }
  static Error statusLine(std::string message, int status = kExitFailure) {
    return {std::move(message), status, ErrorForm::Status, {}};
  }
  static Error loggedStatus(std::string message, int status = kExitFailure) {
    return {std::move(message), status, ErrorForm::LoggedStatus, {}};
  }
  static Error plain(std::string message, int status = kExitUsage) {
    return {std::move(message), status, ErrorForm::Plain, {}};
  }
  // The run ends with `status` and nothing more is printed (also for a clean early stop, 0).
  static Error reported(int status) { return {{}, status, ErrorForm::Reported, {}}; }
};

// Prints the error in its form; the entry point then exits with error.status.
void showError(const Error& error);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit, like a return value
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

// A step that has no value: success, or the error that stops the command.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& {
    assert(!ok_);
    return error_;
  }
  Error&& error() && {
    assert(!ok_);
    return std::move(error_);
  }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace kelvoran
