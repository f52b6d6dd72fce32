// A call run in-process with standard output and standard error captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "base/console.h"
#include "base/result.h"

namespace kelvoran::test {

struct Captured {
  int status = 0;  // the returned error's status, 0 when the call succeeded
  std::string out;
  std::string err;
};

// Runs the call with both streams captured; a returned error is shown as the entry point
// would show it, and its status kept.
template <class F>
Captured captured(F&& call) {
  Captured result;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
  } else if (auto returned = call(); !returned.ok()) {
    showError(returned.error());
    result.status = returned.error().status;
  }
  flushOut();
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

}  // namespace kelvoran::test
