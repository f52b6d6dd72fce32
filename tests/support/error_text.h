// The message of a failed Result, or "" for success: lets a test compare either with one text.
#pragma once

#include <string>

#include "base/result.h"

namespace kelvoran {

template <class R>
std::string errorText(const R& result) {
  return result.ok() ? std::string() : result.error().message;
}

}  // namespace kelvoran
